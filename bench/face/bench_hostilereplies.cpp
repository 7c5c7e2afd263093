// Peak memory of the program's face service clients and camera loop when a
// service or a camera turns hostile, each case in a fresh process of its own,
// beside the floor measured in the same run: the same process with ordinary
// services and a 640 x 480 clip.
//
// Every case makes one face API detection, one validation check and a preview
// of up to ten frames, as one attempt of a collection would; one part of it
// misbehaves:
//   a reply of 64 MiB          - cut off at the reply cap (1 MiB);
//   a token of 40 MB           - cut off at the reply cap as well;
//   a token just under 1 MiB   - within the reply cap, refused by the token
//                                cap (4 KiB) before it is sent anywhere;
//   a camera of 8000 x 8000    - refused by its size as it opens, before any
//                                frame is read.
// The services are local servers of this process; the measured processes are
// copies of this program started with "--attempt".
//
// The libcurl client (face API) keeps no more than the cap at any moment. The
// Qt client (validation service) reads in Qt's own network thread, which may
// take in more of a fast flood before the abort at the cap reaches it: the
// figure of its 64 MiB case shows how much, and varies from run to run.
#include "bench/face/PeakMemory.h"
#include "cloud/FaceApiHelper.h"
#include "cloud/http/HttpClient.h"
#include "config/Settings.h"
#include "face/CameraLoop.h"
#include "shell/base/ImageBase64.h"
#include "tests/testlib/LocalHttpServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <json/value.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

