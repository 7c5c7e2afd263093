#include "face/CameraLoop.h"

#include "face/PreviewPipeline.h"
#include "shell/base/ExitDeadline.h"

#include <QDebug>
#include <QFile>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A camera that delivers nothing but empty frames this long counts as gone.
constexpr auto emptyFramesLimit = std::chrono::seconds(2);
// The pause between two tries while the frames are empty.
constexpr auto emptyFrameRetry = std::chrono::milliseconds(10);
// A camera paces the loop itself; this only yields the core between frames.
constexpr auto cameraFramePause = std::chrono::microseconds(200);
// The pace of a file whose frame rate is unknown or absurd.
constexpr double fallbackFramesPerSecond = 25.0;
// How often a frame wait asks whether it is still wanted.
constexpr auto cancelCheckInterval = std::chrono::milliseconds(20);

std::atomic<int> liveLoopCount {0};

QString describe(const QString &source, int index)
{
    return source.isEmpty() ? QStringLiteral("camera %1").arg(index) : source;
}

bool openCamera(cv::VideoCapture &camera, const QString &source, int index)
{
    try {
        if (source.isEmpty())
            return camera.open(index);
        const std::string name = QFile::encodeName(source).toStdString();
        // OpenCV's own MJPEG reader first: the Windows build has no other for
        // files, and the demo clip is an MJPEG AVI. Other formats, image
        // sequences and streams go to whichever reader takes them.
        if (camera.open(name, cv::CAP_OPENCV_MJPEG))
            return true;
        return camera.open(name, cv::CAP_ANY);
    } catch (const cv::Exception &error) {
        qWarning() << "Camera: opening" << describe(source, index) << "failed:" << error.what();
        return false;
    }
}

void readFrame(cv::VideoCapture &camera, cv::Mat &frame)
{
    try {
        if (!camera.read(frame))
            frame.release();
    } catch (const cv::Exception &error) {
        qWarning() << "Camera: reading a frame failed:" << error.what();
        frame.release();
    }
}

// Whether frames of this size may be taken; the refusal is logged. A size the
// source does not tell (0) is left to the frames themselves.
bool frameSizeAllowed(double width, double height, const QString &what)
{
    if (width <= CameraLoop::maxFrameSide && height <= CameraLoop::maxFrameSide)
        return true;
    qWarning().noquote() << QStringLiteral("Camera: %1 gives frames of %2 x %3, more than %4 x %4; refused")
                                .arg(what, QString::number(width), QString::number(height),
                                    QString::number(CameraLoop::maxFrameSide));
    return false;
}

// The size an opened source tells, checked before any frame is read.
bool sourceSizeAllowed(cv::VideoCapture &camera, const QString &source, int index)
{
    return frameSizeAllowed(
        camera.get(cv::CAP_PROP_FRAME_WIDTH), camera.get(cv::CAP_PROP_FRAME_HEIGHT), describe(source, index));
}

Clock::duration framePeriod(cv::VideoCapture &camera)
{
    double fps = camera.get(cv::CAP_PROP_FPS);
    if (!(fps >= 1.0 && fps <= 240.0))
        fps = fallbackFramesPerSecond;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
}

} // namespace

// One loop's state. The loop holds it as long as it runs, so one that outlives
// its CameraLoop still finds it.
struct CameraLoop::Run
{
    CameraLoop::Reports reports;
    std::atomic<bool> stopRequested {false};

    std::mutex mutex;
    std::condition_variable changed;
    cv::Mat latestFrame;
    quint64 frameSequence = 0;
    bool active = true;

    void stop()
    {
        {
            std::lock_guard<std::mutex> locker(mutex);
            stopRequested = true;
        }
        changed.notify_all();
    }

    void pauseUntil(Clock::time_point until)
    {
        std::unique_lock<std::mutex> locker(mutex);
        changed.wait_until(locker, until, [this] { return bool(stopRequested); });
    }

    void publish(cv::Mat &frame)
    {
        {
            std::lock_guard<std::mutex> locker(mutex);
            // The loop reads the next frame into the buffer it gets back.
            std::swap(frame, latestFrame);
            ++frameSequence;
        }
        changed.notify_all();
    }
};

CameraLoop::CameraLoop()
    : thread("Camera: the loop", &liveLoopCount)
{
}

CameraLoop::~CameraLoop()
{
    requestStop();
    finish(ExitDeadline::deadline());
}

int CameraLoop::liveLoops()
{
    return liveLoopCount;
}

void CameraLoop::start(const QString &source, int index, Reports reports)
{
    auto next = std::make_shared<Run>();
    next->reports = std::move(reports);
    {
        std::lock_guard<std::mutex> locker(mutex);
        run = next;
    }
    thread.start([next, source, index] { loop(next, source, index); });
}

