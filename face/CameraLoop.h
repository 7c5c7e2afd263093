#ifndef TOLVANE_CAMERALOOP_H
#define TOLVANE_CAMERALOOP_H

#include "face/LoopThread.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace cv {
class Mat;
}

// The camera: one loop at a time on a native thread of its own opens it,
// paces the frames (a file plays at its own frame rate, over and over), shows
// each under the face guide at the size it is shown at and keeps the latest,
// at the camera's own size, for the collection. Two seconds of nothing but
// empty frames count as a lost camera, and so does a file that cannot be
// opened again at its end. A source whose frames are wider or taller than
// maxFrameSide fails as a camera that cannot be used: its size is checked as
// it opens and every frame's before anything is done with it.
//
// The reports are made on the loop's thread; `ended` is its last call.
class CameraLoop
{
public:
    struct Reports
    {
        std::function<void()> opened;
        // Asked at every frame: the size the picture is shown at (see
        // PreviewPipeline::process); the frame's own size when empty or unset.
        std::function<QSize()> shownSize;
        std::function<void(const QImage &picture)> picture;
        // Asked at every frame: whether the face guide is shown green (the
        // local face check passes); never when unset.
        std::function<bool()> guideLit;
        // `failed`: the camera could not be opened or was lost, not stopped.
        std::function<void(bool failed)> ended;
    };

    // Far beyond any camera or clip a clerk uses; the preview's buffers are a
    // few times a frame's size, so a larger one would take gigabytes.
    static constexpr int maxFrameSide = 4096;

    CameraLoop();
    // Stops the loop and waits for it until the program's exit deadline; one
    // still blocked in a camera read is left to end by itself and touches
    // nothing of this object.
    ~CameraLoop();
    CameraLoop(const CameraLoop &) = delete;
    CameraLoop &operator=(const CameraLoop &) = delete;

    // Opens `source` (a file, image pattern or stream; the camera `index` when
    // empty). The loop before must have ended. start() and finish() belong to
    // the owner's thread.
    void start(const QString &source, int index, Reports reports);
    // Any thread: the loop ends after its current frame.
    void requestStop();
    // Waits for the loop's end until `deadline` and joins it; false, leaving
    // the loop to end by itself, when it did not end in time.
    bool finish(QDeadlineTimer deadline);

    // Any thread: waits until the loop has kept a frame newer than `sequence`
    // and copies it into `frame`. False, without a frame, once the loop has
    // ended or is told to stop, or when `cancelled` (asked now and then) says so.
    bool waitForFrame(cv::Mat *frame, quint64 *sequence, const std::function<bool()> &cancelled = {});
    // waitForFrame() bound to the loop running now, for a thread that may
    // outlive this object: it holds that loop's state, not the CameraLoop.
    using FrameWait
        = std::function<bool(cv::Mat *frame, quint64 *sequence, const std::function<bool()> &cancelled)>;
    FrameWait frames();

    // Camera loop threads of the process that have not yet ended.
    static int liveLoops();

private:
    struct Run;
    static void loop(std::shared_ptr<Run> run, QString source, int index);
    static bool play(Run &run, const QString &source, int index);
    static bool waitForFrame(const std::shared_ptr<Run> &run, cv::Mat *frame, quint64 *sequence,
        const std::function<bool()> &cancelled);

    std::mutex mutex;
    std::shared_ptr<Run> run;
    LoopThread thread;
};

#endif
