/*
 * Collects every Qt log message into a list while an instance lives, still passing each one on to
 * the handler installed before it. One static pointer and mutex serve all instances, so a capture
 * made later takes over recording.
 */
#include "tests/testlib/LogCapture.h"

LogCapture *LogCapture::current = nullptr;
QMutex LogCapture::mutex;

LogCapture::LogCapture()
{
    QMutexLocker locker(&mutex);
    current = this;
    previous = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture()
{
    QMutexLocker locker(&mutex);
    qInstallMessageHandler(previous);
    current = nullptr;
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&mutex);
    return recorded;
}

QStringList LogCapture::linesWith(const QString &text) const
{
    return lines().filter(text);
}

void LogCapture::clear()
{
    QMutexLocker locker(&mutex);
    recorded.clear();
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    QtMessageHandler next = nullptr;
    {
        QMutexLocker locker(&mutex);
        if (current) {
            current->recorded << msg;
            next = current->previous;
        }
    }
    // The earlier handler runs outside the lock, so a message it logs itself cannot block on the
    // mutex.
    if (next)
        next(type, context, msg);
}
