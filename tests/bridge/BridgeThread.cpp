/*
 * Runs one WebSocketServerThread worker on its own QThread. start stops any earlier run, builds
 * the worker, lets the caller prepare it, moves it to the thread and has it start working before
 * returning. stop quits and joins the thread, then has the worker's queued deletion delivered.
 */
#include "tests/bridge/BridgeThread.h"

#include "bridge/WebSocketServerThread.h"

#include <QCoreApplication>
#include <QEvent>

BridgeThread::BridgeThread() = default;

BridgeThread::~BridgeThread()
{
    stop();
}

bool BridgeThread::start(
    quint16 port, quint16 extraPort, const std::function<void(WebSocketServerThread *worker)> &prepare)
{
    stop();
    thread.reset(new QThread);
    thread->setObjectName(QStringLiteral("bridge"));
    bridgeWorker = new WebSocketServerThread;
    bridgeWorker->setPorts(port, extraPort);
    if (prepare)
        prepare(bridgeWorker);
    bridgeWorker->moveToThread(thread.data());
    QObject::connect(thread.data(), &QThread::finished, bridgeWorker, &QObject::deleteLater);
    thread->start();
    // Blocks until slot_startwork has run on the worker's thread, so serverPort is read only after
    // listening was tried.
    QMetaObject::invokeMethod(
        bridgeWorker, &WebSocketServerThread::slot_startwork, Qt::BlockingQueuedConnection);
    return bridgeWorker->serverPort() == port;
}

void BridgeThread::stop()
{
    if (!thread)
        return;
    thread->quit();
    thread->wait();
    // The worker's deferred deletion, queued as the thread finished.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    thread.reset();
    bridgeWorker = nullptr;
}
