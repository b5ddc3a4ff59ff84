// What the index database controller's source files share and nothing else
// includes: the key helpers and the judgement of a failed change.
#pragma once

#include "support/sqlite/CppSQLite3DB.h"

#include <QByteArray>
#include <QString>

namespace brservice::dbctrler {

// A key's decimal digits as a quoted phrase, for MATCH on the crc column.
QByteArray keyPhrase(qint64 crc);
// pathCrc of the path's UTF-8 bytes.
qint64 keyOf(const QString& path);
// Whether a failed change may succeed later (a full disk, an I/O error, a
// busy file, no memory) rather than never (a constraint, bad data).
bool isPassing(const CppSQLite3Exception& e);

}  // namespace brservice::dbctrler
