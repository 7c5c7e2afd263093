#ifndef TOLVANE_TEST_FACEFIXTURE_H
#define TOLVANE_TEST_FACEFIXTURE_H

#include "shell/base/CheckResult.h"
#include "shell/base/MsgResult.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

class LocalHttpServer;
class QtCamerPreviewThread;

// A camera for the tests: a Motion-JPEG video file of `frames` frames of one
// colour, written with OpenCV's own video writer.
bool writeTestVideo(const QString &path, const QColor &colour, int frames = 25,
    const QSize &size = QSize(640, 480), double framesPerSecond = 25.0);

// A face guide of one colour, 640 x 480, as "face.png" would be.
bool writeOverlay(const QString &path, const QColor &colour, const QSize &size = QSize(640, 480));

// A face guide as "face.png" is: 600 x 800, black with a lit ellipse in its
// middle that spans two thirds of its width and 70 % of its height.
bool writeFaceGuide(const QString &path);

// Whether `pixel` of a picture of a frame of `frame` under such a guide, as
// the preview shows it at any size, is the frame at 40 % (outside the
// ellipse) or at 140 % (inside); the video's JPEG coding may be a little off.
bool shownUnderFaceGuide(const QImage &picture, const QColor &frame, QString *whyNot);

// A face API detection reply of one face that passes the default thresholds.
QByteArray passingDetectionReply();

// Face API and validation service answers on `services` that accept every
// photo: a token, the passing detection, a validation token "valid-token" and
// the success code.
void serveAcceptingFaceServices(LocalHttpServer &services);

// Points the face API and the validation service settings at `services`.
void useFaceServices(const LocalHttpServer &services);

// Receives a camera worker's signals on the test's thread (queued, as the page
// receives them), so that spies on it are read and written by one thread.
class WorkerRelay : public QObject
{
    Q_OBJECT

public:
    explicit WorkerRelay(QtCamerPreviewThread *worker, QObject *parent = nullptr);

    QImage lastPicture;

signals:
    void showCamera(QImage image);
    void showCap(int type, int num);
    void check_msg(CheckResult result, QString path);
    void signal_check_msg(MsgResult result, QString path, int type);
    void signal_set_bar(int value);
};

#endif
