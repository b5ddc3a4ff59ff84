// What the index database controller's source files share and nothing else
// includes: the key helpers, and the judgement of a failed statement
// (IndexErrors.h) under the names the controller uses.
#pragma once

#include "service/IndexErrors.h"
#include "support/sqlite/CppSQLite3DB.h"

#include <QByteArray>
#include <QString>

namespace brservice::dbctrler {

// A key's decimal digits as a quoted phrase, for MATCH on the crc column.
QByteArray keyPhrase(qint64 crc);
// pathCrc of the path's UTF-8 bytes.
qint64 keyOf(const QString& path);
// The longest a statement of the controller waits for a lock another
// process holds (its busy time-out).
constexpr int kLockWaitMs = 2000;
using brservice::isDamage;
using brservice::isPassing;

}  // namespace brservice::dbctrler
