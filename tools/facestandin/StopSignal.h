#ifndef TOLVANE_STOPSIGNAL_H
#define TOLVANE_STOPSIGNAL_H

// The request to end the stand-in: SIGTERM or SIGINT (Ctrl+C, or Ctrl+Break
// and closing the console on Windows).
class StopSignal
{
public:
    // Takes the signals over; call before starting any thread, so that every
    // thread leaves them to wait().
    StopSignal();
    ~StopSignal() = default;

    // Blocks until the stop is requested; returns the signal's name.
    const char *wait();
};

#endif
