/*
 * Opens each listed drive's index database read-write with the one shared key, so that SQLite
 * itself repairs what an interrupted write left behind. A database that fails is logged and the
 * walk goes on to the next drive.
 */
#include "service/RecoverIndexes.h"

#include "service/CIndexer.h"
#include "store/CConfigDB.h"
#include "store/DatabaseKey.h"
#include "store/SqliteSetup.h"
#include "support/sqlite/CppSQLite3DB.h"

#include <QFileInfo>
#include <QtDebug>

int brservice::recoverIndexes()
{
    brstore::initSqlite();
    initConfigStore();
    const std::optional<std::string> key = brstore::databaseKey();
    if (!key) {
        qWarning("BRService: the index databases are not recovered: the database key cannot be read");
        return 1;
    }
    const CIndexer::Environment env = CIndexer::Environment::system();
    const QString folder = env.indexFolder();
    const brplatform::DriveList drives = env.drives();
    int result = 0;
    for (const brplatform::DriveInfo& drive : drives.drives()) {
        const QString path = folder + QLatin1Char('/') + drive.letter + QLatin1String(".db");
        const QFileInfo info(path);
        // A drive without an index file is passed over and does not count as a failure; a symbolic
        // link is passed over even when it leads to a file.
        if (info.isSymLink() || !info.isFile())
            continue;
        CppSQLite3DB db;
        try {
            db.openWithKey(path.toUtf8().constData(), false, key->c_str());
            // The first read of the schema rolls a hot journal back.
            db.execQuery("PRAGMA schema_version;").finalize();
        } catch (const CppSQLite3Exception& e) {
            qWarning("BRService: %s not recovered: %s", qPrintable(path), e.errorMessage());
            result = 1;
        }
        // Reached after a failed open too, as the exception ends inside the loop.
        db.close();
    }
    return result;
}
