#ifndef TOLVANE_LOCALCHECKLOOP_H
#define TOLVANE_LOCALCHECKLOOP_H

#include "face/CameraLoop.h"
#include "face/FaceGuidance.h"
#include "face/LoopThread.h"

#include <QDeadlineTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class LocalFaceCheck;

// The local face check of the live picture, on a native thread of its own
// beside the camera loop: it takes the newest frame each time it is free, at
// most ten a second (never a queue of them), judges it (LocalFaceCheck) and
// keeps the verdict with that frame. The landmark models are loaded on this
// thread as the camera's first picture arrives, once for the process.
//
// A collection takes its frames through steadyFrames(): a frame is handed
// over once the check has passed on every frame for `localSteadyMs`, so that
// the face services are called only for a face that is right. The check is
// never stricter than the services: after ten seconds of refusals with one
// face found, one frame goes to them anyway. Without the models every frame
// passes straight through, as without the check.
//
// The reports are made on the loop's thread.
class LocalCheckLoop
{
public:
    struct Reports
    {
        // The instruction changed, Ready included.
        std::function<void(FaceGuidance guidance)> changed;
    };

    // Local refusals of one face after which a frame goes to the services anyway.
    static constexpr int overruleAfterMs = 10000;

    LocalCheckLoop();
    // Stops the loop and waits for it until the program's exit deadline.
    ~LocalCheckLoop();
    LocalCheckLoop(const LocalCheckLoop &) = delete;
    LocalCheckLoop &operator=(const LocalCheckLoop &) = delete;

    // Judges the frames of `frames` (a camera loop's) until it ends or is
    // stopped. The loop before must have ended. start() and finish() belong
    // to the owner's thread.
    void start(CameraLoop::FrameWait frames, Reports reports);
    // Any thread.
    void requestStop();
    bool finish(QDeadlineTimer deadline);

    // Any thread: whether the latest frame judged passed; false while no
    // loop runs. Valid as long as it is held.
    std::function<bool()> passingProbe() const;
    // The collection's frames while the loop that runs now runs: see above.
    CameraLoop::FrameWait steadyFrames();

    // Check loop threads of the process that have not yet ended.
    static int liveLoops();
    // The process's models, loaded on first use on the calling thread; null
    // when they cannot be read (logged).
    static std::shared_ptr<const LocalFaceCheck> sharedCheck();

private:
    struct Run;
    static void loop(std::shared_ptr<Run> run);
    static bool waitForSteadyFrame(const std::shared_ptr<Run> &run, cv::Mat *frame, quint64 *sequence,
        const std::function<bool()> &cancelled);

    std::mutex mutex;
    std::shared_ptr<Run> run;
    const std::shared_ptr<std::atomic<bool>> passing;
    LoopThread thread;
};

#endif
