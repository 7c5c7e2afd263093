#include "QtCamerPreviewThread.h"

#include "ExitDeadline.h"
#include "FaceApiHelper.h"
#include "FaceJudgement.h"
#include "HttpClient.h"
#include "ImageBase64.h"
#include "PreviewPipeline.h"
#include "Settings.h"
#include "SharedRecords.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <json/value.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

std::atomic<bool> previewRunning {false};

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

constexpr int attemptLimit = 30;
constexpr int showFileCount = 5;
constexpr int acceptedJpegQuality = 60;
constexpr int checkServerTimeoutMs = 5000;

const char *const tooManyAttemptsText = "采集失败次数过多,请重新开始采集";
const char *const checkServerFailedText = "验证失败";
const char *const acceptedNotSavedText = "采集失败,请重新采集";

bool openCamera(cv::VideoCapture &camera, const QString &source)
{
    try {
        if (source.isEmpty())
            return camera.open(videoIndex.get());
        return camera.open(QFile::encodeName(source).toStdString());
    } catch (const cv::Exception &error) {
        qWarning() << "Camera: opening" << (source.isEmpty() ? QString::number(videoIndex.get()) : source)
                   << "failed:" << error.what();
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

Clock::duration framePeriod(cv::VideoCapture &camera)
{
    double fps = camera.get(cv::CAP_PROP_FPS);
    if (!(fps >= 1.0 && fps <= 240.0))
        fps = fallbackFramesPerSecond;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
}

bool writeImage(const QString &path, const cv::Mat &image, const std::vector<int> &parameters)
{
    try {
        if (cv::imwrite(QFile::encodeName(path).toStdString(), image, parameters))
            return true;
    } catch (const cv::Exception &error) {
        qWarning() << "Face collection:" << error.what();
    }
    qWarning() << "Face collection: could not write" << path;
    return false;
}

} // namespace

// Everything the loops touch. A loop holds it as long as it runs, so one that
// outlives the worker (blocked in a camera read at the program's end) still
// finds it; the worker itself is reached only through `owner`, under its lock.
struct QtCamerPreviewThread::Shared
{
    std::atomic<bool> cameraOpened {false};
    std::atomic<bool> stopRequested {false};
    std::atomic<bool> collecting {false};
    std::atomic<bool> shuttingDown {false};

    FaceApiHelper faceApi;

    std::mutex ownerMutex;
    QtCamerPreviewThread *owner = nullptr;

    std::mutex stateMutex;
    std::condition_variable stateChanged;
    cv::Mat latestFrame;
    quint64 frameSequence = 0;
    bool previewActive = false;
    bool previewEnded = true;
    // Every stop counts here, so that a start knows whether a stop came after it
    // was asked for: the page asks from the GUI thread, the preview starts on the
    // worker's, possibly after the old loop ended.
    quint64 stopCount = 0;
    bool startPending = false;
    quint64 startTicket = 0;
    bool collectionEnded = true;
    HttpClient *collectionClient = nullptr; // the running collection's, on its thread

    // Emits a signal of the worker, unless it is gone.
    template<typename Emit> void toOwner(Emit emitSignal)
    {
        std::lock_guard<std::mutex> locker(ownerMutex);
        if (owner)
            emitSignal(owner);
    }

    bool stopping() const { return stopRequested || shuttingDown; }

    // Ends the preview (and with `endCollection` the collection) after its frame.
    void stopPreview(bool endCollection)
    {
        {
            std::lock_guard<std::mutex> locker(stateMutex);
            ++stopCount;
            if (endCollection)
                collecting = false;
            stopRequested = true;
            previewRunning = false;
        }
        stateChanged.notify_all();
    }

    // Sleeps until `until` unless the preview is stopped first.
    void pauseUntil(Clock::time_point until)
    {
        std::unique_lock<std::mutex> locker(stateMutex);
        stateChanged.wait_until(locker, until, [this] { return stopping(); });
    }

    void publish(cv::Mat &frame)
    {
        {
            std::lock_guard<std::mutex> locker(stateMutex);
            // The loop reads the next frame into the buffer it gets back.
            std::swap(frame, latestFrame);
            ++frameSequence;
        }
        stateChanged.notify_all();
    }

    bool waitForFrame(cv::Mat *frame, quint64 *sequence, bool whileCollecting)
    {
        std::unique_lock<std::mutex> locker(stateMutex);
        const auto ended = [&] { return !previewActive || shuttingDown || (whileCollecting && !collecting); };
        const auto newer = [&] { return frameSequence > *sequence && !latestFrame.empty(); };
        stateChanged.wait(locker, [&] { return ended() || newer(); });
        if (!newer() || ended())
            return false;
        latestFrame.copyTo(*frame);
        *sequence = frameSequence;
        return true;
    }

    void setCollectionClient(HttpClient *client)
    {
        std::lock_guard<std::mutex> locker(stateMutex);
        collectionClient = client;
        if (client && shuttingDown)
            client->abort();
    }
};

class QtCamerPreviewThread::Loops
{
public:
    static void preview(std::shared_ptr<Shared> d);
    static void collect(std::shared_ptr<Shared> d);

private:
    static bool checkWithFaceServices(Shared &d, HttpClient &http, const cv::Mat &frame, MsgResult &verdict);
    static bool checkWithCheckServer(Shared &d, HttpClient &http, const cv::Mat &frame, MsgResult &verdict);
};

void QtCamerPreviewThread::Loops::preview(std::shared_ptr<Shared> d)
{
    const QString source = videoSource.get();
    cv::VideoCapture camera;
    bool failed = !openCamera(camera, source);
    if (!failed) {
        d->toOwner([](QtCamerPreviewThread *w) { emit w->showCap(3, 0); });
        d->cameraOpened = true;

        // A file or stream plays at its own frame rate, as a camera would
        // deliver it, and from the start again at its end.
        const bool fromFile = !source.isEmpty();
        const Clock::duration period = fromFile ? framePeriod(camera) : Clock::duration::zero();
        Clock::time_point nextFrameAt = Clock::now();
        bool framesEmpty = false;
        Clock::time_point emptySince;
        PreviewPipeline pipeline(PreviewPipeline::guidePath());
        cv::Mat frame;

        while (!d->stopping()) {
            readFrame(camera, frame);
            if (frame.empty() && fromFile) {
                camera.release();
                if (openCamera(camera, source))
                    readFrame(camera, frame);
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
                d->pauseUntil(now + emptyFrameRetry);
                continue;
            }
            framesEmpty = false;

            const QImage picture = pipeline.process(frame);
            d->toOwner([&picture](QtCamerPreviewThread *w) { emit w->showCamera(picture); });
            d->publish(frame);

            if (fromFile) {
                nextFrameAt = std::max(nextFrameAt + period, Clock::now() - period);
                d->pauseUntil(nextFrameAt);
            } else {
                std::this_thread::sleep_for(cameraFramePause);
            }
        }
        camera.release();
    } else {
        qWarning() << "Camera:"
                   << (source.isEmpty() ? QStringLiteral("camera %1").arg(videoIndex.get()) : source)
                   << "could not be opened";
    }

    if (failed && !d->shuttingDown) {
        d->cameraOpened = false;
        d->toOwner([](QtCamerPreviewThread *w) { emit w->showCap(2, 0); });
        previewRunning = false;
    }
    {
        std::lock_guard<std::mutex> locker(d->stateMutex);
        d->previewActive = false;
        d->latestFrame.release();
        d->previewEnded = true;
    }
    d->stateChanged.notify_all();
}

bool QtCamerPreviewThread::Loops::checkWithFaceServices(
    Shared &d, HttpClient &http, const cv::Mat &frame, MsgResult &verdict)
{
    const QString image = imageToBase64(PreviewPipeline::toQImage(frame));
    CheckResult check = judgeDetectResult(d.faceApi.detectFace(image.toStdString(), "BASE64"));
    if (d.shuttingDown)
        qWarning() << "Face collection: the face API call was abandoned, the program is ending";
    if (!check.passed) {
        d.toOwner([&check](QtCamerPreviewThread *w) { emit w->check_msg(check, QString()); });
        return false;
    }
    d.toOwner([](QtCamerPreviewThread *w) { emit w->signal_set_bar(50); });
    verdict = d.faceApi.checkFaceValid(http, image);
    d.toOwner([](QtCamerPreviewThread *w) { emit w->signal_set_bar(90); });
    if (verdict.passed)
        return true;
    d.toOwner([&verdict](QtCamerPreviewThread *w) { emit w->signal_check_msg(verdict, QString(), 1); });
    return false;
}

bool QtCamerPreviewThread::Loops::checkWithCheckServer(
    Shared &d, HttpClient &http, const cv::Mat &frame, MsgResult &verdict)
{
    const QByteArray image = imageToBase64(PreviewPipeline::toQImage(frame)).toLatin1();
    const QByteArray body = QByteArrayLiteral("image=") + image.toPercentEncoding();
    QByteArray reply;
    // Only the reply counts: a failed request leaves it empty, which does not parse.
    http.post(checkUrl.get(), &body, &reply, checkServerTimeoutMs);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply, &error);
    if (error.error != QJsonParseError::NoError) {
        verdict.message = QString::fromUtf8(checkServerFailedText);
        verdict.passed = false;
    } else if (document.isObject()) {
        verdict = parseCheckInfo(document.object());
        if (verdict.passed)
            return true;
    } else {
        // Valid JSON of another kind says nothing about the photo.
        return false;
    }
    d.toOwner([&verdict](QtCamerPreviewThread *w) { emit w->signal_check_msg(verdict, QString(), 1); });
    return false;
}

