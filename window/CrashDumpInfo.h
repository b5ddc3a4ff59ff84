// What the window reads from a crash dump the service left: the signal that
// ended the process and the process's id, so that the dump can be matched
// with the service's last run (an older dump must not be taken for today's
// crash).
#pragma once

#include <QString>

struct CrashDumpInfo {
    int signal = 0;
    quint32 processId = 0;
};

// Reads the dump's exception and process-information streams; false when
// the file cannot be read or is no dump of that form.
bool readCrashDumpInfo(const QString& path, CrashDumpInfo* info);

// "SIGSEGV (Segmentation fault)" for 11.
QString signalText(int signal);
