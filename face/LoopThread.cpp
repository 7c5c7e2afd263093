/*
 * Runs one loop body at a time on a std::thread and lets the owner wait for its end until a
 * deadline. After the body, the thread sets a shared Latch's flag and signals, and finish() waits
 * on that latch, then joins or detaches. Each run gets its own latch, shared with its thread.
 */
#include "face/LoopThread.h"

#include <QDebug>

#include <chrono>
#include <condition_variable>
#include <mutex>

struct LoopThread::Latch
{
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
};

LoopThread::LoopThread(const char *name, std::atomic<int> *liveCount)
    : what(name)
    , live(liveCount)
{
}

LoopThread::~LoopThread()
{
    // A loop still running is detached rather than joined, so destruction never blocks; destroying
    // a joinable std::thread would terminate the process.
    if (thread.joinable())
        thread.detach();
}

void LoopThread::start(std::function<void()> body)
{
    if (thread.joinable())
        thread.join();
    // A fresh latch per run, so a detached earlier loop that ends late cannot mark this run as
    // ended.
    latch = std::make_shared<Latch>();
    // The count rises before the thread exists and falls only after the latch is set and
    // signalled.
    ++*live;
    thread = std::thread([body = std::move(body), latch = latch, live = live]() mutable {
        body();
        // What the loop held goes before its end is told.
        body = nullptr;
        {
            std::lock_guard<std::mutex> locker(latch->mutex);
            latch->ended = true;
        }
        latch->changed.notify_all();
        --*live;
    });
}

bool LoopThread::finish(QDeadlineTimer deadline)
{
    if (!thread.joinable())
        return true;
    bool ended = false;
    {
        std::unique_lock<std::mutex> locker(latch->mutex);
        // The predicate covers spurious wakeups and a flag already set before the wait began.
        ended = latch->changed.wait_for(locker,
            std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())),
            [this] { return latch->ended; });
    }
    if (!ended) {
        qWarning() << what << "did not end in time and is left to end by itself";
        thread.detach();
        return false;
    }
    thread.join();
    return true;
}
