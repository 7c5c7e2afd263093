// The face services' calls for each accepted photo, and the time from the
// moment the face in front of the camera is right to the photo, with the local
// face check (localCheck=1) and, as the floor, without it (localCheck=0:
// an attempt every collectTimer seconds), in one run.
//
// The camera worker collects as the face page drives it: its camera plays a
// clip, the collection is asked for as the preview starts (the clerk clicks
// at once), and the photos are judged by the stand-in face services, a
// process of their own (tools/facestandin: the face API over HTTPS, the
// validation service over HTTP, as make run has them) that find and measure
// the face themselves; their log counts the calls. The clips: the demo clip
// (the face too small and too far up and left, then moving in), and clips of
// the demo portrait with a wrong face for a while, then the right one. The
// moment the face is right is where the wrong part ends, or, in the demo clip,
// the first frame from which on the services accept every frame.
//
// The floor of the time: one round trip of a right photo's detection and
// validation, as an attempt makes them, measured here alone and while the
// camera plays and the local check runs (the stand-in shares this machine's
// cores with them); the goal is the photo within that round trip plus
// localSteadyMs of the face being right. Each time is split at the accepted
// attempt's frame: the local part before it, the services' after. The
// settings are the defaults (collectTimer 1 s, localSteadyMs 300 ms); the
// landmark model is loaded before the first clip, as a clerk's first preview
// has loaded it by the time the face is right.
#include "cloud/http/TlsPolicy.h"
#include "config/Settings.h"
#include "face/FaceGuidance.h"
#include "face/FaceState.h"
#include "face/LocalCheckLoop.h"
#include "face/LocalFaceCheck.h"
#include "face/PreviewPipeline.h"
#include "face/QtCamerPreviewThread.h"
#include "shell/base/ImageBase64.h"
#include "tools/democlip/PortraitFrame.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double clipFramesPerSecond = 15; // the demo clip's
constexpr double wrongSeconds = 1.5;
constexpr double rightSeconds = 3.5;
constexpr int roundTrips = 4; // of each floor
constexpr auto checkRunningFor = std::chrono::milliseconds(500); // before a floor with the check
// The demo clip's frames judged by the services to find where the face turns right.
constexpr double demoScanFrom = 7.5;
constexpr double demoScanTo = 9.5;
constexpr double goalCallsPerPhoto = 1.2;

// A face placed by its box, as PortraitFrame places it.
struct Place
{
    double side, left, top;
};
// Inside the guide at the size the services accept, as the demo clip ends.
const Place rightPlace {200, 250, 205};

// A person in front of a camera is never still.
Place swayed(const Place &place, double seconds)
{
    return {place.side, place.left + 3 * std::sin(seconds * 2.1), place.top + 2 * std::sin(seconds * 1.3)};
}

struct Wrong
{
    const char *name;
    std::function<cv::Mat(const cv::Mat &portrait, double seconds)> frame;
};

cv::Mat placed(const cv::Mat &portrait, const Place &place)
{
    return PortraitFrame::compose(portrait, place.side, cv::Point2d(place.left, place.top));
}

const std::vector<Wrong> &wrongFaces()
{
    static const std::vector<Wrong> wrongs {
        {"too small",
            [](const cv::Mat &portrait, double s) {
                return placed(portrait, swayed({120, 260, 220}, s));
            }},
        {"off-centre",
            [](const cv::Mat &portrait, double s) {
                return placed(portrait, swayed({200, 60, 40}, s));
            }},
        {"turned 15 degrees",
            [](const cv::Mat &portrait, double s) {
                const Place place = swayed(rightPlace, s);
                cv::Mat frame = placed(portrait, place);
                const cv::Point2f centre(
                    float(place.left + place.side / 2), float(place.top + place.side / 2));
                cv::warpAffine(frame, frame, cv::getRotationMatrix2D(centre, 15, 1.0), frame.size(),
                    cv::INTER_LINEAR, cv::BORDER_REPLICATE);
                return frame;
            }},
        {"dark",
            [](const cv::Mat &portrait, double s) {
                cv::Mat frame;
                placed(portrait, swayed(rightPlace, s)).convertTo(frame, -1, 0.25, 0);
                return frame;
            }},
        {"blurred",
            [](const cv::Mat &portrait, double s) {
                cv::Mat frame;
                cv::GaussianBlur(placed(portrait, swayed(rightPlace, s)), frame, cv::Size(), 6);
                return frame;
            }},
    };
    return wrongs;
}

