// The idle priority of the service's background threads: nice 19 with I/O
// priority best-effort level 7. Not SCHED_IDLE, which can starve a thread
// for ever on a machine that is never idle; at nice 19 the indexer still
// makes some progress while yielding to everything else.
//
// Both values are per thread on Linux and copied into threads the calling
// thread creates afterwards (an OpenMP team started from it runs at the
// same priority).
#pragma once

namespace brplatform {

// Lowers the calling thread to the idle priority. A thread may always lower
// its own priority, so this fails only on a kernel without I/O priorities;
// false then, with the CPU priority lowered where that part succeeded.
bool setCurrentThreadIdlePriority();

// For work that may wait as long as the disk is busy with anything else (a
// check in the background): nice 19 and the idle I/O class, whose reads
// are served only when no other I/O waits. False as above.
bool setCurrentThreadIdleIo();

// The calling thread's nice value and I/O priority (class << 13 | level),
// for tests; -1 for an I/O priority that cannot be read.
int currentThreadNice();
int currentThreadIoPriority();

}  // namespace brplatform