namespace {

const char *const attemptOption = "--attempt";
constexpr int previewFrames = 10;
constexpr int attemptTimeoutMs = 120000;
constexpr qint64 goalOverFloorKiB = 16 * 1024; // every hostile case within this of the floor

const QByteArray detectPath = "/rest/2.0/face/v3/detect";
const QByteArray tokenPath = "/oauth/2.0/token";
const QByteArray authPath = "/auth";
const QByteArray validPath = "/valid/detect";

void serveOrdinary(LocalHttpServer &services)
{
    services.setResponse(tokenPath, LocalHttpResponse::json(R"({"access_token": "face-token"})"));
    services.setResponse(detectPath,
        LocalHttpResponse::json(R"({"error_code": 0, "result": {"face_num": 1, "face_list": [{}]}})"));
    services.setResponse(authPath, LocalHttpResponse::json(R"({"success": true, "data": "valid-token"})"));
    services.setResponse(validPath, LocalHttpResponse::json(R"({"code": "OP_SUS-1000"})"));
}

bool writeClip(const QString &path, int width, int height, int frames)
{
    // Grey, so that writing the large clip costs this process less.
    cv::VideoWriter writer(QFile::encodeName(path).toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
        25.0, cv::Size(width, height), false);
    if (!writer.isOpened())
        return false;
    const cv::Mat frame(height, width, CV_8UC1, cv::Scalar(120));
    for (int i = 0; i < frames; ++i)
        writer.write(frame);
    writer.release();
    return QFile::exists(path);
}

// One attempt against the services at `base` with the camera `clip`; prints
// "<peak KiB> <detection> <validation> <frames shown> <camera failed>".
int attempt(const QString &base, const QString &clip)
{
    Settings::faceApiUrl.set(base);
    Settings::authUrl.set(base + QString::fromLatin1(authPath));
    Settings::validUrl.set(base + QString::fromLatin1(validPath));

    QImage picture(640, 480, QImage::Format_RGB888);
    picture.fill(QColor(200, 120, 60));
    const QString image = tolvane::imageToBase64(picture);

    FaceApiHelper helper;
    QString detectionFault;
    helper.detectFace(image.toStdString(), "BASE64", &detectionFault);
    HttpClient http;
    QString validationFault;
    helper.checkFaceValid(http, image, &validationFault);

    std::mutex mutex;
    std::condition_variable changed;
    int shown = 0;
    bool ended = false;
    bool failed = false;
    CameraLoop camera;
    CameraLoop::Reports reports;
    reports.opened = [] {};
    reports.picture = [&](const QImage &) {
        std::lock_guard<std::mutex> locker(mutex);
        ++shown;
        changed.notify_all();
    };
    reports.ended = [&](bool cameraFailed) {
        std::lock_guard<std::mutex> locker(mutex);
        ended = true;
        failed = cameraFailed;
        changed.notify_all();
    };
    camera.start(clip, 0, reports);
    {
        std::unique_lock<std::mutex> locker(mutex);
        changed.wait_for(locker, std::chrono::seconds(20), [&] { return ended || shown >= previewFrames; });
    }
    camera.requestStop();
    camera.finish(QDeadlineTimer(10000));

    std::printf("%lld %s %s %d %d\n", static_cast<long long>(peakMemoryKiB()),
        detectionFault.isNull() ? "answered" : "fault", validationFault.isNull() ? "answered" : "fault",
        shown, failed ? 1 : 0);
    return 0;
}

struct Case
{
    const char *name;
    std::function<void(LocalHttpServer &)> hostile; // null: the services are ordinary
    bool largeCamera;
};

struct Result
{
    qint64 peakKiB = -1;
    QString detail;
};

Result measure(const QString &program, const QString &base, const QString &clip)
{
    QProcess copy;
    copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    copy.start(program, {QString::fromLatin1(attemptOption), base, clip});
    Result result;
    if (!copy.waitForFinished(attemptTimeoutMs) || copy.exitCode() != 0) {
        copy.kill();
        copy.waitForFinished();
        result.detail = QStringLiteral("the attempt did not end");
        return result;
    }
    const QStringList fields = QString::fromLatin1(copy.readAllStandardOutput()).simplified().split(' ');
    if (fields.size() != 5) {
        result.detail = QStringLiteral("unreadable output");
        return result;
    }
    result.peakKiB = fields.at(0).toLongLong();
    result.detail
        = QStringLiteral("detection %1, validation %2, %3 frames shown%4")
              .arg(fields.at(1), fields.at(2), fields.at(3),
                  fields.at(4) == QLatin1String("1") ? QStringLiteral(", camera refused") : QString());
    return result;
}

// The local servers write on after a client has hung up on a flood; that is
// their business, not the figures'.
void quietServers(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("QIODevice::write")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

double mebibytes(qint64 kib)
{
    return double(kib) / 1024.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String(attemptOption))
        return attempt(arguments.at(2), arguments.at(3));

    qInstallMessageHandler(quietServers);
    QTemporaryDir dir;
    const QString smallClip = dir.filePath(QStringLiteral("small.avi"));
    const QString largeClip = dir.filePath(QStringLiteral("large.avi"));
    if (!dir.isValid() || !writeClip(smallClip, 640, 480, 25) || !writeClip(largeClip, 8000, 8000, 1)) {
        std::fprintf(stderr, "could not write the clips\n");
        return 1;
    }
    LocalHttpServer services;
    if (!services.listen()) {
        std::fprintf(stderr, "no local server\n");
        return 1;
    }
    const QString base = services.url(QString());

    const QByteArray bigToken(40 * 1000 * 1000, 't');
    const QByteArray nearlyMebibyteToken(1024 * 1024 - 100, 't');
    const std::vector<Case> cases {
        {"floor: ordinary services, 640 x 480 clip", nullptr, false},
        {"face API reply of 64 MiB",
            [](LocalHttpServer &s) { s.setResponse(detectPath, LocalHttpResponse::flood(64 << 20)); }, false},
        {"validation reply of 64 MiB",
            [](LocalHttpServer &s) { s.setResponse(validPath, LocalHttpResponse::flood(64 << 20)); }, false},
        {"face API token of 40 MB",
            [&](LocalHttpServer &s) {
                s.setResponse(tokenPath, LocalHttpResponse::json(R"({"access_token": ")" + bigToken + "\"}"));
            },
            false},
        {"validation token of 40 MB",
            [&](LocalHttpServer &s) {
                s.setResponse(
                    authPath, LocalHttpResponse::json(R"({"success": true, "data": ")" + bigToken + "\"}"));
            },
            false},
        {"face API token of 1 MiB - 100",
            [&](LocalHttpServer &s) {
                s.setResponse(tokenPath,
                    LocalHttpResponse::json(R"({"access_token": ")" + nearlyMebibyteToken + "\"}"));
            },
            false},
        {"validation token of 1 MiB - 100",
            [&](LocalHttpServer &s) {
                s.setResponse(authPath,
                    LocalHttpResponse::json(R"({"success": true, "data": ")" + nearlyMebibyteToken + "\"}"));
            },
            false},
        {"camera of 8000 x 8000", nullptr, true},
        {"floor again", nullptr, false},
    };

    std::printf("Peak memory of one attempt (detection, validation, up to %d preview frames), each in a\n"
                "process of its own; reply cap 1 MiB, token cap 4 KiB, frames at most 4096 x 4096\n\n",
        previewFrames);
    std::printf("  %-42s %10s %10s  %s\n", "", "peak MiB", "over floor", "what happened");
    qint64 floorKiB = -1;
    qint64 worstOverKiB = 0;
    bool complete = true;
    for (const Case &entry : cases) {
        serveOrdinary(services);
        if (entry.hostile)
            entry.hostile(services);
        const Result result
            = measure(app.applicationFilePath(), base, entry.largeCamera ? largeClip : smallClip);
        if (result.peakKiB < 0) {
            complete = false;
            std::printf("  %-42s %10s %10s  %s\n", entry.name, "-", "-", qPrintable(result.detail));
            continue;
        }
        const bool isFloor = !entry.hostile && !entry.largeCamera;
        if (isFloor)
            floorKiB = qMax(floorKiB, result.peakKiB);
        const qint64 overKiB = floorKiB < 0 ? 0 : result.peakKiB - floorKiB;
        if (!isFloor)
            worstOverKiB = qMax(worstOverKiB, overKiB);
        std::printf("  %-42s %10.1f %+10.1f  %s\n", entry.name, mebibytes(result.peakKiB),
            isFloor ? 0.0 : mebibytes(overKiB), qPrintable(result.detail));
    }
    std::printf("\nGoal: every hostile case within %.0f MiB of the floor: %s (worst %+.1f MiB)\n",
        mebibytes(goalOverFloorKiB), complete && worstOverKiB <= goalOverFloorKiB ? "met" : "NOT met",
        mebibytes(worstOverKiB));
    return complete ? 0 : 1;
}
