/*
 * Runs a thread that judges camera frames locally, at most once per judgingPeriod, and publishes
 * the newest judged frame and its verdict in a shared Run. Collections take frames through
 * steadyFrames. It blocks until a face has passed for the steady time, or one face has been
 * refused for overruleAfterMs, and then copies that frame out. Each start makes a new Run, so a
 * waiter still holding an older Run sees that run end. The landmark models load once per process
 * and are shared by all loops; without them, waiters read camera frames directly.
 */
#include "face/LocalCheckLoop.h"

#include "config/Settings.h"
#include "face/LocalFaceCheck.h"
#include "shell/base/ExitDeadline.h"

#include <QDebug>
#include <QElapsedTimer>

#include <opencv2/core.hpp>

#include <chrono>
#include <condition_variable>

namespace {

using Clock = std::chrono::steady_clock;

// Handed to the thread helper and read by liveLoops.
std::atomic<int> liveLoopCount {0};
// How often a collection waiting for a steady face asks whether it is cancelled.
constexpr auto cancelCheckInterval = std::chrono::milliseconds(50);
// At most ten frames a second are judged: enough for guidance that follows the
// person and a steady time of a few frames, and a 30 frames a second camera
// does not take a whole core away from the attempt's round trip.
constexpr auto judgingPeriod = std::chrono::milliseconds(100);

} // namespace

// Shared by one loop thread and any collection waiting on it, guarded by `mutex`. Being held by
// shared_ptr, it lives as long as the last waiter's frame function that holds it.
struct LocalCheckLoop::Run
{
    CameraLoop::FrameWait frames;
    Reports reports;
    // A copy of the owner's pointer, so the thread can write the flag without reaching the
    // LocalCheckLoop.
    std::shared_ptr<std::atomic<bool>> passingFlag;

    std::mutex mutex;
    std::condition_variable changed;
    bool stopRequested = false;
    // Turns false when the loop ends, except after the models proved unavailable. In that case
    // waiters keep falling back to camera frames.
    bool active = true;
    enum class Models
    {
        Loading,
        Ready,
        Unavailable
    } models
        = Models::Loading;
    // The frame judged last, and what was found on it.
    cv::Mat frame;
    quint64 sequence = 0;
    FaceGuidance guidance = FaceGuidance::NoFace;
    int faces = 0;
    bool passing = false;
    Clock::time_point passingSince;
    // One face found and refused since then, without a frame of no face or
    // of several in between.
    bool oneFaceRefused = false;
    Clock::time_point oneFaceRefusedSince;

    bool stopping()
    {
        std::lock_guard<std::mutex> locker(mutex);
        return stopRequested;
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> locker(mutex);
            stopRequested = true;
        }
        changed.notify_all();
    }
};

LocalCheckLoop::LocalCheckLoop()
    : passing(std::make_shared<std::atomic<bool>>(false))
    , thread("Local face check", &liveLoopCount)
{
}

// Asks the thread to stop, then waits for it no longer than the program's exit deadline.
LocalCheckLoop::~LocalCheckLoop()
{
    requestStop();
    finish(ExitDeadline::deadline());
}

int LocalCheckLoop::liveLoops()
{
    return liveLoopCount;
}

// The static mutex lets only one loop load at a time, and the others then reuse the result. A
// failed load is not kept, so every later call loads and logs again.
std::shared_ptr<const LocalFaceCheck> LocalCheckLoop::sharedCheck()
{
    static std::mutex mutex;
    static std::shared_ptr<const LocalFaceCheck> loaded;
    std::lock_guard<std::mutex> locker(mutex);
    if (loaded)
        return loaded;
    QElapsedTimer took;
    took.start();
    auto check = std::make_shared<LocalFaceCheck>();
    QString error;
    if (!check->load(
            LocalFaceCheck::fivePointModelPath(), LocalFaceCheck::sixtyEightPointModelPath(), &error)) {
        qWarning().noquote() << "Local face check: off, as the landmark model" << error
                             << "- every attempt goes to the face services";
        return nullptr;
    }
    qInfo().noquote() << "Local face check: the landmark models were loaded in" << took.elapsed() << "ms;"
                      << (check->judgesEyesAndMouth() ? "eyes and mouth are judged too"
                                                      : "eyes and mouth are not judged (no 68-point model)");
    loaded = check;
    return loaded;
}

// The Run is published under the mutex before the thread starts, so requestStop and steadyFrames
// reach it from that point on.
void LocalCheckLoop::start(CameraLoop::FrameWait frames, Reports reports)
{
    auto next = std::make_shared<Run>();
    next->frames = std::move(frames);
    next->reports = std::move(reports);
    next->passingFlag = passing;
    {
        std::lock_guard<std::mutex> locker(mutex);
        run = next;
    }
    thread.start([next] { loop(next); });
}

void LocalCheckLoop::requestStop()
{
    std::lock_guard<std::mutex> locker(mutex);
    if (run)
        run->stop();
}

bool LocalCheckLoop::finish(QDeadlineTimer deadline)
{
    return thread.finish(deadline);
}

// The probe holds its own reference to the flag and stays usable after the loop is destroyed; the
// loop resets the flag to false when it ends.
std::function<bool()> LocalCheckLoop::passingProbe() const
{
    return [flag = passing] { return bool(*flag); };
}

// The returned wait stays bound to the Run current at this call; a later start does not redirect
// it.
CameraLoop::FrameWait LocalCheckLoop::steadyFrames()
{
    std::shared_ptr<Run> current;
    {
        std::lock_guard<std::mutex> locker(mutex);
        current = run;
    }
    return [current](cv::Mat *frame, quint64 *sequence, const std::function<bool()> &cancelled) {
        return waitForSteadyFrame(current, frame, sequence, cancelled);
    };
}