void QtCamerPreviewThread::Loops::collect(std::shared_ptr<Shared> d)
{
    {
        const QString workingDirectory = QDir::currentPath();
        const QString acceptedPath = workingDirectory + QStringLiteral("/facePhoto/faceImage_upload.jpg");
        const std::vector<int> acceptedParameters {cv::IMWRITE_JPEG_QUALITY, acceptedJpegQuality};
        int fileNumber = 1;
        int attempts = 0;
        quint64 frameSequence = 0;
        // The services are called from this thread, through a client of its own.
        HttpClient http;
        d->setCollectionClient(&http);

        while (d->collecting) {
            cv::Mat frame;
            if (!d->waitForFrame(&frame, &frameSequence, true)) {
                // The preview ended (or was stopped) under the collection.
                d->collecting = false;
                break;
            }
            writeImage(showPhotoPath(workingDirectory, fileNumber), frame, {});
            d->toOwner([fileNumber](QtCamerPreviewThread *w) { emit w->showCap(1, fileNumber); });

            MsgResult verdict;
            bool accepted = false;
            switch (verifyType.get()) {
            case 1:
                accepted = Loops::checkWithFaceServices(*d, http, frame, verdict);
                break;
            case 2:
                accepted = Loops::checkWithCheckServer(*d, http, frame, verdict);
                break;
            default:
                break;
            }

            if (accepted) {
                if (writeImage(acceptedPath, frame, acceptedParameters)) {
                    d->toOwner([&verdict, &acceptedPath](QtCamerPreviewThread *w) {
                        emit w->signal_check_msg(verdict, acceptedPath, 1);
                    });
                    d->stopPreview(true);
                    break;
                }
                // Reporting success would hand the page a photo that is not there.
                verdict.message = QString::fromUtf8(acceptedNotSavedText);
                verdict.passed = false;
                d->toOwner(
                    [&verdict](QtCamerPreviewThread *w) { emit w->signal_check_msg(verdict, QString(), 1); });
            }

            fileNumber = fileNumber % showFileCount + 1;
            if (++attempts >= attemptLimit) {
                MsgResult givenUp;
                givenUp.message = QString::fromUtf8(tooManyAttemptsText);
                d->collecting = false;
                d->toOwner(
                    [&givenUp](QtCamerPreviewThread *w) { emit w->signal_check_msg(givenUp, QString(), 2); });
            }

            const int pauseSeconds = collectTimer.get();
            if (pauseSeconds > 0) {
                // A stop waits for the pause's end; only the program's end cuts it short.
                std::unique_lock<std::mutex> locker(d->stateMutex);
                d->stateChanged.wait_for(
                    locker, std::chrono::seconds(pauseSeconds), [&d] { return bool(d->shuttingDown); });
            }
            if (d->shuttingDown)
                d->collecting = false;
        }
        d->setCollectionClient(nullptr);
    }
    // What the network classes released with deleteLater() waits on this
    // thread, which runs no event loop of its own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    {
        std::lock_guard<std::mutex> locker(d->stateMutex);
        d->collectionEnded = true;
    }
    d->stateChanged.notify_all();
}

