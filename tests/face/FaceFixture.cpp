/*
 * Builds the inputs and checks shared by the face collection tests. OpenCV writes a one-colour
 * Motion-JPEG video to act as the camera, plus flat or elliptical guide images. A pixel check
 * compares a preview picture with a frame colour shown under the guide. Canned accepting answers
 * are registered on a LocalHttpServer, and the settings are pointed at that server. WorkerRelay
 * re-emits a camera worker's signals on its own thread and keeps the last picture, so tests spy on
 * one object.
 */
#include "tests/face/FaceFixture.h"

#include "config/Settings.h"
#include "face/QtCamerPreviewThread.h"
#include "shell/base/SharedRecords.h"
#include "tests/testlib/LocalHttpServer.h"

#include <QFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {
cv::Scalar bgrOf(const QColor &colour)
{
    // A three-channel OpenCV matrix stores blue first, so the QColor channels are reordered;
    // QColor(200, 120, 60) becomes Scalar(60, 120, 200).
    return cv::Scalar(colour.blue(), colour.green(), colour.red());
}
} // namespace

bool writeTestVideo(
    const QString &path, const QColor &colour, int frames, const QSize &size, double framesPerSecond)
{
    // encodeName turns the path into the local 8-bit file name, so a folder name with spaces or
    // non-ASCII characters still opens.
    cv::VideoWriter writer(QFile::encodeName(path).toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
        framesPerSecond, cv::Size(size.width(), size.height()));
    if (!writer.isOpened())
        return false;
    // A single frame filled with the colour is written `frames` times; every frame is identical.
    const cv::Mat frame(size.height(), size.width(), CV_8UC3, bgrOf(colour));
    for (int i = 0; i < frames; ++i)
        writer.write(frame);
    // Releasing closes the file before the existence check; success is judged by the file being
    // there, since write() reports nothing.
    writer.release();
    return QFile::exists(path);
}

bool writeOverlay(const QString &path, const QColor &colour, const QSize &size)
{
    const cv::Mat overlay(size.height(), size.width(), CV_8UC3, bgrOf(colour));
    return cv::imwrite(QFile::encodeName(path).toStdString(), overlay);
}

bool writeFaceGuide(const QString &path)
{
    // 800 rows by 600 columns gives a 600 x 800 image. The ellipse is centred at (300, 400) with
    // half-axes 200 and 280, so it spans 400 of 600 pixels (two thirds) and 560 of 800 (70 %),
    // white inside and black outside.
    cv::Mat guide(800, 600, CV_8UC3, cv::Scalar::all(0));
    cv::ellipse(guide, cv::Point(300, 400), cv::Size(200, 280), 0, 0, 360, cv::Scalar::all(255), cv::FILLED);
    return cv::imwrite(QFile::encodeName(path).toStdString(), guide);
}

