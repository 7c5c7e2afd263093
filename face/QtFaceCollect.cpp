#include "face/QtFaceCollect.h"

#include "ui_QtFaceCollect.h"

#include "cloud/ServiceFault.h"
#include "config/Settings.h"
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
const char *const noRecipientText = "照片不发送给网页";

// The thumbnails show at most this many of the latest attempts; the list of
// their numbers holds one more.
constexpr std::size_t thumbnailCount = 5;

// A page hears of the instruction at most four times a second; the latest
// one always reaches it.
constexpr int guidanceNoticeGapMs = 250;

} // namespace

QtFaceCollect::QtFaceCollect(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::QtFaceCollect)
{
    ui->setupUi(this);
    clearTimer.setSingleShot(true);
    clearTimer.setInterval(personalDataShownMs);
    connect(&clearTimer, &QTimer::timeout, this, &QtFaceCollect::clearResults);
    guidanceTimer.setSingleShot(true);
    connect(&guidanceTimer, &QTimer::timeout, this, &QtFaceCollect::sendGuidance);
    qRegisterMetaType<FaceState>("FaceState");
    qRegisterMetaType<FaceRequestEnd>("FaceRequestEnd");
    qRegisterMetaType<FaceNotice>("FaceNotice");
    qRegisterMetaType<CollectionEnd>("CollectionEnd");

    workerThread = new QThread;
    worker = new QtCamerPreviewThread;
    worker->moveToThread(workerThread);

    ui->pBar_face->setRange(0, 100);
    ui->btnStop->setEnabled(false);
    ui->btn_updateface->hide();
    ui->lab_guidance->hide();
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
    connect(this, &QtFaceCollect::start_collect, worker, &QtCamerPreviewThread::collect);
    connect(this, &QtFaceCollect::stop_play, worker, &QtCamerPreviewThread::stop);
    connect(this, &QtFaceCollect::end_collect, worker, &QtCamerPreviewThread::slot_end_collection);
    connect(this, &QtFaceCollect::page_visible, worker, &QtCamerPreviewThread::slot_page_visible);
    // The camera's news; a collection's come numbered, below.
    connect(worker, &QtCamerPreviewThread::showCap, this, [this](int type, int num) {
        if (type != 1)
            slot_showImage(type, num);
    });
    connect(worker, &QtCamerPreviewThread::collectionShot, this, &QtFaceCollect::collectionShot);
    connect(worker, &QtCamerPreviewThread::collectionJudged, this, &QtFaceCollect::collectionJudged);
    connect(worker, &QtCamerPreviewThread::collectionRefused, this, &QtFaceCollect::collectionRefused);
    connect(worker, &QtCamerPreviewThread::collectionProgress, this, &QtFaceCollect::collectionProgress);
    connect(worker, &QtCamerPreviewThread::collectionEnded, this, &QtFaceCollect::collectionEnded);
    connect(worker, &QtCamerPreviewThread::signal_state, this, &QtFaceCollect::slot_state);
    connect(worker, &QtCamerPreviewThread::localGuidance, this, &QtFaceCollect::showGuidance);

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

QObject *QtFaceCollect::cameraWorkerObject() const
{
    return worker;
}

std::function<bool()> QtFaceCollect::collectingProbe() const
{
    return worker->collectingProbe();
}

void QtFaceCollect::endRequest(FaceRequestEnd why)
{
    if (!requestOpen)
        return;
    requestOpen = false;
    requestSite.clear();
    showRecipient();
    // A collection for it does not go on for whoever comes next.
    if (why != FaceRequestEnd::PhotoSent && collectionRequest == requestNumber)
        endCollection();
    emit signal_requestEnded(requestNumber, why);
}

void QtFaceCollect::endCollection()
{
    if (collectionNumber == 0)
        return;
    forgetCollection();
    emit end_collect();
}

void QtFaceCollect::forgetCollection()
{
    collectionNumber = 0;
    collectionRequest = 0;
}

void QtFaceCollect::openRequest(quint64 number, QString site)
{
    // The same request again: its page asked once more.
    if (!requestOpen || number != requestNumber) {
        endRequest(FaceRequestEnd::Replaced);
        // A collection for the last person does not go on for the next.
        endCollection();
        requestNumber = number;
        requestSite = site;
        requestOpen = true;
        showRecipient();
        clearResults();
    }
    startPreview();
    // Its page hears the instruction shown now.
    sendGuidance();
    startCollectionByItself();
}

void QtFaceCollect::startCollectionByItself()
{
    if (!Settings::autoCapture.get() || !requestOpen || requestSite.isEmpty() || !isVisible()
        || startedByItselfFor == requestNumber || collectionNumber != 0)
        return;
    startedByItselfFor = requestNumber;
    qInfo() << "Face page: request" << requestNumber << "starts its collection by itself (autoCapture)";
    on_btn_BeginCollect_clicked();
}

void QtFaceCollect::showGuidance(FaceGuidance guidance)
{
    // An instruction on its way as the page left the screen stays unseen.
    if (!livePictureWanted)
        return;
    guidanceKnown = true;
    guidanceShown = tolvane::guidanceText(guidance);
    ui->lab_guidance->setText(guidanceShown);
    ui->lab_guidance->setVisible(!guidanceShown.isEmpty());
    sendGuidance();
}

void QtFaceCollect::sendGuidance()
{
    if (!requestOpen || !guidanceKnown)
        return;
    // A new request hears the instruction shown now, whatever the last heard.
    if (guidanceSentTo == requestNumber && guidanceSent == guidanceShown)
        return;
    const qint64 sinceLast = guidanceSentAt.isValid() ? guidanceSentAt.elapsed() : guidanceNoticeGapMs;
    if (sinceLast < guidanceNoticeGapMs) {
        if (!guidanceTimer.isActive())
            guidanceTimer.start(int(guidanceNoticeGapMs - sinceLast));
        return;
    }
    guidanceSent = guidanceShown;
    guidanceSentTo = requestNumber;
    guidanceSentAt.start();
    notify(FaceNotice::Guidance, guidanceShown);
}

void QtFaceCollect::hideGuidance()
{
    guidanceTimer.stop();
    guidanceKnown = false;
    guidanceShown.clear();
    ui->lab_guidance->clear();
    ui->lab_guidance->hide();
}

void QtFaceCollect::requestPageGone(quint64 number)
{
    if (!requestOpen || number != requestNumber)
        return;
    ui->lab_message->setText(tr(requesterGoneText));
    endRequest(FaceRequestEnd::PageGone);
}

void QtFaceCollect::cancelRequest(quint64 number)
{
    if (!requestOpen || number != requestNumber)
        return;
    endRequest(FaceRequestEnd::Cancelled);
    emit signal_hidewindows();
}

void QtFaceCollect::startPreview()
{
    livePictureWanted = true;
    emit start_play();
}

void QtFaceCollect::showCamerView(QImage image)
{
    // A frame that was on its way as the page left the screen stays unseen.
    if (!livePictureWanted)
        return;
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

void QtFaceCollect::on_btn_BeginCollect_clicked()
{
    clearAttempts();
    showButtons(true);
    collectionNumber = ++lastCollection;
    collectionRequest = requestOpen ? requestNumber : 0;
    startPreview();
    emit start_collect(collectionNumber);
    notify(FaceNotice::CollectionStarted);
}

void QtFaceCollect::on_btnStop_clicked()
{
    showButtons(false);
    forgetCollection();
    emit signal_stop_coll();
    notify(FaceNotice::Stopped);
}

void QtFaceCollect::notify(FaceNotice notice, const QString &message)
{
    if (requestOpen)
        emit signal_requestNotice(requestNumber, notice, message);
}

void QtFaceCollect::slot_state(FaceState shownState, bool collecting)
{
    state = shownState;
    showButtons(collecting);
    // No camera, no instruction.
    if (state == FaceState::Idle || state == FaceState::Opening)
        hideGuidance();
}

void QtFaceCollect::showRecipient()
{
    if (!requestOpen || requestSite.isEmpty()) {
        ui->lab_origin->setText(tr(noRecipientText));
        return;
    }
    ui->lab_origin->setText(tr(recipientText).arg(requestSite));
}

void QtFaceCollect::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    emit page_visible(true);
    startCollectionByItself();
}

void QtFaceCollect::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // Off screen: with the window (closed, minimised, in the tray), or because
    // the ID card page took its place.
    const bool windowShown = window() != this && window()->isVisible() && !window()->isMinimized();
    endRequest(windowShown && !event->spontaneous() ? FaceRequestEnd::IdCardPageSelected
                                                    : FaceRequestEnd::WindowClosed);
    // The preview ends, and the collection with it, also one without a request.
    forgetCollection();
    emit stop_play();
    emit page_visible(false);
    // The camera closes: its last frame does not wait here for the next person.
    livePictureWanted = false;
    hideGuidance();
    showScaled(ui->lab_cap, placeholder, Qt::SmoothTransformation);
}

