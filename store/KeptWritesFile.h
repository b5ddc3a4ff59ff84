// The settings and log writes a run could not make before it ended (their
// database stayed busy), kept for the next run in one small file beside
// config.db and log.db. The file is replaced whole (a new file, synced,
// renamed over the old one, the folder synced), so that a crash leaves
// either the old list or the new one; a file that is cut short, changed or
// not this user's own is not read at all.
#pragma once

#include "store/ConfigWriteQueue.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace brstore {

// The file's name in the application folder.
inline QString keptWritesFileName() { return QStringLiteral("kept-writes"); }

// The file's content, and back. decode is false, with the reason, for
// anything but what encode made.
QByteArray encodeKeptWrites(const std::vector<KeptWrite>& writes);
bool decodeKeptWrites(const QByteArray& bytes, std::vector<KeptWrite>& writes, QString* why);

// Replaces the file with one holding the writes, or removes it when there
// are none. False, with the reason, when that failed (the old file is then
// as it was).
bool saveKeptWrites(const QString& path, const std::vector<KeptWrite>& writes, QString* why);
// The writes the file holds; none when it does not exist. False, with the
// reason, when it exists but cannot be trusted or read.
bool loadKeptWrites(const QString& path, std::vector<KeptWrite>& writes, QString* why);

}  // namespace brstore