bool shownUnderFaceGuide(const QImage &picture, const QColor &frame, QString *whyNot)
{
    // Rounds and caps at 255; for a frame of (200, 120, 60), 140 % gives (255, 168, 84) and 40 %
    // gives (80, 48, 24).
    const auto scaled = [](int value, double factor) { return qMin(255, int(value * factor + 0.5)); };
    // Three levels either way absorb the JPEG coding of the video.
    const auto near = [](int a, int b) { return qAbs(a - b) <= 3; };
    // The probe points are fractions of the picture size, so any scale of the guide works. Against
    // the guide's ellipse, w / 10 lies left of its edge at one sixth of the width, and h / 5 lies
    // below its top at 15 % of the height.
    const int w = picture.width();
    const int h = picture.height();
    // Corners and a point beside the ellipse are dark; its middle and a point
    // near its top are lit.
    const struct
    {
        int x, y;
        double factor;
    } points[]
        = {{1, 1, 0.4}, {w - 2, h - 2, 0.4}, {w / 10, h / 2, 0.4}, {w / 2, h / 2, 1.4}, {w / 2, h / 5, 1.4}};
    // The colour comparison assumes RGB32; any other format fails here. `whyNot` must be non-null
    // and is written only on failure.
    if (picture.format() != QImage::Format_RGB32) {
        *whyNot = QStringLiteral("format %1").arg(int(picture.format()));
        return false;
    }
    for (const auto &point : points) {
        const QColor pixel = picture.pixelColor(point.x, point.y);
        // The first point whose channel is off by more than three ends the check, and its size,
        // colour, position, factor and frame colour go into `whyNot`.
        if (!near(pixel.red(), scaled(frame.red(), point.factor))
            || !near(pixel.green(), scaled(frame.green(), point.factor))
            || !near(pixel.blue(), scaled(frame.blue(), point.factor))) {
            *whyNot = QStringLiteral("%1 x %2: %3 at %4, %5, for %6 % of %7")
                          .arg(w)
                          .arg(h)
                          .arg(pixel.name())
                          .arg(point.x)
                          .arg(point.y)
                          .arg(point.factor * 100)
                          .arg(frame.name());
            return false;
        }
    }
    return true;
}

QByteArray passingDetectionReply()
{
    return QByteArrayLiteral(R"({"error_code": 0, "result": {"face_num": 1, "face_list": [{
    "location": {"left": 250, "top": 200, "width": 220, "height": 240, "rotation": 1},
    "quality": {"occlusion": {"left_eye": 0, "right_eye": 0, "nose": 0, "mouth": 0, "left_cheek": 0,
                              "right_cheek": 0, "chin": 0},
                "blur": 0.1, "illumination": 150, "completeness": 1},
    "glasses": {"type": "none", "probability": 0.99}}]}})");
}

void serveAcceptingFaceServices(LocalHttpServer &services)
{
    services.setResponse("/oauth/2.0/token", LocalHttpResponse::json(R"({"access_token": "face-token"})"));
    services.setResponse("/rest/2.0/face/v3/detect", LocalHttpResponse::json(passingDetectionReply()));
    services.setResponse("/auth", LocalHttpResponse::json(R"({"success": true, "data": "valid-token"})"));
    services.setResponse("/valid/detect", LocalHttpResponse::json(R"({"code": "OP_SUS-1000"})"));
}

void useFaceServices(const LocalHttpServer &services)
{
    // The face API setting gets the server's base URL, while the authentication and validation
    // settings get full endpoint URLs.
    Settings::faceApiUrl.set(services.url(QString()));
    Settings::authUrl.set(services.url(QStringLiteral("/auth")));
    Settings::validUrl.set(services.url(QStringLiteral("/valid/detect")));
}

WorkerRelay::WorkerRelay(QtCamerPreviewThread *worker, QObject *parent)
    : QObject(parent)
{
    // Types are registered before connecting, because queued connections across threads can only
    // carry registered types.
    tolvane::registerSharedRecords();
    qRegisterMetaType<CheckResult>();
    qRegisterMetaType<MsgResult>();
    // With `this` as context the slot runs on the relay's thread, so `lastPicture` is written
    // there even though the worker emits elsewhere.
    connect(worker, &QtCamerPreviewThread::showCamera, this, [this](QImage image) {
        lastPicture = image;
        emit showCamera(image);
    });
    connect(worker, &QtCamerPreviewThread::showCap, this, &WorkerRelay::showCap);
    // The worker's reference arguments are re-emitted by value, so each spy keeps its own copy.
    connect(worker, &QtCamerPreviewThread::check_msg, this,
        [this](CheckResult &result, QString path) { emit check_msg(result, path); });
    connect(worker, &QtCamerPreviewThread::signal_check_msg, this,
        [this](MsgResult &result, QString path, int type) { emit signal_check_msg(result, path, type); });
    connect(worker, &QtCamerPreviewThread::signal_set_bar, this, &WorkerRelay::signal_set_bar);
}
