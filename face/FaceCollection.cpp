#include "face/FaceCollection.h"

#include "cloud/http/HttpClient.h"
#include "config/Settings.h"
#include "face/FaceCheck.h"
#include "face/PreviewPipeline.h"
#include "shell/base/ExitDeadline.h"
#include "shell/base/ImageBase64.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QScopeGuard>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <vector>

namespace {

constexpr int attemptLimit = 30;
// Service faults in a row that pause the collection: the clerk starts it again
// once the service is back, rather than watching attempts that cannot succeed.
constexpr int faultLimit = 3;
constexpr int showFileCount = 5;
constexpr int acceptedJpegQuality = 60;

const char *const tooManyAttemptsText = "采集失败次数过多,请重新开始采集";
const char *const acceptedNotSavedText = "采集失败,请重新采集";
const char *const pausedText = "人脸服务暂不可用,采集已暂停,请稍后重新开始采集";

std::atomic<int> liveCollectionCount {0};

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

struct FaceCollection::Run
{
    const FaceApiHelper *faceApi = nullptr;
    FrameSource frames;
    FaceCollection::Reports reports;

    std::mutex mutex;
    std::condition_variable changed;
    // Written under the mutex, so that an accepted photo is reported before a
    // stop or not at all; atomic for the face API's transfers, which poll it.
    std::atomic<bool> stopRequested {false};
    HttpClient *http = nullptr; // the running attempt's, on the collection's thread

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
            if (http)
                http->abort();
        }
        changed.notify_all();
    }

    void setClient(HttpClient *client)
    {
        std::lock_guard<std::mutex> locker(mutex);
        http = client;
        if (client && stopRequested)
            client->abort();
    }

    // The photo counts as accepted unless a stop came first.
    bool claimAcceptance()
    {
        std::lock_guard<std::mutex> locker(mutex);
        return !stopRequested;
    }
};

FaceCollection::FaceCollection(const FaceApiHelper &services)
    : faceApi(services)
    , thread("Face collection: the attempt", &liveCollectionCount)
{
}

FaceCollection::~FaceCollection()
{
    requestStop();
    finish(ExitDeadline::deadline());
}

QString FaceCollection::showPhotoPath(const QString &workingDirectory, int number)
{
    // One arg() for both: a second would replace a "%2" that the folder's name brings.
    return QStringLiteral("%1/gatherPhoto/show_%2.jpg").arg(workingDirectory, QString::number(number));
}

int FaceCollection::liveCollections()
{
    return liveCollectionCount;
}

void FaceCollection::start(FrameSource frames, Reports reports)
{
    auto next = std::make_shared<Run>();
    next->faceApi = &faceApi;
    next->frames = std::move(frames);
    next->reports = std::move(reports);
    {
        std::lock_guard<std::mutex> locker(mutex);
        run = next;
    }
    thread.start([next] { loop(next); });
}

void FaceCollection::requestStop()
{
    std::lock_guard<std::mutex> locker(mutex);
    if (run)
        run->stop();
}

bool FaceCollection::finish(QDeadlineTimer deadline)
{
    return thread.finish(deadline);
}

void FaceCollection::loop(std::shared_ptr<Run> run)
{
    Outcome outcome = Outcome::Stopped;
    MsgResult finalVerdict;
    QString keptAt;
    QByteArray acceptedJpeg;
    try {
        const QString workingDirectory = QDir::currentPath();
        const QString acceptedPath = workingDirectory + QStringLiteral("/facePhoto/faceImage_upload.jpg");
        const std::vector<int> acceptedParameters {cv::IMWRITE_JPEG_QUALITY, acceptedJpegQuality};
        int fileNumber = 1;
        int attempts = 0;
        int faultsInRow = 0;
        quint64 frameSequence = 0;
        // The services are called from this thread, through a client of its own.
        HttpClient http;
        run->setClient(&http);
        // Forgotten before the client goes, also when an error unwinds this.
        const auto forgetClient = qScopeGuard([&run] { run->setClient(nullptr); });
        const auto cancelled = [&run] { return run->stopping(); };

        FaceCheck::Reports checkReports;
        checkReports.judged = run->reports.judged;
        checkReports.refused = run->reports.refused;
        checkReports.progress = run->reports.progress;

        while (!run->stopping()) {
            cv::Mat frame;
            if (!run->frames(&frame, &frameSequence, cancelled)) {
                if (!run->stopping())
                    outcome = Outcome::PreviewEnded;
                break;
            }
            writeImage(showPhotoPath(workingDirectory, fileNumber), frame, {});
            const QImage picture = PreviewPipeline::toQImage(frame);
            run->reports.shot(fileNumber,
                picture.scaled(thumbnailSide, thumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation));

            MsgResult verdict;
            // Without a check, photos are only taken and shown.
            FaceCheck::Outcome result = FaceCheck::Outcome::Refused;
            // Encoded once: the services judge these bytes, and an accepted
            // photo goes to the page as they are.
            QByteArray jpeg;
            if (const std::unique_ptr<FaceCheck> check
                = FaceCheck::forVerifyType(Settings::verifyType.get(), *run->faceApi, &run->stopRequested)) {
                jpeg = tolvane::imageToJpeg(picture);
                result = check->check(QString::fromLatin1(jpeg.toBase64()), http, checkReports, &verdict);
            }
            if (run->stopping())
                break;

            if (result == FaceCheck::Outcome::Passed) {
                if (writeImage(acceptedPath, frame, acceptedParameters)) {
                    if (run->claimAcceptance()) {
                        outcome = Outcome::Accepted;
                        finalVerdict = verdict;
                        keptAt = acceptedPath;
                        acceptedJpeg = jpeg;
                    }
                    break;
                }
                // Reporting success would hand the page a photo that is not there.
                verdict.message = QString::fromUtf8(acceptedNotSavedText);
                verdict.passed = false;
                run->reports.refused(verdict);
            }

            fileNumber = fileNumber % showFileCount + 1;
            if (result == FaceCheck::Outcome::Unavailable) {
                if (++faultsInRow >= faultLimit) {
                    finalVerdict.message = QString::fromUtf8(pausedText);
                    finalVerdict.passed = false;
                    outcome = Outcome::Paused;
                    break;
                }
            } else {
                faultsInRow = 0;
                if (++attempts >= attemptLimit) {
                    finalVerdict.message = QString::fromUtf8(tooManyAttemptsText);
                    finalVerdict.passed = false;
                    outcome = Outcome::GaveUp;
                    break;
                }
            }

            const int pauseSeconds = Settings::collectTimer.get();
            if (pauseSeconds > 0) {
                std::unique_lock<std::mutex> locker(run->mutex);
                run->changed.wait_for(
                    locker, std::chrono::seconds(pauseSeconds), [&run] { return bool(run->stopRequested); });
            }
        }
    } catch (const std::exception &error) {
        qWarning() << "Face collection: ended on an error:" << error.what();
        outcome = Outcome::Failed;
    } catch (...) {
        qWarning() << "Face collection: ended on an unknown error";
        outcome = Outcome::Failed;
    }
    // What the network classes released with deleteLater() waits on this
    // thread, which runs no event loop of its own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    run->reports.ended(outcome, finalVerdict, keptAt, acceptedJpeg);
    run->reports = Reports();
    run->frames = FrameSource();
}