bool LocalCheckLoop::waitForSteadyFrame(const std::shared_ptr<Run> &run, cv::Mat *frame, quint64 *sequence,
    const std::function<bool()> &cancelled)
{
    if (!run)
        return false;
    // An overrule counts from the later of the refusal's start and this wait's start. With
    // overruleAfterMs at 3000 and a face refused since 10 s ago, the wait still lasts 3 s.
    const Clock::time_point waitStarted = Clock::now();
    std::unique_lock<std::mutex> locker(run->mutex);
    for (;;) {
        if (cancelled && cancelled())
            return false;
        // The camera's own wait is copied out so that the mutex is not held while it blocks.
        if (run->models == Run::Models::Unavailable) {
            // Without the models, as without the check.
            CameraLoop::FrameWait frames = run->frames;
            locker.unlock();
            return frames(frame, sequence, cancelled);
        }
        if (!run->active || run->stopRequested)
            return false;
        const Clock::time_point now = Clock::now();
        // Only a frame newer than the caller's sequence counts. A caller holding 7 waits while the
        // run is still at 7.
        if (run->sequence > *sequence && !run->frame.empty()) {
            // A negative setting is taken as 0, which makes any passing frame steady at once.
            const auto steadyFor = std::chrono::milliseconds(qMax(0, Settings::localSteadyMs.get()));
            const bool steady = run->passing && now - run->passingSince >= steadyFor;
            // A single face must still be present and refused, and `oneFaceRefused` stays set
            // across consecutive refused frames.
            const bool overruled = !run->passing && run->faces == 1 && run->oneFaceRefused
                && now - std::max(run->oneFaceRefusedSince, waitStarted)
                    >= std::chrono::milliseconds(overruleAfterMs);
            if (steady || overruled) {
                if (overruled) {
                    qInfo().noquote()
                        << "Local face check: refused one face for" << overruleAfterMs / 1000
                        << "s (" + QString::fromLatin1(tolvane::guidanceName(run->guidance)) + ");"
                        << "the face services judge this attempt";
                }
                // The caller gets its own pixels, since the loop replaces run->frame with every
                // judgement.
                run->frame.copyTo(*frame);
                *sequence = run->sequence;
                return true;
            }
        }
        // Wakes on each judged frame or stop, and otherwise every 50 ms to poll `cancelled`.
        run->changed.wait_for(locker, cancelCheckInterval);
    }
}

void LocalCheckLoop::loop(std::shared_ptr<Run> run)
{
    bool reported = false;
    FaceGuidance shown = FaceGuidance::Ready;
    quint64 sequence = 0;
    const auto cancelled = [&run] { return run->stopping(); };
    std::shared_ptr<const LocalFaceCheck> check;
    // Starts at the clock's epoch, so the first wait ends at once.
    Clock::time_point judged;
    try {
        while (!run->stopping()) {
            {
                std::unique_lock<std::mutex> locker(run->mutex);
                // The predicate makes this true only on a stop request; a timeout means the
                // judging period has passed.
                if (run->changed.wait_until(
                        locker, judged + judgingPeriod, [&run] { return run->stopRequested; }))
                    break;
            }
            // The newest frame, in a new matrix each time: the one kept below
            // may be in a collection's hands.
            cv::Mat frame;
            // `sequence` goes in and out, so each call asks for a frame newer than the last one
            // judged.
            if (!run->frames(&frame, &sequence, cancelled))
                break;
            // The models load once the camera delivers: a camera that cannot
            // be opened costs no loading.
            if (!check) {
                check = sharedCheck();
                {
                    std::lock_guard<std::mutex> locker(run->mutex);
                    run->models = check ? Run::Models::Ready : Run::Models::Unavailable;
                }
                run->changed.notify_all();
                if (!check)
                    break;
            }
            judged = Clock::now();
            // Judged outside the mutex, so waiters are not held up by the check.
            const LocalFaceVerdict verdict = check->judge(frame);
            const bool passed = verdict.passed();
            const Clock::time_point now = Clock::now();
            {
                std::lock_guard<std::mutex> locker(run->mutex);
                run->frame = frame;
                run->sequence = sequence;
                run->guidance = verdict.guidance;
                run->faces = verdict.measures.faces;
                // Resets only on a change from refused to passing, so any refusal restarts the
                // steady time.
                if (passed && !run->passing)
                    run->passingSince = now;
                run->passing = passed;
                // A frame with no face or several faces clears the refused streak. Consecutive
                // refusals keep the time of the first one.
                if (verdict.measures.faces != 1) {
                    run->oneFaceRefused = false;
                } else if (!passed && !run->oneFaceRefused) {
                    run->oneFaceRefused = true;
                    run->oneFaceRefusedSince = now;
                }
            }
            run->changed.notify_all();
            *run->passingFlag = passed;
            // Reported on the first judgement, then only when the guidance changes.
            if (!reported || verdict.guidance != shown) {
                reported = true;
                shown = verdict.guidance;
                run->reports.changed(shown);
            }
        }
    } catch (const std::exception &error) {
        qWarning() << "Local face check: ended on an error:" << error.what();
    } catch (...) {
        qWarning() << "Local face check: ended on an unknown error";
    }
    *run->passingFlag = false;
    {
        std::lock_guard<std::mutex> locker(run->mutex);
        // Stays true only after the models proved unavailable, so that waiters keep reading camera
        // frames.
        run->active = run->models == Run::Models::Unavailable && !run->stopRequested;
        run->frame.release();
    }
    run->changed.notify_all();
    // Releases the report callbacks and whatever they captured.
    run->reports = Reports();
}