bool writeClip(const QString &path, const cv::Mat &portrait, const Wrong &wrong)
{
    cv::VideoWriter writer(QFile::encodeName(path).toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
        clipFramesPerSecond, cv::Size(640, 480));
    if (!writer.isOpened())
        return false;
    const int frames = int((wrongSeconds + rightSeconds) * clipFramesPerSecond);
    for (int i = 0; i < frames; ++i) {
        const double seconds = i / clipFramesPerSecond;
        writer.write(i < int(wrongSeconds * clipFramesPerSecond)
                ? wrong.frame(portrait, seconds)
                : placed(portrait, swayed(rightPlace, seconds)));
    }
    writer.release();
    return QFile::exists(path);
}

// The frame as a collection sends it.
QByteArray photoOf(const cv::Mat &frame)
{
    return tolvane::imageToJpeg(PreviewPipeline::toQImage(frame));
}

std::vector<cv::Mat> readClip(const QString &path)
{
    std::vector<cv::Mat> frames;
    cv::VideoCapture clip(QFile::encodeName(path).toStdString(), cv::CAP_OPENCV_MJPEG);
    cv::Mat frame;
    while (clip.read(frame))
        frames.push_back(frame.clone());
    return frames;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The stand-in face services, with their log of calls.
class Standin
{
public:
    bool start(const QString &folder)
    {
        authority = folder + QStringLiteral("/standin-ca.pem");
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(
            &process, &QProcess::readyReadStandardOutput, [this] { log += process.readAllStandardOutput(); });
        process.start(QStringLiteral(BENCH_FACESTANDIN),
            {QStringLiteral("--http-port"), QStringLiteral("0"), QStringLiteral("--https-port"),
                QStringLiteral("0"), QStringLiteral("--ca-out"), authority});
        const QRegularExpression listening(
            QStringLiteral("listening on http://127.0.0.1:(\\d+) and https://127.0.0.1:(\\d+)"));
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
            const QRegularExpressionMatch ports = listening.match(QString::fromUtf8(log));
            if (ports.hasMatch()) {
                httpBase = QStringLiteral("http://127.0.0.1:") + ports.captured(1);
                httpsBase = QStringLiteral("https://127.0.0.1:") + ports.captured(2);
                return true;
            }
            process.waitForReadyRead(100);
        }
        return false;
    }

    void stop()
    {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
    }

    // Reads the lines of the calls answered so far: until the log has been
    // quiet for a moment.
    void settle()
    {
        while (process.waitForReadyRead(100))
            log += process.readAllStandardOutput();
        log += process.readAllStandardOutput();
    }

    int logged() const { return log.size(); }

    // Calls of `path` logged since `from`.
    int calls(int from, const QByteArray &path) const { return int(log.mid(from).count(" " + path + " (")); }

    QProcess process;
    QByteArray log;
    QString authority, httpBase, httpsBase;
};

const QByteArray detectPath = "/rest/2.0/face/v3/detect";
const QByteArray validPath = "/valid/detect";

// What one collection showed, told by the worker's threads.
struct Watch
{
    std::mutex mutex;
    int rightFrame = 0; // the first right frame's number in the clip
    int pictures = 0;
    bool rightShown = false;
    Clock::time_point rightShownAt;
    int shots = 0;
    Clock::time_point lastShotAt;
    bool ended = false;
    CollectionEnd end = CollectionEnd::GaveUp;
    Clock::time_point endedAt;

    void reset(int firstRightFrame)
    {
        std::lock_guard<std::mutex> locker(mutex);
        rightFrame = firstRightFrame;
        pictures = shots = 0;
        rightShown = ended = false;
    }
};