void CameraLoop::requestStop()
{
    std::lock_guard<std::mutex> locker(mutex);
    if (run)
        run->stop();
}

bool CameraLoop::finish(QDeadlineTimer deadline)
{
    return thread.finish(deadline);
}

bool CameraLoop::waitForFrame(cv::Mat *frame, quint64 *sequence, const std::function<bool()> &cancelled)
{
    std::shared_ptr<Run> current;
    {
        std::lock_guard<std::mutex> locker(mutex);
        current = run;
    }
    return waitForFrame(current, frame, sequence, cancelled);
}

CameraLoop::FrameWait CameraLoop::frames()
{
    std::shared_ptr<Run> current;
    {
        std::lock_guard<std::mutex> locker(mutex);
        current = run;
    }
    return [current](cv::Mat *frame, quint64 *sequence, const std::function<bool()> &cancelled) {
        return waitForFrame(current, frame, sequence, cancelled);
    };
}

bool CameraLoop::waitForFrame(const std::shared_ptr<Run> &current, cv::Mat *frame, quint64 *sequence,
    const std::function<bool()> &cancelled)
{
    if (!current)
        return false;
    std::unique_lock<std::mutex> locker(current->mutex);
    const auto over = [&] { return !current->active || current->stopRequested; };
    const auto newer = [&] { return current->frameSequence > *sequence && !current->latestFrame.empty(); };
    while (!over() && !newer()) {
        if (cancelled && cancelled())
            return false;
        current->changed.wait_for(locker, cancelCheckInterval);
    }
    if (over() || (cancelled && cancelled()))
        return false;
    current->latestFrame.copyTo(*frame);
    *sequence = current->frameSequence;
    return true;
}

// Opens the camera and plays it until stopped; true when it failed (could not
// be opened, was lost, or its frames are too large).
bool CameraLoop::play(Run &run, const QString &source, int index)
{
    cv::VideoCapture camera;
    if (!openCamera(camera, source, index)) {
        qWarning() << "Camera:" << describe(source, index) << "could not be opened";
        return true;
    }
    if (!sourceSizeAllowed(camera, source, index))
        return true;
    bool failed = false;
    run.reports.opened();

    // A file or stream plays at its own frame rate, as a camera would
    // deliver it, and from the start again at its end.
    const bool fromFile = !source.isEmpty();
    const Clock::duration period = fromFile ? framePeriod(camera) : Clock::duration::zero();
    Clock::time_point nextFrameAt = Clock::now();
    bool framesEmpty = false;
    Clock::time_point emptySince;
    PreviewPipeline pipeline(PreviewPipeline::guidePath());
    cv::Mat frame;

    while (!run.stopRequested) {
        readFrame(camera, frame);
        // A read that blocked past a stop brings nothing more to show.
        if (run.stopRequested)
            break;
        if (frame.empty() && fromFile) {
            camera.release();
            if (!openCamera(camera, source, index) || !sourceSizeAllowed(camera, source, index)) {
                // The file or the pictures are gone, or were replaced.
                qWarning() << "Camera:" << source << "could not be opened again; the preview ends";
                failed = true;
                break;
            }
            readFrame(camera, frame);
        }
        // Before the pipeline, which would take several times its size.
        if (!frame.empty() && !frameSizeAllowed(frame.cols, frame.rows, describe(source, index))) {
            failed = true;
            break;
        }
        if (frame.empty()) {
            const Clock::time_point now = Clock::now();
            if (!framesEmpty) {
                framesEmpty = true;
                emptySince = now;
            } else if (now - emptySince >= emptyFramesLimit) {
                qWarning() << "Camera: no picture for two seconds; the preview ends";
                failed = true;
                break;
            }
            run.pauseUntil(now + emptyFrameRetry);
            continue;
        }
        framesEmpty = false;

        run.reports.picture(pipeline.process(frame, run.reports.shownSize ? run.reports.shownSize() : QSize(),
            run.reports.guideLit && run.reports.guideLit()));
        run.publish(frame);

        if (fromFile) {
            nextFrameAt = std::max(nextFrameAt + period, Clock::now() - period);
            run.pauseUntil(nextFrameAt);
        } else {
            std::this_thread::sleep_for(cameraFramePause);
        }
    }
    camera.release();
    return failed;
}

void CameraLoop::loop(std::shared_ptr<Run> run, QString source, int index)
{
    bool failed = true;
    try {
        failed = play(*run, source, index);
    } catch (const std::exception &error) {
        qWarning() << "Camera: the preview ended on an error:" << error.what();
    } catch (...) {
        qWarning() << "Camera: the preview ended on an unknown error";
    }

    {
        std::lock_guard<std::mutex> locker(run->mutex);
        run->active = false;
        run->latestFrame.release();
    }
    run->changed.notify_all();
    run->reports.ended(failed && !run->stopRequested);
    run->reports = Reports();
}