void QtFaceCollect::show_check_msg(CheckResult &result, QString path)
{
    if (result.passed) {
        showAccepted(tr(collectionAcceptedText), tolvane::imageToJpeg(QImage(path)), AcceptedBy::Collection);
        return;
    }
    collectionJudged(collectionNumber, result);
}

void QtFaceCollect::show_face_msg(MsgResult &result, QString path, int type)
{
    if (result.passed) {
        showAccepted(result.message, tolvane::imageToJpeg(QImage(path)), AcceptedBy::Collection);
        return;
    }
    if (type == 2 || type == 3)
        showStopped(result, type == 3 ? FaceNotice::ServicePaused : FaceNotice::AttemptsExhausted);
    else
        showRefusal(result.message);
}

void QtFaceCollect::collectionShot(quint64 collection, int number, const QImage &thumbnail)
{
    if (collection != collectionNumber || collection == 0)
        return;
    if (number >= 1 && number <= int(thumbnailCount))
        thumbnails[number - 1] = thumbnail;
    showThumbnails(number);
}

void QtFaceCollect::collectionJudged(quint64 collection, const CheckResult &result)
{
    if (collection != collectionNumber)
        return;
    ui->pBar_face->reset();
    const QString message = tolvane::checkResultMessage(result);
    if (!message.isNull()) {
        ui->lab_message->setText(message);
        notify(FaceNotice::AttemptRefused, message);
    }
}

