#ifndef TOLVANE_EXITDEADLINE_H
#define TOLVANE_EXITDEADLINE_H

#include <QDeadlineTimer>

// The one deadline of the program's end. The exit action, SIGTERM and SIGINT
// tell every part to stop at once; then each is waited for until this deadline,
// so that all of them together take at most timeoutMs.
namespace ExitDeadline {

constexpr int timeoutMs = 3000;

// Starts the deadline; a later call keeps the first one. Any thread.
void start();

// The started deadline, or timeoutMs from now when the end has not begun (an
// object destroyed outside the program's end, in a test say).
QDeadlineTimer deadline();

// Forgets a started deadline, so that the next end has its whole time again:
// for a process that ends one main window after another (a test's) instead of
// ending itself.
void reset();

} // namespace ExitDeadline

#endif