struct Run
{
    bool photo = false;
    int detections = 0;
    int validations = 0;
    int attempts = 0;
    double rightToPhotoMs = 0;
    double rightToAttemptMs = 0; // to the accepted attempt's frame
    double attemptToPhotoMs = 0;
};

class Bench
{
public:
    Bench()
    {
        worker = new QtCamerPreviewThread;
        worker->moveToThread(&thread);
        // Direct: the moments are taken on the threads that see them.
        QObject::connect(
            worker, &QtCamerPreviewThread::showCamera, worker,
            [this](QImage) {
                // The camera loop shows every frame of a file, in turn.
                std::lock_guard<std::mutex> locker(watch.mutex);
                if (watch.pictures++ == watch.rightFrame) {
                    watch.rightShown = true;
                    watch.rightShownAt = Clock::now();
                }
            },
            Qt::DirectConnection);
        QObject::connect(
            worker, &QtCamerPreviewThread::collectionShot, worker,
            [this](quint64, int, QImage) {
                std::lock_guard<std::mutex> locker(watch.mutex);
                ++watch.shots;
                watch.lastShotAt = Clock::now();
            },
            Qt::DirectConnection);
        QObject::connect(
            worker, &QtCamerPreviewThread::collectionEnded, worker,
            [this](quint64, CollectionEnd end, MsgResult, QByteArray) {
                std::lock_guard<std::mutex> locker(watch.mutex);
                watch.ended = true;
                watch.end = end;
                watch.endedAt = Clock::now();
            },
            Qt::DirectConnection);
        thread.start();
    }

    ~Bench()
    {
        QObject::connect(worker, &QObject::destroyed, &thread, &QThread::quit, Qt::DirectConnection);
        worker->deleteLater();
        thread.wait();
    }

    // One round trip of detection and validation of `photo`, on this thread.
    bool roundTrip(const QByteArray &photo, double *ms, bool *passed)
    {
        const Clock::time_point start = Clock::now();
        const MsgResult verdict = worker->checkSample(photo);
        *ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        *passed = verdict.passed;
        return true;
    }

    // Round trips of `photo` while the camera plays `clip` and the local
    // check watches it, as an attempt's round trip runs beside them.
    std::vector<double> roundTripsWithCheck(const QString &clip, const QByteArray &photo, int count)
    {
        Settings::videoSource.set(clip);
        Settings::localCheck.set(1);
        QMetaObject::invokeMethod(worker, "run_thread_method", Qt::QueuedConnection);
        std::vector<double> trips;
        if (waitUntil(10000, [this] { return worker->snapshot().state == FaceState::Previewing; })) {
            const Clock::time_point until = Clock::now() + checkRunningFor;
            waitUntil(
                int(std::chrono::duration_cast<std::chrono::milliseconds>(checkRunningFor).count()) + 100,
                [until] { return Clock::now() >= until; });
            for (int i = 0; i < count; ++i) {
                double ms = 0;
                bool passed = false;
                roundTrip(photo, &ms, &passed);
                if (passed)
                    trips.push_back(ms);
            }
        }
        QMetaObject::invokeMethod(worker, "stop", Qt::QueuedConnection);
        waitUntil(20000, [this] {
            const QtCamerPreviewThread::Snapshot now = worker->snapshot();
            return !now.cameraRunning && now.settled;
        });
        return trips;
    }

