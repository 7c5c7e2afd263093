#ifndef TOLVANE_QTFACECOLLECT_H
#define TOLVANE_QTFACECOLLECT_H

#include "CheckResult.h"
#include "FaceReadData.h"
#include "MsgResult.h"

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QScopedPointer>
#include <QString>
#include <QThread>

#include <functional>
#include <vector>

class QLabel;
class QtCamerPreviewThread;

namespace Ui {
class QtFaceCollect;
}

// The face collection page: the live picture with the face guide, thumbnails
// of the latest attempts, the checks' messages, a progress bar and the accepted
// photo, which goes to the client that opened the page. It owns the camera
// worker and the thread that delivers the worker's slot calls.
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

signals:
    void start_play();
    void start_collect();
    void signal_collectComplete(int type, FaceReadData &data);
    void signal_hidewindows();
    void signal_stop_coll();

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

private:
    enum class AcceptedBy
    {
        Collection,
        Upload
    };
    void showAccepted(const QString &successText, const QString &path, AcceptedBy source);
    void showThumbnails(int num);
    static void showScaled(QLabel *label, const QImage &image);

    QScopedPointer<Ui::QtFaceCollect> ui;
    QtCamerPreviewThread *worker = nullptr; // deleted on its thread as the thread finishes
    QPointer<QThread> workerThread; // deletes itself once finished
    QString clientIp;
    int clientPort = 0;
    std::vector<int> shotNumbers;
    QString uploadPath;
};

#endif
