#ifndef TOLVANE_LOOPTHREAD_H
#define TOLVANE_LOOPTHREAD_H

#include <QDeadlineTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// The native thread of one loop at a time. Its owner waits for the loop's end
// until a deadline and joins it, or leaves a loop that is stuck (in a camera
// read, say) to end by itself; a loop touches only the state it was handed,
// so it may outlive its owner.
class LoopThread
{
public:
    // `what` names the loop in the log; `live` counts the loops of its kind
    // that have not yet ended.
    LoopThread(const char *what, std::atomic<int> *live);
    // Leaves a loop still running to end by itself; finish() first.
    ~LoopThread();
    LoopThread(const LoopThread &) = delete;
    LoopThread &operator=(const LoopThread &) = delete;

    // Runs `body` on a new thread; the loop before must have ended.
    void start(std::function<void()> body);
    // Waits for the loop's end until `deadline` and joins it; false, leaving
    // it to end by itself, when it did not end in time.
    bool finish(QDeadlineTimer deadline);

private:
    struct Latch;
    const char *const what;
    std::atomic<int> *const live;
    std::shared_ptr<Latch> latch;
    std::thread thread;
};

#endif
