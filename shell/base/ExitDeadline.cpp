/*
 * Keeps the program's end deadline in file-level state guarded by one mutex, so start(),
 * deadline() and reset() may run on any thread; the first start() fixes the deadline until
 * reset().
 */
#include "shell/base/ExitDeadline.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex deadlineMutex;
QDeadlineTimer startedDeadline; // "never expires" until start()
bool started = false;
} // namespace

void ExitDeadline::start()
{
    QMutexLocker locker(&deadlineMutex);
    if (started)
        return;
    started = true;
    startedDeadline = QDeadlineTimer(timeoutMs);
}

QDeadlineTimer ExitDeadline::deadline()
{
    QMutexLocker locker(&deadlineMutex);
    return started ? startedDeadline : QDeadlineTimer(timeoutMs);
}

void ExitDeadline::reset()
{
    QMutexLocker locker(&deadlineMutex);
    started = false;
}
