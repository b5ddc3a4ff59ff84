// A service that runs until it is asked to stop. Like the real service it
// has worker threads with memory of their own, so that a killed process
// takes a moment to end: its last thread still holds the process's
// descriptors after its main thread already reads as ended.
#include "platform/scm/ScmApi.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace scm;

namespace {

constexpr int kWorkers = 8;
constexpr size_t kWorkerBytes = 16u << 20;

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_stop = false;
SERVICE_STATUS_HANDLE g_handle = nullptr;

void report(DWORD state)
{
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted = state == SERVICE_RUNNING ? DWORD(SERVICE_ACCEPT_STOP) : 0;
    SetServiceStatus(g_handle, &s);
}

void onControl(DWORD control)
{
    if (control != SERVICE_CONTROL_STOP)
        return;
    report(SERVICE_STOP_PENDING);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stop = true;
    g_changed.notify_all();
}

void serviceMain(DWORD, char** argv)
{
    g_handle = RegisterServiceCtrlHandler(argv[0], onControl);
    if (!g_handle)
        return;
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.emplace_back([] {
            std::vector<char> memory(kWorkerBytes);
            std::memset(memory.data(), 1, memory.size());
            std::unique_lock<std::mutex> lock(g_mutex);
            g_changed.wait(lock, [] { return g_stop; });
        });
    report(SERVICE_RUNNING);
    for (std::thread& worker : workers)
        worker.join();
    report(SERVICE_STOPPED);
}

}  // namespace

int main()
{
    const SERVICE_TABLE_ENTRY table[] = {{"SCMTEST", serviceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcher(table) ? 0 : 1;
}
