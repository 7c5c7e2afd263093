#include "face/QtFaceCollect.h"

#include "ui_QtFaceCollect.h"

#include "cloud/ServiceFault.h"
#include "face/FaceCollection.h"
#include "face/FaceJudgement.h"
#include "face/QtCamerPreviewThread.h"
#include "shell/base/ExitDeadline.h"
#include "shell/base/ImageBase64.h"
#include "shell/base/PersonalData.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QHideEvent>
#include <QPixmap>
#include <QShowEvent>

namespace {

const char *const cameraFailedText = "摄像头打开失败,请检查是否连接摄像头";
const char *const collectionAcceptedText = "采集成功";
const char *const uploadAcceptedText = "人脸样本上传成功";
const char *const uploadRefusedText = "人脸样本不合格,请重新上传";
const char *const requesterGoneText = "网页已断开";
const char *const photoUnreadableText = "采集失败,请重新采集";
const char *const recipientText = "照片将发送给网页: %1";
const char *const fileRecipientText = "本地文件打开的网页";
const char *const unnamedRecipientText = "未标明来源的网页";
const char *const noRecipientText = "照片不发送给网页";

// The thumbnails show at most this many of the latest attempts; the list of
// their numbers holds one more.
constexpr std::size_t thumbnailCount = 5;

// The toolbar opens the page for no page: no address, port 1.
const int noClientPort = 1;

} // namespace

QtFaceCollect::QtFaceCollect(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::QtFaceCollect)
{
    ui->setupUi(this);
    clearTimer.setSingleShot(true);
    clearTimer.setInterval(personalDataShownMs);
    connect(&clearTimer, &QTimer::timeout, this, &QtFaceCollect::clearResults);
    qRegisterMetaType<FaceState>("FaceState");
    qRegisterMetaType<FaceRequestEnd>("FaceRequestEnd");
    qRegisterMetaType<FaceNotice>("FaceNotice");

    workerThread = new QThread;
    worker = new QtCamerPreviewThread;
    worker->moveToThread(workerThread);

    ui->pBar_face->setRange(0, 100);
    ui->btnStop->setEnabled(false);
    ui->btn_updateface->hide();
    showRecipient();
    // Pictures keep their proportions, centred in their labels.
    placeholder = QImage(QStringLiteral(":/image/Resources/image/one.jpg"));
    for (QLabel *label : {ui->lab_cap, ui->lab_desc, ui->lab_preone, ui->lab_pretow, ui->lab_prethree,
             ui->lab_prefour, ui->lab_prefive}) {
        label->setAlignment(Qt::AlignCenter);
        showScaled(label, placeholder, Qt::SmoothTransformation);
    }

    connect(workerThread, &QThread::finished, workerThread, &QObject::deleteLater);
    connect(workerThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QtCamerPreviewThread::showCamera, this, &QtFaceCollect::showCamerView);
    connect(this, &QtFaceCollect::start_play, worker, &QtCamerPreviewThread::run_thread_method);
    connect(this, &QtFaceCollect::signal_stop_coll, worker, &QtCamerPreviewThread::slot_stop_coll);
    connect(this, &QtFaceCollect::start_collect, worker, &QtCamerPreviewThread::beginCollect);
    connect(this, &QtFaceCollect::stop_play, worker, &QtCamerPreviewThread::stop);
    connect(this, &QtFaceCollect::end_collect, worker, &QtCamerPreviewThread::slot_end_collection);
    connect(this, &QtFaceCollect::page_visible, worker, &QtCamerPreviewThread::slot_page_visible);
    connect(worker, &QtCamerPreviewThread::showCap, this, &QtFaceCollect::slot_showImage);
    connect(worker, &QtCamerPreviewThread::check_msg, this, &QtFaceCollect::show_check_msg);
    connect(worker, &QtCamerPreviewThread::signal_check_msg, this, &QtFaceCollect::show_face_msg);
    connect(worker, &QtCamerPreviewThread::signal_set_bar, this, &QtFaceCollect::slot_setprogressBar);
    connect(worker, &QtCamerPreviewThread::signal_state, this, &QtFaceCollect::slot_state);

    // Before the first frame: the worker makes the live picture at the label's size.
    tellPreviewSize();
    ui->lab_cap->installEventFilter(this);

    // Queued before anything else the worker hears: the page starts off screen.
    emit page_visible(isVisible());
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
    endRequest(FaceRequestEnd::ProgramExit);
    // The worker's shutDown is meant for other threads; the worker itself is
    // alive until its thread has finished.
    if (workerThread && worker)
        worker->shutDown();
}

std::function<bool()> QtFaceCollect::collectingProbe() const
{
    return worker->collectingProbe();
}

