/*
 * Waits for a console control event on Windows: the handler records a reason under the mutex and
 * wakes every waiter, and wait() returns once a reason is set.
 */
#include "tools/facestandin/StopSignal.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>

namespace {

std::mutex mutex;
std::condition_variable stopped;
const char *reason = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Every event but Ctrl+C, Ctrl+Break included, is reported as a closed console; returning TRUE
    // marks the event as handled.
    reason = event == CTRL_C_EVENT ? "Ctrl+C" : "console closed";
    stopped.notify_all();
    return TRUE;
}

} // namespace

StopSignal::StopSignal()
{
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

const char *StopSignal::wait()
{
    std::unique_lock<std::mutex> lock(mutex);
    stopped.wait(lock, [] { return reason != nullptr; });
    return reason;
}
