#ifndef TOLVANE_QTFACECOLLECT_H
#define TOLVANE_QTFACECOLLECT_H

#include "face/FaceGuidance.h"
#include "face/FaceState.h"
#include "shell/base/CheckResult.h"
#include "shell/base/MsgResult.h"

#include <QByteArray>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QScopedPointer>
#include <QString>
#include <QThread>
#include <QTimer>

#include <functional>
#include <vector>

class QHideEvent;
class QLabel;
class QShowEvent;
class QtCamerPreviewThread;

namespace Ui {
class QtFaceCollect;
}

// The face collection page: the live picture with the face guide, thumbnails
// of the latest attempts, the checks' messages, a progress bar and the accepted
// photo, which goes to the face request it was taken under. It owns the camera
// worker and the thread that delivers the worker's slot calls; the worker's
// state machine decides what runs, the page only tells it what is wished and
// shows what it reports.
//
// A face request is known here by the bridge's number only. It opens with
// openRequest and ends exactly once, as FaceRequestEnd names it; the preview
// ends whenever the page leaves the screen. Each 开始采集 starts a collection
// with a number of its own: what the worker reports for another number (a
// collection stopped, or one of the request before) is not shown, and its
// photo goes to no request.
class QtFaceCollect : public QDialog
{
    Q_OBJECT
    // For the window's tests, which know the page only as a widget.
    Q_PROPERTY(quint64 openRequestNumber READ openRequestNumber)
    Q_PROPERTY(quint64 currentCollection READ currentCollection)
    Q_PROPERTY(QObject *cameraWorker READ cameraWorkerObject)

public:
    explicit QtFaceCollect(QWidget *parent = nullptr);
    // Ends the worker and its thread within the program's exit deadline.
    ~QtFaceCollect() override;

    // The program's end: tells the worker to stop its loops and abandon its
    // service calls, without waiting. Destruction then waits.
    void shutDown();

    QtCamerPreviewThread *cameraWorker() const { return worker; }
    QObject *cameraWorkerObject() const;
    // Whether a collection runs, for other threads; valid as long as they hold it.
    std::function<bool()> collectingProbe() const;

    bool hasOpenRequest() const { return requestOpen; }
    // The open request's number, 0 for none.
    quint64 openRequestNumber() const { return requestOpen ? requestNumber : 0; }
    // The collection whose reports are shown, 0 for none.
    quint64 currentCollection() const { return collectionNumber; }
    // Ends the open face request, if any, for `why`: the collection for it
    // stops, and signal_requestEnded tells the bridge.
    void endRequest(FaceRequestEnd why);
    // The state the page shows, as the worker last reported it.
    FaceState shownState() const { return state; }
    // A new person: no photo, text, thumbnail, message, progress or live
    // picture of the last. The page clears itself so once they have been
    // shown for personalDataShownMs.
    void clearResults();

signals:
    void start_play();
    void start_collect(quint64 collection);
    void signal_hidewindows();
    void signal_stop_coll();
    // The preview is no longer wished for (the page left the screen).
    void stop_play();
    // The collection ends; the preview goes on.
    void end_collect();
    void page_visible(bool visible);
    // The photo accepted under request `number` (0: none was open), as the
    // services judged it.
    void signal_photoAccepted(quint64 number, QByteArray jpeg);
    void signal_requestEnded(quint64 number, FaceRequestEnd end);
    // What the clerk sees while request `number` is open, for its page.
    void signal_requestNotice(quint64 number, FaceNotice notice, QString message);

public slots:
    void showCamerView(QImage image);
    // Serve request `number`; `site` is where the photo goes, as the clerk
    // sees it (empty: the clerk's own request). The preview starts.
    void openRequest(quint64 number, QString site);
    // The page of request `number` has gone: its collection stops and the
    // page says so.
    void requestPageGone(quint64 number);
    // The page of request `number` cancelled it: the collection stops and the
    // window goes back to the tray.
    void cancelRequest(quint64 number);
    // The page is on screen for the clerk.
    void startPreview();
    void on_btn_BeginCollect_clicked();
    // What the current collection reports, as the worker's unnumbered
    // signals carry it; an accepted photo is read from `path`.
    void show_check_msg(CheckResult &result, QString path);
    void show_face_msg(MsgResult &result, QString path, int type);
    void on_btn_updateface_clicked();
    void slot_stop_preview();
    void slot_showImage(int type, int num);
    void slot_setprogressBar(int value);
    void on_btnStop_clicked();
    void slot_state(FaceState state, bool collecting);
    // The local face check's instruction, over the live picture.
    void showGuidance(FaceGuidance guidance);

protected:
    // The live picture's label: the worker hears of its size as it changes.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    enum class AcceptedBy
    {
        Collection,
        Upload
    };
    // The worker's numbered reports.
    void collectionShot(quint64 collection, int number, const QImage &thumbnail);
    void collectionJudged(quint64 collection, const CheckResult &result);
    void collectionRefused(quint64 collection, const MsgResult &verdict);
    void collectionProgress(quint64 collection, int value);
    void collectionEnded(
        quint64 collection, CollectionEnd end, const MsgResult &verdict, const QByteArray &jpeg);
    void showRefusal(const QString &message);
    void showStopped(const MsgResult &verdict, FaceNotice notice);
    void showAccepted(const QString &successText, const QByteArray &jpeg, AcceptedBy source);
    // The current collection ends here; the worker is told.
    void endCollection();
    // No collection is shown any more: the worker ended it, or will.
    void forgetCollection();
    void showThumbnails(int num);
    void showButtons(bool collecting);
    void showRecipient();
    // With autoCapture, a page's request starts its collection by itself
    // once the page is on screen, once for each request.
    void startCollectionByItself();
    // The open request's page hears the instruction as it changes, at most
    // every guidanceNoticeGapMs.
    void sendGuidance();
    void hideGuidance();
    // What a new collection starts without.
    void clearAttempts();
    // Tells the page of the open request, if any.
    void notify(FaceNotice notice, const QString &message = QString());
    static void showScaled(QLabel *label, const QImage &image, Qt::TransformationMode mode);
    void tellPreviewSize();

    QScopedPointer<Ui::QtFaceCollect> ui;
    QtCamerPreviewThread *worker = nullptr; // deleted on its thread as the thread finishes
    QPointer<QThread> workerThread; // deletes itself once finished
    bool requestOpen = false;
    quint64 requestNumber = 0;
    QString requestSite;
    // The collection whose reports are shown, and the request open as it
    // started (0 for none); 0 while none is.
    quint64 collectionNumber = 0;
    quint64 collectionRequest = 0;
    quint64 lastCollection = 0;
    // Frames are shown from a preview start until the page leaves the screen.
    bool livePictureWanted = false;
    FaceState state = FaceState::Idle;
    QImage placeholder;
    std::vector<int> shotNumbers;
    // The latest attempt's picture for each thumbnail number 1 to 5.
    QImage thumbnails[5];
    QString uploadPath;
    QTimer clearTimer;
    // The request whose collection autoCapture started (0 for none).
    quint64 startedByItselfFor = 0;
    // The instruction shown (none until the local check gave one), and the
    // last one its page heard of.
    bool guidanceKnown = false;
    QString guidanceShown;
    QString guidanceSent;
    quint64 guidanceSentTo = 0;
    QElapsedTimer guidanceSentAt;
    QTimer guidanceTimer;
};

#endif
