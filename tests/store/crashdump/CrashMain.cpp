// The crash tests' program: linked with the programs' crash dump filter, it
// prints "tid <thread id>" for the thread that is about to crash and then
// crashes as its argument says:
//   --segv         reads through a null pointer
//   --abort        lets a C++ exception escape main
//   --thread-segv  reads through a null pointer on a second thread
// Before crashing, the thread puts kStackMarker on its stack, so the test
// can find it in the dump's stack memory.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr char kStackMarker[] = "BR-STACK-MARKER-0123456789";

void announce()
{
    std::printf("tid %ld\n", static_cast<long>(syscall(SYS_gettid)));
    std::fflush(stdout);
}

// The sanitizers would report the null read themselves and abort; the test
// needs the real fault.
__attribute__((noinline, no_sanitize("undefined"))) int readNull(volatile int* pointer)
{
    return *pointer;
}

__attribute__((noinline)) int crashWithMarker()
{
    volatile char marker[sizeof kStackMarker];
    for (size_t i = 0; i < sizeof kStackMarker; ++i)
        marker[i] = kStackMarker[i];
    announce();
    volatile int* null = nullptr;
    return readNull(null) + marker[0];
}

}  // namespace

int main(int argc, char** argv)
{
    const char* what = argc > 1 ? argv[1] : "";
    if (std::strcmp(what, "--segv") == 0)
        return crashWithMarker();
    if (std::strcmp(what, "--thread-segv") == 0) {
        std::thread worker([] { crashWithMarker(); });
        worker.join();
        return 0;
    }
    if (std::strcmp(what, "--abort") == 0) {
        announce();
        throw std::runtime_error("uncaught on purpose");
    }
    std::fprintf(stderr, "usage: brcrash --segv|--abort|--thread-segv\n");
    return 2;
}
