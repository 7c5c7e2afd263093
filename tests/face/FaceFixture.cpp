#include "FaceFixture.h"

#include "LocalHttpServer.h"
#include "QtCamerPreviewThread.h"
#include "Settings.h"
#include "SharedRecords.h"

#include <QFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

namespace {
cv::Scalar bgrOf(const QColor &colour)
{
    return cv::Scalar(colour.blue(), colour.green(), colour.red());
}
} // namespace

bool writeTestVideo(
    const QString &path, const QColor &colour, int frames, const QSize &size, double framesPerSecond)
{
    cv::VideoWriter writer(QFile::encodeName(path).toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
        framesPerSecond, cv::Size(size.width(), size.height()));
    if (!writer.isOpened())
        return false;
    const cv::Mat frame(size.height(), size.width(), CV_8UC3, bgrOf(colour));
    for (int i = 0; i < frames; ++i)
        writer.write(frame);
    writer.release();
    return QFile::exists(path);
}

bool writeOverlay(const QString &path, const QColor &colour, const QSize &size)
{
    const cv::Mat overlay(size.height(), size.width(), CV_8UC3, bgrOf(colour));
    return cv::imwrite(QFile::encodeName(path).toStdString(), overlay);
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
    Settings::faceApiUrl.set(services.url(QString()));
    Settings::authUrl.set(services.url(QStringLiteral("/auth")));
    Settings::validUrl.set(services.url(QStringLiteral("/valid/detect")));
}

WorkerRelay::WorkerRelay(QtCamerPreviewThread *worker, QObject *parent)
    : QObject(parent)
{
    registerSharedRecords();
    qRegisterMetaType<CheckResult>();
    qRegisterMetaType<MsgResult>();
    connect(worker, &QtCamerPreviewThread::showCamera, this, [this](QImage image) {
        lastPicture = image;
        emit showCamera(image);
    });
    connect(worker, &QtCamerPreviewThread::showCap, this, &WorkerRelay::showCap);
    connect(worker, &QtCamerPreviewThread::check_msg, this,
        [this](CheckResult &result, QString path) { emit check_msg(result, path); });
    connect(worker, &QtCamerPreviewThread::signal_check_msg, this,
        [this](MsgResult &result, QString path, int type) { emit signal_check_msg(result, path, type); });
    connect(worker, &QtCamerPreviewThread::signal_set_bar, this, &WorkerRelay::signal_set_bar);
}
