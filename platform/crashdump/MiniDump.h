// The minidump writer's interface: what stands in for DbgHelp's
// MiniDumpWriteDump. The writer lives in a small shared library of its own
// (kMiniDumpLibrary, beside the programs) that the crash filter loads at
// start, so a machine without that library simply writes no dumps.
//
// The writer is called from a signal handler: it uses only async-signal-safe
// system calls and static buffers, never the heap, locks or stdio. It is not
// reentrant; the caller makes sure that one thread at most writes a dump.
//
// The file it writes follows the public minidump file format (header,
// stream directory, streams located by file offsets): system information,
// miscellaneous information (the process id), the exception (signal number,
// si_code, fault address, the thread's registers), the faulting thread with
// up to kMaxDumpStackBytes of its stack, the file-backed modules of the
// process and a memory list holding that stack.
#pragma once

#include <csignal>
#include <cstdint>
#include <sys/types.h>
#include <ucontext.h>

namespace brplatform {

// File name of the writer library, looked for in the executable's folder.
constexpr const char kMiniDumpLibrary[] = "libbrdumpwriter.so";
// Name of its entry point (a MiniDumpWriteFn).
constexpr const char kMiniDumpEntry[] = "MiniDumpWriteDump";

// MiniDumpNormal: thread, module and exception information and the stack of
// the faulting thread, nothing else.
constexpr int kMiniDumpNormal = 0;

// What the signal handler was given: the stand-in of EXCEPTION_POINTERS.
struct CrashPointers {
    int signalNumber = 0;
    const siginfo_t* signalInfo = nullptr;   // may be null
    const ucontext_t* context = nullptr;     // may be null: no registers, no stack
};

// The stand-in of MINIDUMP_EXCEPTION_INFORMATION.
struct CrashExceptionInformation {
    uint32_t threadId = 0;                  // the faulting thread (gettid)
    const CrashPointers* pointers = nullptr;
    bool clientPointers = false;            // always false: the pointers are ours
};

}  // namespace brplatform

// Writes a minidump of process processId (the calling process; no other is
// supported) to the open, empty, writable file fd, from its current
// position. dumpType must be kMiniDumpNormal. Returns 1 when the whole dump
// was written, 0 otherwise (the file then holds what was written so far).
extern "C" {
using MiniDumpWriteFn = int (*)(pid_t processId, int fd, int dumpType,
                                const brplatform::CrashExceptionInformation* exception);
int MiniDumpWriteDump(pid_t processId, int fd, int dumpType,
                      const brplatform::CrashExceptionInformation* exception);
}
