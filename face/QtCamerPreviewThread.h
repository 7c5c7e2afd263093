#ifndef TOLVANE_QTCAMERPREVIEWTHREAD_H
#define TOLVANE_QTCAMERPREVIEWTHREAD_H

#include "CheckResult.h"
#include "MsgResult.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace cv {
class Mat;
}
namespace Json {
class Value;
}

// True from the start of a preview loop until something stops the preview or
// the camera fails; one preview loop at a time in the whole program.
extern std::atomic<bool> previewRunning;

// The owner of the camera: the live preview with the face guide, and the face
// collection that takes, judges and keeps photos while the preview runs.
//
// Created without a parent and moved to a QThread of its own, which only
// delivers the queued slot calls. The preview loop and the collection loop run
// on native threads of the worker's own. The stop slots only set flags and
// return; a loop notices them after its current frame or attempt. Only the
// preview loop reads the camera: it publishes every frame, and the collection
// takes its own copy of a newer one.
class QtCamerPreviewThread : public QObject
{
    Q_OBJECT

public:
    QtCamerPreviewThread();
    // Stops both loops and waits for them until the program's exit deadline;
    // a loop still blocked in a camera read is left to end by itself and then
    // touches nothing of this object.
    ~QtCamerPreviewThread() override;

    // Any thread: true once the camera opened; false after an open failed.
    bool isCameraOpened() const;
    bool isCollecting() const;
    // isCollecting() for another thread that may outlive the worker: it holds
    // the loops' state, not the worker.
    std::function<bool()> collectingProbe() const;
    bool isStopRequested() const;

    // Where attempt `number`'s frame is kept for the page's thumbnails.
    static QString showPhotoPath(const QString &workingDirectory, int number);

    // Any thread: what stop() does, without waiting for the worker's thread.
    void requestStop();
    // The thread that asks for a preview, just before its run_thread_method()
    // call is queued: a requestStop() after it then cancels that start.
    void requestStart();
    // Any thread: stops both loops for good and abandons the service calls
    // in progress. Destruction does it too; the program's end does it early,
    // together with its other parts.
    void shutDown();

    // Waits until the preview loop has published a frame newer than
    // `sequence` and copies it into `frame`, updating `sequence`. False,
    // without a frame, once the preview has ended or the worker is shutting
    // down; the collection's own wait also ends when the collection is stopped.
    bool waitForFrame(cv::Mat *frame, quint64 *sequence);

    // The face API's detection of the picture in a file (any thread).
    Json::Value detectFaceFile(const QString &path);
    // The face validation service's verdict on a Base64 JPEG, through the
    // HTTP client of the thread that made the worker.
    MsgResult checkFaceValid(const QString &image);

signals:
    void showCamera(QImage image);
    void showCap(int type, int num);
    void check_msg(CheckResult &result, QString path);
    void signal_check_msg(MsgResult &result, QString path, int type);
    void signal_set_bar(int value);

public slots:
    void run_thread_method();
    void stop();
    QImage Mat2QImage(cv::Mat &image);
    void beginCollect();
    void slot_stop_coll();

private:
    struct Shared;
    class Loops;
    std::shared_ptr<Shared> d;
    std::thread previewThread;
    std::thread collectThread;
};

#endif
