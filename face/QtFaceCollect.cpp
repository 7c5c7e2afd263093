#include "QtFaceCollect.h"

#include "ui_QtFaceCollect.h"

#include "ExitDeadline.h"
#include "FaceJudgement.h"
#include "ImageBase64.h"
#include "QtCamerPreviewThread.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QPixmap>

#include <json/value.h>

namespace {

const char *const cameraFailedText = "摄像头打开失败,请检查是否连接摄像头";
const char *const collectionAcceptedText = "采集成功";
const char *const uploadAcceptedText = "人脸样本上传成功";
const char *const uploadRefusedText = "人脸样本不合格,请重新上传";

// The thumbnails show at most this many of the latest attempts; the list of
// their numbers holds one more.
constexpr std::size_t thumbnailCount = 5;

} // namespace

QtFaceCollect::QtFaceCollect(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::QtFaceCollect)
{
    ui->setupUi(this);

    workerThread = new QThread;
    worker = new QtCamerPreviewThread;
    worker->moveToThread(workerThread);

    ui->pBar_face->setRange(0, 100);
    ui->btnStop->setEnabled(false);
    ui->btn_updateface->hide();

    connect(workerThread, &QThread::finished, workerThread, &QObject::deleteLater);
    connect(workerThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QtCamerPreviewThread::showCamera, this, &QtFaceCollect::showCamerView);
    connect(this, &QtFaceCollect::start_play, worker, &QtCamerPreviewThread::run_thread_method);
    connect(this, &QtFaceCollect::signal_stop_coll, worker, &QtCamerPreviewThread::slot_stop_coll);
    connect(this, &QtFaceCollect::start_collect, worker, &QtCamerPreviewThread::beginCollect);
    connect(worker, &QtCamerPreviewThread::showCap, this, &QtFaceCollect::slot_showImage);
    connect(worker, &QtCamerPreviewThread::check_msg, this, &QtFaceCollect::show_check_msg);
    connect(worker, &QtCamerPreviewThread::signal_check_msg, this, &QtFaceCollect::show_face_msg);
    connect(worker, &QtCamerPreviewThread::signal_set_bar, this, &QtFaceCollect::slot_setprogressBar);

    workerThread->start();
}

QtFaceCollect::~QtFaceCollect()
{
    shutDown();
    if (!workerThread)
        return;
    // The worker is deleted on its thread as the thread finishes; its
    // destructor waits for the loops until the same deadline.
    workerThread->quit();
    if (!workerThread->wait(ExitDeadline::deadline())) {
        qWarning() << "Face page: the camera worker did not end in time and is left to end by itself";
        return;
    }
    delete workerThread.data();
}

void QtFaceCollect::shutDown()
{
    // The worker's flags are atomic and its abort is meant for other threads;
    // the worker itself is alive until its thread has finished.
    if (workerThread && worker)
        worker->shutDown();
}

std::function<bool()> QtFaceCollect::collectingProbe() const
{
    return worker->collectingProbe();
}

void QtFaceCollect::showCamerView(QImage image)
{
    showScaled(ui->lab_cap, image);
}

void QtFaceCollect::StartWork(QString ip, int port)
{
    clientIp = ip;
    clientPort = port;
    worker->requestStart();
    emit start_play();
}

void QtFaceCollect::on_btn_BeginCollect_clicked()
{
    ui->btn_BeginCollect->setEnabled(false);
    ui->btnStop->setEnabled(true);
    worker->requestStart();
    emit start_play();
    emit start_collect();
}

void QtFaceCollect::on_btnStop_clicked()
{
    ui->btn_BeginCollect->setEnabled(true);
    ui->btnStop->setEnabled(false);
    emit signal_stop_coll();
}

void QtFaceCollect::show_check_msg(CheckResult &result, QString path)
{
    if (result.passed) {
        showAccepted(tr(collectionAcceptedText), path, AcceptedBy::Collection);
        return;
    }
    ui->pBar_face->reset();
    const QString message = checkResultMessage(result);
    if (!message.isNull())
        ui->lab_message->setText(message);
}

void QtFaceCollect::show_face_msg(MsgResult &result, QString path, int type)
{
    if (result.passed) {
        showAccepted(result.message, path, AcceptedBy::Collection);
        return;
    }
    if (type == 2) {
        ui->btn_BeginCollect->setEnabled(true);
        ui->btnStop->setEnabled(false);
    }
    ui->pBar_face->reset();
    ui->lab_message->setText(result.message);
}

void QtFaceCollect::on_btn_updateface_clicked()
{
    uploadPath
        = QFileDialog::getOpenFileName(this, tr("上传人脸样本"), QStringLiteral("./"), tr("图片(*.*)"));
    if (uploadPath.isEmpty())
        return;
    // Both services answer on this thread; the page waits for them.
    const CheckResult check = judgeDetectResult(worker->detectFaceFile(uploadPath));
    if (!check.passed) {
        ui->lab_message->setText(tr(uploadRefusedText));
        return;
    }
    const MsgResult verdict = worker->checkFaceValid(imageToBase64(QImage(uploadPath)));
    if (verdict.passed)
        showAccepted(tr(uploadAcceptedText), uploadPath, AcceptedBy::Upload);
    else
        ui->lab_message->setText(tr(uploadRefusedText));
}

void QtFaceCollect::slot_stop_preview()
{
    worker->requestStop();
}

void QtFaceCollect::slot_showImage(int type, int num)
{
    switch (type) {
    case 1:
        showThumbnails(num);
        break;
    case 2:
        ui->lab_message->setText(tr(cameraFailedText));
        break;
    case 3:
        ui->lab_message->clear();
        break;
    default:
        break;
    }
}

void QtFaceCollect::slot_setprogressBar(int value)
{
    ui->pBar_face->setValue(value);
}

void QtFaceCollect::showAccepted(const QString &successText, const QString &path, AcceptedBy source)
{
    if (source == AcceptedBy::Collection) {
        ui->pBar_face->setValue(100);
        ui->lab_message->clear();
    }
    ui->lab_success->setText(successText);
    const QImage photo(path);
    showScaled(ui->lab_desc, photo);

    FaceReadData record;
    record.imageBase64 = imageToBase64(photo);
    record.ip = clientIp;
    record.port = clientPort;
    emit signal_collectComplete(1, record);
    emit signal_hidewindows();

    if (source == AcceptedBy::Collection)
        ui->btn_BeginCollect->setEnabled(true);
    else
        slot_stop_preview();
}

void QtFaceCollect::showThumbnails(int num)
{
    QLabel *const labels[thumbnailCount]
        = {ui->lab_preone, ui->lab_pretow, ui->lab_prethree, ui->lab_prefour, ui->lab_prefive};
    shotNumbers.push_back(num);
    std::size_t count = shotNumbers.size();
    if (count > thumbnailCount + 1) {
        shotNumbers.pop_back();
        count = thumbnailCount;
    }
    const QString directory = QDir::currentPath();
    for (std::size_t i = 0; i < count; ++i) {
        const int n = shotNumbers.front();
        const QImage shot(QtCamerPreviewThread::showPhotoPath(directory, n));
        showScaled(labels[i < thumbnailCount ? i : 0], shot);
        // Turn the list round, so that it is in its order again after the loop.
        shotNumbers.erase(shotNumbers.begin());
        shotNumbers.push_back(n);
    }
}

void QtFaceCollect::showScaled(QLabel *label, const QImage &image)
{
    // A missing picture clears the label.
    label->setPixmap(image.isNull()
            ? QPixmap()
            : QPixmap::fromImage(image.scaled(label->size(), Qt::KeepAspectRatio, Qt::FastTransformation)));
}
