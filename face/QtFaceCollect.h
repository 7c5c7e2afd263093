#ifndef TOLVANE_QTFACECOLLECT_H
#define TOLVANE_QTFACECOLLECT_H

#include "face/FaceState.h"
#include "shell/base/CheckResult.h"
#include "shell/base/FaceReadData.h"
#include "shell/base/MsgResult.h"

#include <QDialog>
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
// photo, which goes to the page whose face request is open. It owns the camera
// worker and the thread that delivers the worker's slot calls; the worker's
// state machine decides what runs, the page only tells it what is wished and
// shows what it reports.
//
// A face request opens with a page's "ID_FACE_RED" (StartWork with that
// page's address) and ends exactly once, as FaceRequestEnd names it; the
// preview ends whenever the page leaves the screen.
class QtFaceCollect : public QDialog
{
    Q_OBJECT

public:
    explicit QtFaceCollect(QWidget *parent = nullptr);
    // Ends the worker and its thread within the program's exit deadline.
    ~QtFaceCollect() override;

    // The program's end: tells the worker to stop its loops and abandon its
    // service calls, without waiting. Destruction then waits.
    void shutDown();

    QtCamerPreviewThread *cameraWorker() const { return worker; }
    // Whether a collection runs, for other threads; valid as long as they hold it.
    std::function<bool()> collectingProbe() const;

    bool hasOpenRequest() const { return requestOpen; }
    // Ends the open face request, if any, for `why`: the collection for it
    // stops, and signal_faceRequestEnded tells who asked.
    void endRequest(FaceRequestEnd why);
    // The state the page shows, as the worker last reported it.
    FaceState shownState() const { return state; }
    // A new person: no photo, text, thumbnail, message or progress of the
    // last. The page clears itself so once they have been shown for
    // personalDataShownMs.
    void clearResults();

signals:
    void start_play();
    void start_collect();
    void signal_collectComplete(int type, FaceReadData &data);
    void signal_hidewindows();
    void signal_stop_coll();
    // The preview is no longer wished for (the page left the screen).
    void stop_play();
    // The collection ends; the preview goes on.
    void end_collect();
    void page_visible(bool visible);
    // `serial` counts the page requests (StartWork with an address) so far.
    void signal_faceRequestEnded(QString ip, int port, quint64 serial, FaceRequestEnd end);
    // What the clerk sees while request `serial` is open, for its page.
    void signal_requestNotice(QString ip, int port, quint64 serial, FaceNotice notice, QString message);

public slots:
    void showCamerView(QImage image);
    void StartWork(QString ip, int port);
    void on_btn_BeginCollect_clicked();
    void show_check_msg(CheckResult &result, QString path);
    void show_face_msg(MsgResult &result, QString path, int type);
    void on_btn_updateface_clicked();
    void slot_stop_preview();
    void slot_showImage(int type, int num);
    void slot_setprogressBar(int value);
    void on_btnStop_clicked();
    void slot_state(FaceState state, bool collecting);
    // A page has disconnected; when it is the one whose request is open, the
    // collection for it stops and the page says so.
    void slot_requester_gone(QString ip, int port);
    // The web origin of the page whose request comes next, and the bridge's
    // number of that request; the page names the origin for the clerk as
    // where the photo goes.
    void slot_requester_origin(QString ip, int port, QString origin, quint64 serial = 0);
    // The page of request `serial` cancelled it: the collection stops and the
    // window goes back to the tray.
    void slot_request_cancelled(QString ip, int port, quint64 serial);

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
    void showAccepted(const QString &successText, const QString &path, AcceptedBy source);
    void showThumbnails(int num);
    void showButtons(bool collecting);
    void showRecipient();
    // Tells the page of the open request, if any.
    void notify(FaceNotice notice, const QString &message = QString());
    static void showScaled(QLabel *label, const QImage &image, Qt::TransformationMode mode);
    void tellPreviewSize();

    QScopedPointer<Ui::QtFaceCollect> ui;
    QtCamerPreviewThread *worker = nullptr; // deleted on its thread as the thread finishes
    QPointer<QThread> workerThread; // deletes itself once finished
    QString clientIp;
    int clientPort = 0;
    bool requestOpen = false;
    quint64 requestSerial = 0;
    QString clientOrigin;
    // Told by the bridge just before the request of that page.
    QString nextIp;
    int nextPort = 0;
    QString nextOrigin;
    quint64 nextSerial = 0;
    // Set by 开始采集 and cleared by whatever ends what it was for: a photo
    // reported after that is another request's and is not sent.
    bool acceptanceWanted = false;
    FaceState state = FaceState::Idle;
    QImage placeholder;
    std::vector<int> shotNumbers;
    QString uploadPath;
    QTimer clearTimer;
};

#endif
