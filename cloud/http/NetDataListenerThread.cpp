/*
 * Times a request on its own thread while the object, living on the requesting thread, collects
 * the body through readyRead(). run() sleeps on stopWake until stopWatching() or the deadline;
 * only an expired deadline posts slot_waitTimeout() to the object's thread, which aborts the reply
 * unless replyFinished() already set replyDone. A body that would pass maxSize is dropped and the
 * reply aborted.
 */
#include "cloud/http/NetDataListenerThread.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutexLocker>
#include <QNetworkReply>

NetDataListenerThread::NetDataListenerThread(
    int watchdogMs, QNetworkReply *watchedReply, int replyLimit, QObject *parent)
    : QThread(parent)
    , timeout(watchdogMs)
    , maxSize(replyLimit)
    , reply(watchedReply)
{
    if (watchedReply) {
        watchedReply->setReadBufferSize(readBufferSize);
        connect(watchedReply, &QNetworkReply::readyRead, this, &NetDataListenerThread::readyRead);
        connect(watchedReply, &QNetworkReply::finished, this, &NetDataListenerThread::replyFinished);
    }
}

NetDataListenerThread::~NetDataListenerThread()
{
    stopWatching();
    // wait() returns only once run() has, so the thread never outlives the mutex and flags it
    // uses.
    wait();
}

void NetDataListenerThread::stopWatching()
{
    QMutexLocker locker(&stopMutex);
    stopRequested = true;
    stopWake.wakeAll();
}

void NetDataListenerThread::run()
{
    QMutexLocker locker(&stopMutex);
    if (timeout < 1) {
        while (!stopRequested)
            stopWake.wait(&stopMutex);
        return;
    }
    QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
    while (!stopRequested && !deadline.hasExpired())
        stopWake.wait(&stopMutex, deadline);
    if (!stopRequested)
        QMetaObject::invokeMethod(this, &NetDataListenerThread::slot_waitTimeout, Qt::QueuedConnection);
}

void NetDataListenerThread::slot_waitTimeout()
{
    // A reply that finished first wins, even if the time ran out a moment later.
    if (replyDone)
        return;
    timedOut = true;
    // The reading ends with the wait: nothing more is taken in or collected.
    if (reply) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
    }
    emit sig_waitTimeout();
}

void NetDataListenerThread::readyRead()
{
    if (!reply || overflowed)
        return;
    const QByteArray chunk = reply->readAll();
    // The room left is compared rather than a sum, so no int overflows; with maxSize 1048576 and
    // 1048000 collected, a 577-byte chunk overflows.
    if (chunk.size() > maxSize - collected.size()) {
        overflowed = true;
        collected.clear();
        reply->abort();
        return;
    }
    if (!chunk.isEmpty())
        collected.append(chunk);
}

void NetDataListenerThread::replyFinished()
{
    if (timedOut)
        return;
    readyRead();
    replyDone = true;
    stopWatching();
}
