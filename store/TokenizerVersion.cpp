#include "store/TokenizerVersion.h"

#include "store/IcuTokenizer.h"
#include "support/sqlite/CppSQLite3DB.h"

#include <string>

namespace brstore {

int tokenizerVersionOf(CppSQLite3DB& db) { return db.execScalar("PRAGMA user_version;"); }

void stampTokenizerVersion(CppSQLite3DB& db)
{
    db.execDML(("PRAGMA user_version = " + std::to_string(kTokenizerVersion) + ";").c_str());
}

bool madeByOlderTokenizer(CppSQLite3DB& db) { return tokenizerVersionOf(db) < kTokenizerVersion; }

}  // namespace brstore
