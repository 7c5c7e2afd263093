#ifndef TOLVANE_TEST_BRIDGETHREAD_H
#define TOLVANE_TEST_BRIDGETHREAD_H

#include <QScopedPointer>
#include <QThread>

#include <functional>

class WebSocketServerThread;

// The bridge worker on a thread of its own, as the main window runs it, for
// the tests and the benchmarks.
class BridgeThread
{
public:
    BridgeThread();
    // Ends the thread, as stop() does.
    ~BridgeThread();
    BridgeThread(const BridgeThread &) = delete;
    BridgeThread &operator=(const BridgeThread &) = delete;

    // A new worker on a new thread, listening on `port` and `extraPort` (0:
    // none) of the addresses the settings name; `prepare` runs before the
    // worker moves to its thread (connections, probes). True once it listens
    // on `port`. A bridge started before is stopped first.
    bool start(quint16 port, quint16 extraPort = 0,
        const std::function<void(WebSocketServerThread *worker)> &prepare = {});
    // Ends the thread and waits for it; the worker is deleted there as it ends.
    void stop();

    WebSocketServerThread *worker() const { return bridgeWorker; }
    bool isRunning() const { return thread != nullptr; }

private:
    QScopedPointer<QThread> thread;
    WebSocketServerThread *bridgeWorker = nullptr;
};

#endif
