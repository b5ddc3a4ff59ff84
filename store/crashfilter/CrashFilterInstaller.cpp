// The one static object that puts the crash dump filter in force before
// main runs. It lives in an object library of its own that only the two
// programs (and the crash test program) link, so the unit tests that link
// the store keep the sanitizers' own fault reports.
#include "store/CrashDumpFilter.h"

namespace {

struct CrashFilterInstaller {
    CrashFilterInstaller() { installCrashDumpFilter(); }
};

const CrashFilterInstaller installer;

}  // namespace