void QtFaceCollect::endRequest(FaceRequestEnd why)
{
    acceptanceWanted = false;
    if (!requestOpen)
        return;
    requestOpen = false;
    const QString ip = clientIp;
    const int port = clientPort;
    clientIp.clear();
    clientPort = noClientPort;
    clientOrigin.clear();
    showRecipient();
    if (why != FaceRequestEnd::PhotoSent)
        emit end_collect();
    qInfo().noquote() << QStringLiteral("Face request of %1 port %2 ended: %3")
                             .arg(ip, QString::number(port), QLatin1String(tolvane::faceRequestEndName(why)));
    emit signal_faceRequestEnded(ip, port, requestSerial, why);
}

void QtFaceCollect::slot_request_cancelled(QString ip, int port, quint64 serial)
{
    if (!requestOpen || ip != clientIp || port != clientPort || serial != requestSerial)
        return;
    endRequest(FaceRequestEnd::Cancelled);
    emit signal_hidewindows();
}

void QtFaceCollect::showCamerView(QImage image)
{
    // The worker made the picture at the label's size, in the screen's format:
    // the pixmap takes its pixels as they are. Only one made for a larger
    // label, before the worker heard of a change, is scaled here.
    const QSize room = ui->lab_cap->size();
    if (image.width() > room.width() || image.height() > room.height()) {
        showScaled(ui->lab_cap, image, Qt::FastTransformation);
        return;
    }
    ui->lab_cap->setPixmap(QPixmap::fromImage(image));
}

void QtFaceCollect::tellPreviewSize()
{
    worker->setPreviewSize(ui->lab_cap->size());
}

bool QtFaceCollect::eventFilter(QObject *watched, QEvent *event)
{
    // A label resized while hidden gets its resize event as it shows.
    if (watched == ui->lab_cap && event->type() == QEvent::Resize)
        tellPreviewSize();
    return QDialog::eventFilter(watched, event);
}

void QtFaceCollect::StartWork(QString ip, int port)
{
    if (!ip.isEmpty()) {
        // The bridge's count of requests, where it told it: the page may have
        // been created after the bridge had served others.
        const bool announced = ip == nextIp && port == nextPort && nextSerial != 0;
        requestSerial = announced ? nextSerial : requestSerial + 1;
        nextSerial = 0;
        // The same page asking again keeps its request; another page's takes over.
        if (!requestOpen || ip != clientIp || port != clientPort) {
            endRequest(FaceRequestEnd::Replaced);
            clientIp = ip;
            clientPort = port;
            clientOrigin = ip == nextIp && port == nextPort ? nextOrigin : QString();
            requestOpen = true;
            showRecipient();
            // A collection for the last person does not go on for the next.
            emit end_collect();
            clearResults();
            qInfo().noquote()
                << QStringLiteral("Face request of %1 port %2 opened").arg(ip, QString::number(port));
        }
    } else if (!requestOpen) {
        // The toolbar: a request that is open keeps being served.
        clientIp = ip;
        clientPort = port;
    }
    emit start_play();
}

void QtFaceCollect::on_btn_BeginCollect_clicked()
{
    clearResults();
    showButtons(true);
    acceptanceWanted = true;
    emit start_play();
    emit start_collect();
    notify(FaceNotice::CollectionStarted);
}

void QtFaceCollect::on_btnStop_clicked()
{
    showButtons(false);
    acceptanceWanted = false;
    emit signal_stop_coll();
    notify(FaceNotice::Stopped);
}

void QtFaceCollect::notify(FaceNotice notice, const QString &message)
{
    if (requestOpen)
        emit signal_requestNotice(clientIp, clientPort, requestSerial, notice, message);
}

void QtFaceCollect::slot_state(FaceState shownState, bool collecting)
{
    state = shownState;
    showButtons(collecting);
}

void QtFaceCollect::slot_requester_origin(QString ip, int port, QString origin, quint64 serial)
{
    nextIp = ip;
    nextPort = port;
    nextOrigin = origin;
    nextSerial = serial;
}

void QtFaceCollect::showRecipient()
{
    if (!requestOpen) {
        ui->lab_origin->setText(tr(noRecipientText));
        return;
    }
    QString name = clientOrigin;
    if (name.isEmpty())
        name = tr(unnamedRecipientText);
    else if (name == QLatin1String("null"))
        name = tr(fileRecipientText);
    ui->lab_origin->setText(tr(recipientText).arg(name));
}

void QtFaceCollect::slot_requester_gone(QString ip, int port)
{
    if (!requestOpen || ip != clientIp || port != clientPort)
        return;
    ui->lab_message->setText(tr(requesterGoneText));
    endRequest(FaceRequestEnd::PageGone);
}

void QtFaceCollect::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    emit page_visible(true);
}

void QtFaceCollect::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // Off screen: with the window (closed, minimised, in the tray), or because
    // the ID card page took its place.
    const bool windowShown = window() != this && window()->isVisible() && !window()->isMinimized();
    endRequest(windowShown && !event->spontaneous() ? FaceRequestEnd::IdCardPageSelected
                                                    : FaceRequestEnd::WindowClosed);
    emit stop_play();
    emit page_visible(false);
}