void QtFaceCollect::collectionRefused(quint64 collection, const MsgResult &verdict)
{
    if (collection == collectionNumber)
        showRefusal(verdict.message);
}

void QtFaceCollect::collectionProgress(quint64 collection, int value)
{
    if (collection == collectionNumber)
        slot_setprogressBar(value);
}

void QtFaceCollect::collectionEnded(
    quint64 collection, CollectionEnd end, const MsgResult &verdict, const QByteArray &jpeg)
{
    if (collection != collectionNumber || collection == 0) {
        qInfo() << "Face page: what a collection that was stopped reports is not shown";
        return;
    }
    switch (end) {
    case CollectionEnd::Accepted:
        showAccepted(verdict.message, jpeg, AcceptedBy::Collection);
        break;
    case CollectionEnd::GaveUp:
        showStopped(verdict, FaceNotice::AttemptsExhausted);
        break;
    case CollectionEnd::Paused:
        showStopped(verdict, FaceNotice::ServicePaused);
        break;
    }
}

void QtFaceCollect::showRefusal(const QString &message)
{
    ui->pBar_face->reset();
    ui->lab_message->setText(message);
    notify(FaceNotice::AttemptRefused, message);
}

void QtFaceCollect::showStopped(const MsgResult &verdict, FaceNotice notice)
{
    forgetCollection();
    showButtons(false);
    ui->pBar_face->reset();
    ui->lab_message->setText(verdict.message);
    notify(notice, verdict.message);
}

void QtFaceCollect::on_btn_updateface_clicked()
{
    uploadPath
        = QFileDialog::getOpenFileName(this, tr("上传人脸样本"), QStringLiteral("./"), tr("图片(*.*)"));
    if (uploadPath.isEmpty())
        return;
    // Both services answer on this thread; the page waits for them. They
    // judge the photo that is sent.
    const QByteArray jpeg = tolvane::imageToJpeg(QImage(uploadPath));
    const MsgResult verdict = worker->checkSample(jpeg);
    if (verdict.passed)
        showAccepted(tr(uploadAcceptedText), jpeg, AcceptedBy::Upload);
    else
        // A service that is down says nothing of the sample.
        ui->lab_message->setText(
            verdict.message == ServiceFault::message() ? verdict.message : tr(uploadRefusedText));
}

void QtFaceCollect::slot_stop_preview()
{
    forgetCollection();
    hideGuidance();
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

void QtFaceCollect::showAccepted(const QString &successText, const QByteArray &jpeg, AcceptedBy source)
{
    if (source == AcceptedBy::Collection && collectionNumber == 0) {
        qInfo() << "Face page: a photo of a collection that was stopped is not sent";
        return;
    }
    const QImage photo = QImage::fromData(jpeg, "JPG");
    if (photo.isNull()) {
        // Sending it would hand the page an empty photo as the accepted one.
        qWarning() << "Face page: the accepted photo cannot be read; it is not sent";
        ui->pBar_face->reset();
        ui->lab_message->setText(tr(photoUnreadableText));
        if (source == AcceptedBy::Collection) {
            forgetCollection();
            showButtons(false);
        }
        return;
    }
    // A collection's photo goes to the request it was taken under, which is
    // still the open one: whatever ended that request ended the collection.
    const quint64 forRequest = source == AcceptedBy::Collection ? collectionRequest : requestNumber;
    const bool toRequest = requestOpen && forRequest == requestNumber;
    if (source == AcceptedBy::Collection) {
        forgetCollection();
        ui->pBar_face->setValue(100);
        ui->lab_message->clear();
    }
    ui->lab_success->setText(successText);
    showScaled(ui->lab_desc, photo, Qt::SmoothTransformation);
    clearTimer.start();

    emit signal_photoAccepted(toRequest ? requestNumber : 0, jpeg);
    if (toRequest)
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
        // The collection hands its pictures over; a number told otherwise is
        // read from its file.
        const QImage shot = n >= 1 && n <= int(thumbnailCount) && !thumbnails[n - 1].isNull()
            ? thumbnails[n - 1]
            : QImage(FaceCollection::showPhotoPath(directory, n));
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
    clearAttempts();
    showScaled(ui->lab_cap, placeholder, Qt::SmoothTransformation);
}

void QtFaceCollect::clearAttempts()
{
    clearTimer.stop();
    for (QLabel *label :
        {ui->lab_desc, ui->lab_preone, ui->lab_pretow, ui->lab_prethree, ui->lab_prefour, ui->lab_prefive})
        showScaled(label, placeholder, Qt::SmoothTransformation);
    shotNumbers.clear();
    for (QImage &thumbnail : thumbnails)
        thumbnail = QImage();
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