    // Collects from `clip` until a photo is accepted or the time is up; the
    // face is right from frame `rightFrame` of the clip on.
    Run collect(Standin &standin, const QString &clip, bool localCheck, int rightFrame, int timeoutMs)
    {
        Settings::videoSource.set(clip);
        Settings::localCheck.set(localCheck ? 1 : 0);
        watch.reset(rightFrame);
        const int logFrom = standin.logged();
        QMetaObject::invokeMethod(worker, "run_thread_method", Qt::QueuedConnection);
        QMetaObject::invokeMethod(worker, "beginCollect", Qt::QueuedConnection);
        waitUntil(timeoutMs, [this] {
            std::lock_guard<std::mutex> locker(watch.mutex);
            return watch.ended;
        });
        QMetaObject::invokeMethod(worker, "slot_stop_coll", Qt::QueuedConnection);
        waitUntil(20000, [this] {
            const QtCamerPreviewThread::Snapshot now = worker->snapshot();
            return !now.cameraRunning && !now.collectionRunning && now.settled;
        });
        standin.settle();

        Run run;
        std::lock_guard<std::mutex> locker(watch.mutex);
        run.photo = watch.ended && watch.end == CollectionEnd::Accepted && watch.rightShown;
        run.detections = standin.calls(logFrom, detectPath);
        run.validations = standin.calls(logFrom, validPath);
        run.attempts = watch.shots;
        if (run.photo) {
            const auto ms = [](Clock::duration span) {
                return std::chrono::duration<double, std::milli>(span).count();
            };
            run.rightToPhotoMs = ms(watch.endedAt - watch.rightShownAt);
            run.rightToAttemptMs = ms(watch.lastShotAt - watch.rightShownAt);
            run.attemptToPhotoMs = ms(watch.endedAt - watch.lastShotAt);
        }
        return run;
    }

private:
    // Runs the event loop (the stand-in's log is read there) until `done`.
    static bool waitUntil(int timeoutMs, const std::function<bool()> &done)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.elapsed() > timeoutMs)
                return false;
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    QThread thread;
    QtCamerPreviewThread *worker = nullptr;
    Watch watch;
};

