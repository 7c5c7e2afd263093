/*
 * Asks a started program to end on POSIX by sending it SIGTERM.
 */
#include "tests/testlib/EndRequest.h"

#include <QProcess>

void requestEnd(QProcess &process)
{
    // Returns at once without waiting; the program ends by itself.
    process.terminate();
}