void QtFaceCollect::show_check_msg(CheckResult &result, QString path)
{
    if (result.passed) {
        showAccepted(tr(collectionAcceptedText), path, AcceptedBy::Collection);
        return;
    }
    ui->pBar_face->reset();
    const QString message = tolvane::checkResultMessage(result);
    if (!message.isNull()) {
        ui->lab_message->setText(message);
        notify(FaceNotice::AttemptRefused, message);
    }
}

void QtFaceCollect::show_face_msg(MsgResult &result, QString path, int type)
{
    if (result.passed) {
        showAccepted(result.message, path, AcceptedBy::Collection);
        return;
    }
    if (type == 2 || type == 3)
        showButtons(false);
    ui->pBar_face->reset();
    ui->lab_message->setText(result.message);
    notify(type == 3    ? FaceNotice::ServicePaused
            : type == 2 ? FaceNotice::AttemptsExhausted
                        : FaceNotice::AttemptRefused,
        result.message);
}

void QtFaceCollect::on_btn_updateface_clicked()
{
    uploadPath
        = QFileDialog::getOpenFileName(this, tr("上传人脸样本"), QStringLiteral("./"), tr("图片(*.*)"));
    if (uploadPath.isEmpty())
        return;
    // Both services answer on this thread; the page waits for them.
    const MsgResult verdict = worker->checkSample(uploadPath);
    if (verdict.passed)
        showAccepted(tr(uploadAcceptedText), uploadPath, AcceptedBy::Upload);
    else
        // A service that is down says nothing of the sample.
        ui->lab_message->setText(
            verdict.message == ServiceFault::message() ? verdict.message : tr(uploadRefusedText));
}

void QtFaceCollect::slot_stop_preview()
{
    emit stop_play();
}

void QtFaceCollect::slot_showImage(int type, int num)
{
    switch (type) {
    case 1:
        showThumbnails(num);
        break;
    case 2:
        ui->lab_message->setText(tr(cameraFailedText));
        notify(FaceNotice::CameraFailed, tr(cameraFailedText));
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
    if (source == AcceptedBy::Collection && !acceptanceWanted) {
        qInfo() << "Face page: a photo of a collection that was stopped is not sent";
        return;
    }
    const QImage photo(path);
    if (photo.isNull()) {
        // Sending it would hand the page an empty photo as the accepted one.
        qWarning() << "Face page: the accepted photo" << path << "cannot be read; it is not sent";
        ui->pBar_face->reset();
        ui->lab_message->setText(tr(photoUnreadableText));
        if (source == AcceptedBy::Collection)
            showButtons(false);
        return;
    }
    if (source == AcceptedBy::Collection) {
        acceptanceWanted = false;
        ui->pBar_face->setValue(100);
        ui->lab_message->clear();
    }
    ui->lab_success->setText(successText);
    showScaled(ui->lab_desc, photo, Qt::SmoothTransformation);
    clearTimer.start();

    FaceReadData record;
    record.imageBase64 = tolvane::imageToBase64(photo);
    record.ip = clientIp;
    record.port = clientPort;
    emit signal_collectComplete(1, record);
    endRequest(FaceRequestEnd::PhotoSent);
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
    clearTimer.start();
    const QString directory = QDir::currentPath();
    for (std::size_t i = 0; i < count; ++i) {
        const int n = shotNumbers.front();
        const QImage shot(FaceCollection::showPhotoPath(directory, n));
        showScaled(labels[i < thumbnailCount ? i : 0], shot, Qt::SmoothTransformation);
        // Turn the list round, so that it is in its order again after the loop.
        shotNumbers.erase(shotNumbers.begin());
        shotNumbers.push_back(n);
    }
}

void QtFaceCollect::showButtons(bool collecting)
{
    ui->btn_BeginCollect->setEnabled(!collecting);
    ui->btnStop->setEnabled(collecting);
}

void QtFaceCollect::clearResults()
{
    clearTimer.stop();
    for (QLabel *label :
        {ui->lab_desc, ui->lab_preone, ui->lab_pretow, ui->lab_prethree, ui->lab_prefour, ui->lab_prefive})
        showScaled(label, placeholder, Qt::SmoothTransformation);
    shotNumbers.clear();
    ui->lab_success->clear();
    ui->lab_message->clear();
    ui->pBar_face->setValue(0);
}

void QtFaceCollect::showScaled(QLabel *label, const QImage &image, Qt::TransformationMode mode)
{
    // A missing picture clears the label.
    label->setPixmap(image.isNull()
            ? QPixmap()
            : QPixmap::fromImage(image.scaled(label->size(), Qt::KeepAspectRatio, mode)));
}