// The program's informational lines are not figures.
void warningsOnly(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

struct Clip
{
    QString name;
    QString path;
    int rightFrame = 0; // the first right frame
    bool made = false; // ours: right from rightFrame on by construction
    QString localSays; // the local check's instruction on the wrong face
    Run runs[2]; // localCheck 1, 0
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(warningsOnly);
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path()) || !QDir().mkpath(QStringLiteral("gatherPhoto"))
        || !QDir().mkpath(QStringLiteral("facePhoto"))
        || !QFile::copy(QStringLiteral(BENCH_FACE_GUIDE), QStringLiteral("face.png"))) {
        std::fprintf(stderr, "no temporary folder to work in\n");
        return 1;
    }
    Settings::setSettingsFilePath(folder.filePath(QStringLiteral("Setup.ini")));
    Settings::loadSettings();
    const cv::Mat portrait = cv::imread(TOLVANE_PORTRAIT, cv::IMREAD_COLOR);
    if (portrait.empty()) {
        std::fprintf(
            stderr, "the demo portrait %s is missing: run scripts/fetch-portrait.sh\n", TOLVANE_PORTRAIT);
        return 1;
    }
    const std::shared_ptr<const LocalFaceCheck> localCheck = LocalCheckLoop::sharedCheck();
    if (!localCheck) {
        std::fprintf(stderr, "the landmark model cannot be read\n");
        return 1;
    }

    Standin standin;
    if (!standin.start(folder.path())) {
        std::fprintf(stderr, "the stand-in face services did not start\n");
        return 1;
    }
    TlsPolicy::set(true, standin.authority);
    Settings::faceApiUrl.set(standin.httpsBase);
    Settings::authUrl.set(standin.httpBase + QStringLiteral("/auth"));
    Settings::validUrl.set(standin.httpBase + QString::fromLatin1(validPath));

    int status = 0;
    {
        Bench bench;
        std::vector<Clip> clips;
        clips.push_back(
            {QStringLiteral("demo clip"), QStringLiteral(TOLVANE_DEMO_CLIP), 0, false, QString(), {}});
        for (const Wrong &wrong : wrongFaces()) {
            Clip clip {QString::fromLatin1(wrong.name),
                folder.filePath(QString::fromLatin1(wrong.name).replace(QLatin1Char(' '), QLatin1Char('_'))
                    + QStringLiteral(".avi")),
                int(wrongSeconds * clipFramesPerSecond), true, QString(), {}};
            if (!writeClip(clip.path, portrait, wrong)) {
                std::fprintf(stderr, "could not write the clip %s\n", qPrintable(clip.path));
                return 1;
            }
            clips.push_back(clip);
        }

        // The floors: round trips of a right photo (the first also fetches
        // the token), and the same while the camera and the check run.
        std::vector<double> trips;
        bool passed = false;
        const QByteArray rightPhoto = photoOf(placed(portrait, rightPlace));
        for (int i = 0; i <= roundTrips; ++i) {
            double ms = 0;
            bench.roundTrip(rightPhoto, &ms, &passed);
            if (!passed) {
                std::fprintf(stderr, "the stand-in face services refuse the right face\n");
                return 1;
            }
            if (i > 0)
                trips.push_back(ms);
        }
        const double roundTripMs = median(trips);
        const std::vector<double> tripsWithCheck
            = bench.roundTripsWithCheck(clips.back().path, rightPhoto, roundTrips);
        if (tripsWithCheck.empty()) {
            std::fprintf(stderr, "no round trip while the camera and the local check ran\n");
            return 1;
        }
        const double roundTripWithCheckMs = median(tripsWithCheck);

        // Where each clip's face turns right for the services, and what the
        // local check says of its wrong face.
        for (Clip &clip : clips) {
            const std::vector<cv::Mat> frames = readClip(clip.path);
            if (frames.empty()) {
                std::fprintf(stderr, "the clip %s cannot be read\n", qPrintable(clip.path));
                return 1;
            }
            if (!clip.made) {
                // Every third frame of the span, then back frame by frame
                // from the first of those from which on all pass.
                const auto accepted = [&](int i) {
                    double ms = 0;
                    bench.roundTrip(photoOf(frames[size_t(i)]), &ms, &passed);
                    return passed;
                };
                const int first = int(demoScanFrom * clipFramesPerSecond);
                const int last = std::min(int(frames.size()) - 1, int(demoScanTo * clipFramesPerSecond));
                int rightFrom = -1;
                for (int i = first; i <= last; i += 3) {
                    if (!accepted(i))
                        rightFrom = -1;
                    else if (rightFrom < 0)
                        rightFrom = i;
                }
                if (rightFrom < 0) {
                    std::fprintf(stderr, "the services accept no frame of the demo clip's end\n");
                    return 1;
                }
                for (int back = 1; back < 3 && rightFrom > first && accepted(rightFrom - 1); ++back)
                    --rightFrom;
                clip.rightFrame = rightFrom;
            } else {
                // The wrong face must be one the services refuse.
                double ms = 0;
                bench.roundTrip(photoOf(frames.front()), &ms, &passed);
                if (passed) {
                    std::fprintf(stderr, "the services accept the wrong face of %s\n", qPrintable(clip.name));
                    return 1;
                }
            }
            clip.localSays
                = QString::fromLatin1(tolvane::guidanceName(localCheck->judge(frames.front()).guidance));
        }

        // The lines of the calls above are no clip's.
        standin.settle();
        for (Clip &clip : clips) {
            const int timeoutMs = int((clip.rightFrame / clipFramesPerSecond + rightSeconds + 6) * 1000);
            clip.runs[0] = bench.collect(standin, clip.path, true, clip.rightFrame, timeoutMs);
            clip.runs[1] = bench.collect(standin, clip.path, false, clip.rightFrame, timeoutMs);
        }

        const double steadyMs = Settings::localSteadyMs.get();
        const double floorMs = roundTripWithCheckMs + steadyMs;
        std::printf(
            "Face service calls per accepted photo, and the time from the face being right to the photo;\n"
            "the camera worker with the stand-in face services (a process: detection over HTTPS,\n"
            "validation over HTTP), the collection asked for as the clip starts; collectTimer %d s,\n"
            "localSteadyMs %.0f ms\n",
            Settings::collectTimer.get(), steadyMs);
        std::printf(
            "floor: one detection and validation of a right photo, median of %d: %.0f ms alone, %.0f ms\n"
            "while the camera plays and the local check runs; with the steady time: %.0f ms\n",
            roundTrips, roundTripMs, roundTripWithCheckMs, floorMs);
        std::printf(
            "on: localCheck=1; off: localCheck=0, an attempt every collectTimer seconds; times in ms from\n"
            "the first right frame shown to the accepted attempt, from there to its verdict, and in all\n");
        std::printf("  %-30s %-3s %8s %9s %10s %5s %10s %10s %10s %6s\n", "clip: wrong face (right from)", "",
            "attempts", "detection", "validation", "photo", "to attempt", "to verdict", "to photo", "/floor");
        int photos[2] = {0, 0}, detections[2] = {0, 0}, validations[2] = {0, 0};
        std::vector<double> times[2], toAttempt[2], toVerdict[2];
        int withinFloor = 0, withinIdleFloor = 0;
        for (const Clip &clip : clips) {
            std::printf("  %s: %s (%.1f s)\n", qPrintable(clip.name), qPrintable(clip.localSays),
                clip.rightFrame / clipFramesPerSecond);
            for (int mode = 0; mode < 2; ++mode) {
                const Run &run = clip.runs[mode];
                photos[mode] += run.photo ? 1 : 0;
                detections[mode] += run.detections;
                validations[mode] += run.validations;
                if (run.photo) {
                    times[mode].push_back(run.rightToPhotoMs);
                    toAttempt[mode].push_back(run.rightToAttemptMs);
                    toVerdict[mode].push_back(run.attemptToPhotoMs);
                }
                if (mode == 0 && run.photo && run.rightToPhotoMs <= floorMs)
                    ++withinFloor;
                if (mode == 0 && run.photo && run.rightToPhotoMs <= roundTripMs + steadyMs)
                    ++withinIdleFloor;
                if (run.photo) {
                    std::printf("  %-30s %-3s %8d %9d %10d %5s %10.0f %10.0f %10.0f %5.2fx\n", "",
                        mode == 0 ? "on" : "off", run.attempts, run.detections, run.validations, "yes",
                        run.rightToAttemptMs, run.attemptToPhotoMs, run.rightToPhotoMs,
                        run.rightToPhotoMs / floorMs);
                } else {
                    std::printf("  %-30s %-3s %8d %9d %10d %5s %10s %10s %10s %6s\n", "",
                        mode == 0 ? "on" : "off", run.attempts, run.detections, run.validations, "NO", "-",
                        "-", "-", "-");
                }
            }
        }
        std::printf("\n  %-4s %7s %14s %14s %12s %12s %12s\n", "", "photos", "detections", "validations",
            "to attempt", "to verdict", "to photo");
        std::printf("  %-4s %7s %14s %14s %12s %12s %12s\n", "", "", "per photo", "per photo", "median ms",
            "median ms", "median ms");
        for (int mode = 0; mode < 2; ++mode) {
            std::printf("  %-4s %3d/%-3zu %14.2f %14.2f %12.0f %12.0f %12.0f\n", mode == 0 ? "on" : "off",
                photos[mode], clips.size(), photos[mode] ? double(detections[mode]) / photos[mode] : 0,
                photos[mode] ? double(validations[mode]) / photos[mode] : 0, median(toAttempt[mode]),
                median(toVerdict[mode]), median(times[mode]));
        }
        std::printf("  the local check's own part, right frame to attempt: %.0f ms over the steady time\n",
            median(toAttempt[0]) - steadyMs);

        const double onPerPhoto = photos[0] ? double(detections[0]) / photos[0] : 0;
        std::printf("\nGoal: with the local check, at most %.1f detections per accepted photo: %s (%.2f)\n",
            goalCallsPerPhoto,
            photos[0] == int(clips.size()) && onPerPhoto <= goalCallsPerPhoto ? "met" : "NOT met",
            onPerPhoto);
        std::printf(
            "Goal: with the local check, the photo within one round trip plus the steady time of the face\n"
            "being right: %s against the round trip beside the check (%.0f ms: %d of %zu clips), %s\n"
            "against the round trip alone (%.0f ms: %d of %zu); median %.0f ms\n",
            withinFloor == int(clips.size()) ? "met" : "NOT met", floorMs, withinFloor, clips.size(),
            withinIdleFloor == int(clips.size()) ? "met" : "NOT met", roundTripMs + steadyMs, withinIdleFloor,
            clips.size(), median(times[0]));
        if (photos[0] + photos[1] == 0)
            status = 1;
    }
    standin.stop();
    return status;
}