QtCamerPreviewThread::QtCamerPreviewThread()
    : d(std::make_shared<Shared>())
{
    registerSharedRecords();
    d->owner = this;
    // The face API's transfers end at once when the worker shuts down.
    d->faceApi.setAbortFlag(&d->shuttingDown);
}

QtCamerPreviewThread::~QtCamerPreviewThread()
{
    {
        std::lock_guard<std::mutex> locker(d->ownerMutex);
        d->owner = nullptr;
    }
    shutDown();

    const QDeadlineTimer deadline = ExitDeadline::deadline();
    {
        std::unique_lock<std::mutex> locker(d->stateMutex);
        d->stateChanged.wait_for(locker,
            std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())),
            [this] { return d->previewEnded && d->collectionEnded; });
    }
    const auto finish = [this](std::thread &thread, bool ended, const char *what) {
        if (!thread.joinable())
            return;
        if (ended) {
            thread.join();
        } else {
            qWarning() << "Camera worker:" << what << "did not end in time and is left to end by itself";
            thread.detach();
        }
    };
    std::unique_lock<std::mutex> locker(d->stateMutex);
    const bool previewEnded = d->previewEnded;
    const bool collectionEnded = d->collectionEnded;
    locker.unlock();
    finish(previewThread, previewEnded, "the preview");
    finish(collectThread, collectionEnded, "the collection");
}

