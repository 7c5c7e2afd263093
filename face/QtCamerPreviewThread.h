#ifndef TOLVANE_QTCAMERPREVIEWTHREAD_H
#define TOLVANE_QTCAMERPREVIEWTHREAD_H

#include "face/FaceGuidance.h"
#include "face/FaceState.h"
#include "shell/base/CheckResult.h"
#include "shell/base/MsgResult.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace cv {
class Mat;
}

// True while a preview loop is wanted and running; one at a time in the
// whole program.
extern std::atomic<bool> previewRunning;

// The owner of the camera and of the face collection. Created without a parent
// and moved to a QThread of its own, it runs the face state machine there: the
// page's slot calls are wishes, and the camera loop and the collection, each
// on a native thread of its own, only report back to it. Every event is
// handled in the order it came, so the last wish wins whatever the timing.
class QtCamerPreviewThread : public QObject
{
    Q_OBJECT

public:
    QtCamerPreviewThread();
    // Stops both loops and waits for them until the program's exit deadline;
    // a loop still blocked in a camera read is left to end by itself and then
    // touches nothing of this object.
    ~QtCamerPreviewThread() override;

    // A consistent picture of the machine, for any thread.
    struct Snapshot
    {
        FaceState state = FaceState::Idle;
        bool previewWished = false;
        bool collectionWished = false;
        bool pageVisible = true;
        bool cameraRunning = false;
        bool collectionRunning = false;
        bool settled = true;
        quint64 events = 0; // events handled so far
    };
    Snapshot snapshot() const;

    // Any thread: true once the camera opened; false after an open failed.
    bool isCameraOpened() const;
    bool isCollecting() const;
    // isCollecting() for another thread that may outlive the worker.
    std::function<bool()> collectingProbe() const;
    // True after a stop, until the next start.
    bool isStopRequested() const;

    // Any thread: stops both loops for good and abandons the service calls
    // in progress. Destruction does it too; the program's end does it early,
    // together with its other parts.
    void shutDown();

    // Any thread: the preview's pictures are made at `size` (the page's label),
    // their proportions kept, from the next frame on; at the camera's own size
    // while it is empty, as it is at first. The collection's photos keep the
    // camera's size.
    void setPreviewSize(const QSize &size);
    QSize previewSize() const;

    // Any thread: waits until the camera has a frame newer than `sequence` and
    // copies it into `frame`. False, without a frame, once the preview has ended.
    bool waitForFrame(cv::Mat *frame, quint64 *sequence);

    // The sample check of a JPEG picture, on the calling thread: the face
    // API's detection and the validation service, whatever `verifyType` says.
    // The verdict; a refusal by the detection's judgement has no message.
    MsgResult checkSample(const QByteArray &jpeg);

signals:
    void showCamera(QImage image);
    void showCap(int type, int num);
    void check_msg(CheckResult &result, QString path);
    void signal_check_msg(MsgResult &result, QString path, int type);
    void signal_set_bar(int value);
    // After every event: what the page's buttons show follows `collecting`.
    void signal_state(FaceState state, bool collecting);
    // The reports of collection `collection` (see collect()), made on the
    // worker's thread while it is the one running; the signals above carry
    // the same without the number.
    void collectionShot(quint64 collection, int number, QImage thumbnail);
    void collectionJudged(quint64 collection, CheckResult result);
    void collectionRefused(quint64 collection, MsgResult verdict);
    void collectionProgress(quint64 collection, int value);
    // How it ended, unless it was stopped; `jpeg` is the accepted photo as
    // the services judged it.
    void collectionEnded(quint64 collection, CollectionEnd end, MsgResult verdict, QByteArray jpeg);
    // The local face check's instruction changed (localCheck 1); Ready while
    // the face is right.
    void localGuidance(FaceGuidance guidance);

public slots:
    void run_thread_method();
    void stop();
    QImage Mat2QImage(cv::Mat &image);
    void beginCollect();
    // A collection numbered `number`, whose reports carry it; one running
    // under another number ends first.
    void collect(quint64 number);
    void slot_stop_coll();
    // Ends the collection, the preview goes on.
    void slot_end_collection();
    // The camera runs only while the page is on screen.
    void slot_page_visible(bool visible);

private:
    class Machine;
    struct Shared;
    std::shared_ptr<Shared> d;
    std::unique_ptr<Machine> machine;
};

#endif
