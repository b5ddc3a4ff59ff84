// The indexing service's own messages on their way to its output (under the
// service manager: an output log that only the manager's administrator
// reads, kept to a bounded size).
//
// The per-file debug lines ("Index: ", "Modify: " and the like) would list
// every indexed path of every user and make the log grow with each file, so
// they are written only in a debug run or when the setting "LogPaths" is
// "1"; so are the readers' lines on std::cerr that name the document they
// read. Every other line goes through as it is written.
#pragma once

#include <QString>
#include <QtGlobal>

namespace serviceoutput {

// Takes over Qt's message handler; per-file lines are written only when
// fileLines is true. May be called again to change that.
void install(bool fileLines);

// Whether a message of this type is one of the per-file debug lines.
bool namesAFile(QtMsgType type, const QString& message);

}  // namespace serviceoutput
