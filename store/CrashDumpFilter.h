// The crash dump filter of both programs: when a fatal signal (a fault, an
// abort, an uncaught C++ exception) reaches the process, it writes a
// minidump to the program's path + ".dmp" through the writer library loaded
// at start, and then lets the process die by that same signal, so that the
// service manager and a shell still see a crash.
//
// The filter is put in force during static initialisation by the small
// installer object that the programs link (store/crashfilter/); nothing else
// calls these functions. The dump file is created owner-only (0600), never
// through a symbolic link or into a file that is not a plain file of ours;
// it can hold the stack of the crashing thread, and with it document text or
// the database key.
#pragma once

#include "platform/crashdump/MiniDump.h"

// Loads the writer library from the executable's folder (a missing library
// or entry point means that crashes write no dump) and installs the signal
// handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and SIGSYS,
// replacing the handlers in place before. Also gives the calling thread an
// alternate signal stack when it has none, so a stack overflow on it still
// reaches the handler. Call once, before other threads start.
void installCrashDumpFilter();

// Writes the dump for the crash described by pointers on the calling thread.
// Returns 1 when the dump was written, 0 when no dump could be written: no
// writer library, a program path that does not fit the path buffer, a dump
// path that is a link, not a regular file of this user, or locked by
// another process writing its own dump, or a failed write (the file then
// keeps what was written). Async-signal-safe; runs once per process.
int writeCrashDump(const brplatform::CrashPointers& pointers);