bool QtCamerPreviewThread::isCameraOpened() const
{
    return d->cameraOpened;
}

bool QtCamerPreviewThread::isCollecting() const
{
    return d->collecting;
}

std::function<bool()> QtCamerPreviewThread::collectingProbe() const
{
    return [state = d] { return bool(state->collecting); };
}

bool QtCamerPreviewThread::isStopRequested() const
{
    return d->stopRequested;
}

void QtCamerPreviewThread::requestStop()
{
    d->stopPreview(true);
}

QString QtCamerPreviewThread::showPhotoPath(const QString &workingDirectory, int number)
{
    // One arg() for both: a second would replace a "%2" that the folder's name brings.
    return QStringLiteral("%1/gatherPhoto/show_%2.jpg").arg(workingDirectory, QString::number(number));
}

void QtCamerPreviewThread::requestStart()
{
    std::lock_guard<std::mutex> locker(d->stateMutex);
    d->startPending = true;
    d->startTicket = d->stopCount;
}

void QtCamerPreviewThread::shutDown()
{
    d->shuttingDown = true;
    requestStop();
    std::lock_guard<std::mutex> locker(d->stateMutex);
    if (d->collectionClient)
        d->collectionClient->abort();
}

bool QtCamerPreviewThread::waitForFrame(cv::Mat *frame, quint64 *sequence)
{
    return d->waitForFrame(frame, sequence, false);
}

Json::Value QtCamerPreviewThread::detectFaceFile(const QString &path)
{
    QImage image;
    image.load(path);
    return d->faceApi.detectFace(imageToBase64(image).toStdString(), "BASE64");
}

MsgResult QtCamerPreviewThread::checkFaceValid(const QString &image)
{
    return d->faceApi.checkFaceValid(image);
}

void QtCamerPreviewThread::run_thread_method()
{
    quint64 stopsBefore = 0;
    {
        std::lock_guard<std::mutex> locker(d->stateMutex);
        const bool stoppedSinceAsked = d->startPending && d->startTicket != d->stopCount;
        d->startPending = false;
        if (stoppedSinceAsked)
            return;
        stopsBefore = d->stopCount;
    }
    if (previewRunning || d->shuttingDown)
        return;
    // A stopped loop ends after its current frame; never two loops on one camera.
    if (previewThread.joinable())
        previewThread.join();
    {
        std::lock_guard<std::mutex> locker(d->stateMutex);
        // Stopped while the old loop ended: the window went to the tray meanwhile.
        if (d->stopCount != stopsBefore || d->shuttingDown)
            return;
        d->stopRequested = false;
        previewRunning = true;
        d->previewActive = true;
        d->previewEnded = false;
        d->latestFrame.release();
    }
    previewThread = std::thread(&Loops::preview, d);
}

void QtCamerPreviewThread::stop()
{
    requestStop();
}

QImage QtCamerPreviewThread::Mat2QImage(cv::Mat &image)
{
    return PreviewPipeline::toQImage(image);
}

void QtCamerPreviewThread::beginCollect()
{
    if (!d->cameraOpened || d->collecting || d->shuttingDown)
        return;
    // A stopped run ends after its attempt or pause.
    if (collectThread.joinable())
        collectThread.join();
    d->collecting = true;
    {
        std::lock_guard<std::mutex> locker(d->stateMutex);
        d->collectionEnded = false;
    }
    collectThread = std::thread(&Loops::collect, d);
}

void QtCamerPreviewThread::slot_stop_coll()
{
    d->stopPreview(true);
}
