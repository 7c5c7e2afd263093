#include "tools/facestandin/StopSignal.h"

#include <csignal>
#include <initializer_list>
#include <pthread.h>

namespace {

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

void ignore(int) { }

} // namespace

StopSignal::StopSignal()
{
    // A handler of our own: a signal that the starting process left ignored
    // would otherwise be dropped before sigwait() could take it.
    for (int stop : {SIGTERM, SIGINT})
        std::signal(stop, ignore);
    // Blocked here, inherited by every thread started later, taken by sigwait().
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

const char *StopSignal::wait()
{
    const sigset_t set = stopSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) { }
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}
