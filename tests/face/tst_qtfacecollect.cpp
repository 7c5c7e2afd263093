#include "config/Settings.h"
#include "face/QtCamerPreviewThread.h"
#include "face/QtFaceCollect.h"
#include "shell/base/SharedRecords.h"
#include "tests/face/FaceFixture.h"
#include "tests/testlib/LocalHttpServer.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The face collection page with its real camera worker; the worker's verdicts
// are handed to the page's slots as the worker would send them.
class tst_QtFaceCollect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void form_data();
    void form();
    void buttonsFollowTheCollection();
    void thumbnailsOfTheLatestAttempts();
    void acceptanceGoesToTheLastClient_data();
    void acceptanceGoesToTheLastClient();
    void unreadablePhotoIsNotSent();
    void refusalsShowTheirMessage();
    void cameraFailureIsShown();
    void livePictureAtTheLabelSize();
    void serviceFaultsPauseTheCollection();
    void recipientIsNamed();
    void sampleUpload_data();
    void sampleUpload();

private:
    template<typename T> T *child(const char *name) const
    {
        return page->findChild<T *>(QLatin1String(name));
    }
    void writeShot(int number, int grey);
    QColor labelColour(const char *name) const;

    // Answers the file dialog with `path` (empty: cancels it) once it shows.
    void answerFileDialog(const QString &path);

    // The working folder; arg() markers in its name must stay where they are.
    QTemporaryDir dir {QDir::tempPath() + QStringLiteral("/tolvane %1%2-XXXXXX")};
    LocalHttpServer services;
    QScopedPointer<QtFaceCollect> page;
};

void tst_QtFaceCollect::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("gatherPhoto"))));
    Settings::setSettingsFilePath(dir.filePath(QStringLiteral("Setup.ini")));
    Settings::loadSettings();
    // Every attempt goes to the face services, as without the local face check.
    Settings::localCheck.set(0);
    tolvane::registerSharedRecords();
    qRegisterMetaType<FaceReadData>();
    QVERIFY(services.listen());
    useFaceServices(services);
}

void tst_QtFaceCollect::init()
{
    // No camera: a preview the page starts fails at once.
    Settings::videoSource.set(dir.filePath(QStringLiteral("no-camera.avi")));
    page.reset(new QtFaceCollect);
}

void tst_QtFaceCollect::cleanup()
{
    page.reset();
    QFile::remove(dir.filePath(QStringLiteral("face.png")));
}

void tst_QtFaceCollect::writeShot(int number, int grey)
{
    QImage shot(64, 48, QImage::Format_RGB32);
    shot.fill(QColor(grey, grey, grey));
    QVERIFY(shot.save(dir.filePath(QStringLiteral("gatherPhoto/show_%1.jpg").arg(number)), "JPG", 100));
}

QColor tst_QtFaceCollect::labelColour(const char *name) const
{
    const QPixmap pixmap = child<QLabel>(name)->pixmap(Qt::ReturnByValue);
    if (pixmap.isNull())
        return QColor();
    return pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2);
}

void tst_QtFaceCollect::form_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    QTest::newRow("lab_cap") << "lab_cap"
                             << "QtFaceCollect" << QRect(30, 40, 440, 300) << "";
    QTest::newRow("lab_preone") << "lab_preone"
                                << "QtFaceCollect" << QRect(30, 360, 80, 80) << "";
    QTest::newRow("lab_pretow") << "lab_pretow"
                                << "QtFaceCollect" << QRect(120, 360, 80, 80) << "";
    QTest::newRow("lab_prethree") << "lab_prethree"
                                  << "QtFaceCollect" << QRect(210, 360, 80, 80) << "";
    QTest::newRow("lab_prefour") << "lab_prefour"
                                 << "QtFaceCollect" << QRect(300, 360, 80, 80) << "";
    QTest::newRow("lab_prefive") << "lab_prefive"
                                 << "QtFaceCollect" << QRect(390, 360, 80, 80) << "";
    QTest::newRow("btn_BeginCollect")
        << "btn_BeginCollect"
        << "QtFaceCollect" << QRect(70, 500, 100, 30) << QString::fromUtf8("开始采集");
    QTest::newRow("lab_desc") << "lab_desc"
                              << "QtFaceCollect" << QRect(530, 40, 440, 400) << "";
    QTest::newRow("lab_message") << "lab_message"
                                 << "QtFaceCollect" << QRect(60, 450, 400, 25) << "";
    QTest::newRow("groupBox") << "groupBox"
                              << "QtFaceCollect" << QRect(10, 10, 481, 691) << QString::fromUtf8("人脸采集");
    QTest::newRow("btn_updateface") << "btn_updateface"
                                    << "groupBox" << QRect(320, 490, 100, 30)
                                    << QString::fromUtf8("上传人脸样本");
    QTest::newRow("pBar_face") << "pBar_face"
                               << "groupBox" << QRect(30, 550, 451, 23) << "";
    QTest::newRow("btnStop") << "btnStop"
                             << "groupBox" << QRect(190, 490, 100, 30) << QString::fromUtf8("停止采集");
    QTest::newRow("groupBox_2") << "groupBox_2"
                                << "QtFaceCollect" << QRect(510, 10, 480, 691)
                                << QString::fromUtf8("采集结果");
    QTest::newRow("lab_success") << "lab_success"
                                 << "groupBox_2" << QRect(80, 490, 300, 40) << "";
}

void tst_QtFaceCollect::form()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    QCOMPARE(page->objectName(), QStringLiteral("QtFaceCollect"));
    QCOMPARE(page->windowTitle(), QStringLiteral("QtFaceCollect"));
    QCOMPARE(page->size(), QSize(1024, 710));
    QWidget *widget = page->findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), text);
    else if (auto *box = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(box->title(), text);
    else if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
}

void tst_QtFaceCollect::buttonsFollowTheCollection()
{
    auto *start = child<QPushButton>("btn_BeginCollect");
    auto *stop = child<QPushButton>("btnStop");
    auto *bar = child<QProgressBar>("pBar_face");
    QVERIFY(start->isEnabled());
    QVERIFY(!stop->isEnabled());
    QVERIFY(child<QPushButton>("btn_updateface")->isHidden());
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(child<QLabel>("lab_message")->styleSheet(), QStringLiteral("color: rgb(255, 0, 0);"));
    QCOMPARE(child<QLabel>("lab_success")->styleSheet(), QStringLiteral("color: rgb(85, 255, 0);"));
    QVERIFY(child<QLabel>("lab_message")->font().bold());
    QCOMPARE(child<QLabel>("lab_message")->font().pointSize(), 15);

    // One list of what the page asks of the worker, in order.
    QStringList asked;
    connect(page.data(), &QtFaceCollect::start_play, this, [&asked] { asked << "play"; });
    connect(page.data(), &QtFaceCollect::start_collect, this, [&asked] { asked << "collect"; });
    connect(page.data(), &QtFaceCollect::signal_stop_coll, this, [&asked] { asked << "stop"; });

    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!start->isEnabled());
    QVERIFY(stop->isEnabled());
    QCOMPARE(asked, (QStringList {"play", "collect"}));

    // A refusal changes no button.
    MsgResult refused {QString::fromUtf8("采集失败，请重新采集"), false};
    page->show_face_msg(refused, QString(), 1);
    QVERIFY(!start->isEnabled());
    QVERIFY(stop->isEnabled());

    // The attempt limit offers the start again.
    bar->setValue(50);
    MsgResult givenUp {QString::fromUtf8("采集失败次数过多,请重新开始采集"), false};
    page->show_face_msg(givenUp, QString(), 2);
    QVERIFY(start->isEnabled());
    QVERIFY(!stop->isEnabled());
    QCOMPARE(child<QLabel>("lab_message")->text(), givenUp.message);
    QCOMPARE(bar->value(), bar->minimum() - 1);

    QTest::mouseClick(start, Qt::LeftButton);
    QTest::mouseClick(stop, Qt::LeftButton);
    QVERIFY(start->isEnabled());
    QVERIFY(!stop->isEnabled());
    QCOMPARE(asked, (QStringList {"play", "collect", "play", "collect", "stop"}));
}

void tst_QtFaceCollect::thumbnailsOfTheLatestAttempts()
{
    const char *const labels[] = {"lab_preone", "lab_pretow", "lab_prethree", "lab_prefour", "lab_prefive"};
    auto shown = [&] {
        QList<int> greys;
        for (const char *label : labels) {
            const QColor colour = labelColour(label);
            greys << (colour.isValid() ? (colour.red() + 5) / 10 * 10 : -1);
        }
        return greys;
    };
    for (const char *label : labels)
        child<QLabel>(label)->clear();

    writeShot(1, 10);
    page->slot_showImage(1, 1);
    QCOMPARE(shown(), (QList<int> {10, -1, -1, -1, -1}));

    for (int n = 2; n <= 5; ++n) {
        writeShot(n, n * 10);
        page->slot_showImage(1, n);
    }
    QCOMPARE(shown(), (QList<int> {10, 20, 30, 40, 50}));

    // The sixth attempt writes file 1 again; its picture lands in the first label.
    writeShot(1, 60);
    page->slot_showImage(1, 1);
    QCOMPARE(shown(), (QList<int> {60, 20, 30, 40, 50}));

    // From the seventh on the newest number is dropped again: the five files
    // are shown as they are now.
    writeShot(2, 70);
    page->slot_showImage(1, 2);
    QCOMPARE(shown(), (QList<int> {60, 70, 30, 40, 50}));

    // The list turned round once more: now it starts with 1, 1, 2, 3, 4. A
    // missing file shows an empty label.
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("gatherPhoto/show_3.jpg"))));
    page->slot_showImage(1, 3);
    QCOMPARE(shown(), (QList<int> {60, 60, 70, -1, 40}));
}

void tst_QtFaceCollect::acceptanceGoesToTheLastClient_data()
{
    QTest::addColumn<bool>("byFaceServices");
    QTest::addColumn<QString>("successText");

    QTest::newRow("face quality check") << true << QString::fromUtf8("采集成功");
    QTest::newRow("verdict of a service") << false << QString::fromUtf8("通过");
}

void tst_QtFaceCollect::acceptanceGoesToTheLastClient()
{
    QFETCH(bool, byFaceServices);
    QFETCH(QString, successText);

    QImage photo(320, 240, QImage::Format_RGB32);
    photo.fill(QColor(30, 140, 220));
    const QString path = dir.filePath(QStringLiteral("accepted.jpg"));
    QVERIFY(photo.save(path, "JPG"));

    page->openRequest(3, QStringLiteral("https://a.example"));
    page->openRequest(4, QStringLiteral("https://b.example"));
    QTest::mouseClick(child<QPushButton>("btn_BeginCollect"), Qt::LeftButton);
    child<QLabel>("lab_message")->setText(QStringLiteral("old"));

    QStringList order;
    QSignalSpy complete(page.data(), &QtFaceCollect::signal_photoAccepted);
    connect(page.data(), &QtFaceCollect::signal_photoAccepted, this, [&order] { order << "complete"; });
    connect(page.data(), &QtFaceCollect::signal_hidewindows, this, [&order] { order << "hide"; });
    if (byFaceServices) {
        CheckResult passed;
        passed.passed = true;
        page->show_check_msg(passed, path);
    } else {
        MsgResult passed {successText, true};
        page->show_face_msg(passed, path, 1);
    }

    QCOMPARE(order, (QStringList {"complete", "hide"}));
    QCOMPARE(complete.first().at(0).toULongLong(), quint64(4));
    const QImage sent = QImage::fromData(complete.first().at(1).toByteArray(), "JPG");
    QCOMPARE(sent.size(), QSize(320, 240));
    QCOMPARE(child<QLabel>("lab_success")->text(), successText);
    QCOMPARE(child<QLabel>("lab_message")->text(), QString());
    QCOMPARE(child<QProgressBar>("pBar_face")->value(), 100);
    QVERIFY(!child<QLabel>("lab_desc")->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(child<QPushButton>("btn_BeginCollect")->isEnabled());
    QVERIFY(child<QPushButton>("btnStop")->isEnabled());
}

// An accepted photo that cannot be read (removed, cut short) is not sent as an
// empty one: the page asks for a new collection and the request stays open.
void tst_QtFaceCollect::unreadablePhotoIsNotSent()
{
    QSignalSpy complete(page.data(), &QtFaceCollect::signal_photoAccepted);
    QSignalSpy ended(page.data(), &QtFaceCollect::signal_requestEnded);
    page->openRequest(1, QStringLiteral("https://a.example"));
    QTest::mouseClick(child<QPushButton>("btn_BeginCollect"), Qt::LeftButton);
    QFile cut(dir.filePath(QStringLiteral("cut.jpg")));
    QVERIFY(cut.open(QIODevice::WriteOnly));
    cut.write("\xFF\xD8\xFF");
    cut.close();
    MsgResult passed {QString::fromUtf8("通过"), true};
    page->show_face_msg(passed, cut.fileName(), 1);
    QCOMPARE(complete.count(), 0);
    QCOMPARE(ended.count(), 0);
    QVERIFY(page->hasOpenRequest());
    QCOMPARE(child<QLabel>("lab_message")->text(), QString::fromUtf8("采集失败,请重新采集"));
    QCOMPARE(child<QLabel>("lab_success")->text(), QString());
    QVERIFY(child<QPushButton>("btn_BeginCollect")->isEnabled());
}

void tst_QtFaceCollect::refusalsShowTheirMessage()
{
    auto *message = child<QLabel>("lab_message");
    auto *bar = child<QProgressBar>("pBar_face");
    bar->setValue(50);
    CheckResult blurry;
    blurry.blurry = true;
    page->show_check_msg(blurry, QString());
    QCOMPARE(message->text(), QString::fromUtf8("人脸不清晰,请离摄像头近一点"));
    QCOMPARE(bar->value(), bar->minimum() - 1);

    // A refusal without a reason leaves the last message.
    CheckResult none;
    page->show_check_msg(none, QString());
    QCOMPARE(message->text(), QString::fromUtf8("人脸不清晰,请离摄像头近一点"));
}

void tst_QtFaceCollect::cameraFailureIsShown()
{
    QSignalSpy complete(page.data(), &QtFaceCollect::signal_photoAccepted);
    // The camera opens only for a page on screen.
    page->show();
    page->startPreview();
    QTRY_COMPARE(
        child<QLabel>("lab_message")->text(), QString::fromUtf8("摄像头打开失败,请检查是否连接摄像头"));
    // The camera reporting that it opened clears the message.
    page->slot_showImage(3, 0);
    QCOMPARE(child<QLabel>("lab_message")->text(), QString());
    QCOMPARE(complete.count(), 0);
}

// The worker makes the live picture at the label's size, told as the page
// shows and whenever the label changes; the label shows it as it comes.
void tst_QtFaceCollect::livePictureAtTheLabelSize()
{
    const QString camera = dir.filePath(QStringLiteral("camera.avi"));
    QVERIFY(writeTestVideo(camera, QColor(200, 120, 60)));
    Settings::videoSource.set(camera);
    QVERIFY(writeFaceGuide(dir.filePath(QStringLiteral("face.png"))));
    auto *label = child<QLabel>("lab_cap");
    QtCamerPreviewThread *worker = page->cameraWorker();
    QCOMPARE(worker->previewSize(), QSize(440, 300));
    WorkerRelay relay(worker);
    QSignalSpy pictures(&relay, &WorkerRelay::showCamera);

    // Resized off screen: the worker hears of it as the page shows, before
    // the camera opens, so every picture has the new size.
    label->resize(200, 200);
    page->show();
    QCOMPARE(worker->previewSize(), QSize(200, 200));
    page->startPreview();
    QTRY_VERIFY(pictures.count() >= 2);
    for (const QList<QVariant> &arguments : pictures) {
        const QImage picture = arguments.at(0).value<QImage>();
        QCOMPARE(picture.size(), QSize(200, 150));
        QString whyNot;
        QVERIFY2(shownUnderFaceGuide(picture, QColor(200, 120, 60), &whyNot), qPrintable(whyNot));
    }
    QTRY_COMPARE(label->pixmap(Qt::ReturnByValue).size(), QSize(200, 150));

    // Larger on screen: the page scales nothing up, the worker makes them so.
    label->resize(880, 600);
    QCOMPARE(worker->previewSize(), QSize(880, 600));
    QTRY_COMPARE(relay.lastPicture.size(), QSize(800, 600));
    QTRY_COMPARE(label->pixmap(Qt::ReturnByValue).size(), QSize(800, 600));

    // Smaller again: pictures made before the worker heard of it are scaled
    // down, and the page, which receives each picture before the relay, shows
    // one of the new size once the relay has one.
    label->resize(220, 150);
    QTRY_COMPARE(relay.lastPicture.size(), QSize(200, 150));
    QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), QSize(200, 150));
    QCOMPARE(label->pixmap(Qt::ReturnByValue).toImage().format(), QImage::Format_RGB32);
}

// A face service that keeps failing pauses the collection as the clerk's stop
// would: the page says why, offers the start again, and the page that asked
// still gets its photo once the service is back.
void tst_QtFaceCollect::serviceFaultsPauseTheCollection()
{
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("facePhoto"))));
    const QString camera = dir.filePath(QStringLiteral("camera.avi"));
    QVERIFY(writeTestVideo(camera, QColor(200, 120, 60)));
    Settings::videoSource.set(camera);
    Settings::verifyType.set(1);
    Settings::collectTimer.set(0);
    serveAcceptingFaceServices(services);
    services.setResponse(
        "/rest/2.0/face/v3/detect", LocalHttpResponse::text("<html>Bad Gateway</html>", "text/html", 502));
    auto *start = child<QPushButton>("btn_BeginCollect");
    auto *stop = child<QPushButton>("btnStop");
    auto *message = child<QLabel>("lab_message");
    QSignalSpy complete(page.data(), &QtFaceCollect::signal_photoAccepted);
    QSignalSpy ended(page.data(), &QtFaceCollect::signal_requestEnded);
    QSignalSpy notices(page.data(), &QtFaceCollect::signal_requestNotice);
    QStringList shown;
    connect(page->cameraWorker(), &QtCamerPreviewThread::signal_check_msg, this,
        [&shown](MsgResult &result, QString, int) { shown << result.message; });

    page->show();
    page->openRequest(2, QStringLiteral("https://a.example"));
    QTest::mouseClick(start, Qt::LeftButton);
    const QString paused = QStringLiteral("人脸服务暂不可用,采集已暂停,请稍后重新开始采集");
    QTRY_COMPARE_WITH_TIMEOUT(message->text(), paused, 20000);
    const QString unavailable = QStringLiteral("人脸服务暂不可用,请稍后再试");
    QCOMPARE(shown, (QStringList {unavailable, unavailable, unavailable, paused}));
    QTRY_VERIFY(start->isEnabled());
    QVERIFY(!stop->isEnabled());
    QTRY_VERIFY(page->cameraWorker()->isStopRequested());
    QVERIFY(page->hasOpenRequest());
    QCOMPARE(ended.count(), 0);
    QCOMPARE(complete.count(), 0);
    // The page that asked hears of the pause as a pause, not as attempts used up.
    QList<FaceNotice> heard;
    for (const QList<QVariant> &notice : qAsConst(notices))
        heard << notice.at(1).value<FaceNotice>();
    QCOMPARE(heard.last(), FaceNotice::ServicePaused);
    QVERIFY(!heard.contains(FaceNotice::AttemptsExhausted));

    serveAcceptingFaceServices(services);
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 20000);
    QCOMPARE(complete.first().at(0).toULongLong(), quint64(2));
    // The live picture is made at the label's size; the photo is the camera's frame.
    QCOMPARE(QImage::fromData(complete.first().at(1).toByteArray(), "JPG").size(), QSize(640, 480));
}

// The clerk sees where the photo goes, as the window names the request's
// site, and nothing once its request has ended.
void tst_QtFaceCollect::recipientIsNamed()
{
    auto *recipient = child<QLabel>("lab_origin");
    QCOMPARE(recipient->text(), QString::fromUtf8("照片不发送给网页"));
    page->openRequest(1, QStringLiteral("https://platform.example.gov.cn"));
    const QString shown = QString::fromUtf8("照片将发送给网页: https://platform.example.gov.cn");
    QCOMPARE(recipient->text(), shown);
    // The same request again keeps it.
    page->openRequest(1, QStringLiteral("https://platform.example.gov.cn"));
    QCOMPARE(recipient->text(), shown);
    page->endRequest(FaceRequestEnd::IdCardPageSelected);
    QCOMPARE(recipient->text(), QString::fromUtf8("照片不发送给网页"));
    // The clerk's own request sends the photo nowhere.
    page->openRequest(2, QString());
    QCOMPARE(recipient->text(), QString::fromUtf8("照片不发送给网页"));
}

void tst_QtFaceCollect::answerFileDialog(const QString &path)
{
    auto *poll = new QTimer(page.data());
    // Answered again at every tick while it shows: a dialog caught before it is
    // ready to close ignores the answer.
    connect(poll, &QTimer::timeout, poll, [path] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // The typed name counts only while nothing is selected in the list,
        // which the dialog may still be filling.
        for (QAbstractItemView *view : dialog->findChildren<QAbstractItemView *>())
            view->clearSelection();
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        static_cast<QDialog *>(dialog)->accept();
    });
    poll->start(20);
}

void tst_QtFaceCollect::sampleUpload_data()
{
    QTest::addColumn<QByteArray>("detection");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<bool>("chooseFile");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("success");
    QTest::addColumn<int>("requests");

    const QByteArray blurred = passingDetectionReply().replace("\"blur\": 0.1", "\"blur\": 0.9");
    const QString refused = QString::fromUtf8("人脸样本不合格,请重新上传");
    QTest::newRow("accepted") << passingDetectionReply() << QByteArray("OP_SUS-1000") << true << QString()
                              << QString::fromUtf8("人脸样本上传成功") << 4;
    QTest::newRow("refused by the judgement")
        << blurred << QByteArray("OP_SUS-1000") << true << refused << QString() << 2;
    QTest::newRow("refused by the validation service")
        << passingDetectionReply() << QByteArray("OP_EXP-3002") << true << refused << QString() << 4;
    QTest::newRow("no file chosen") << passingDetectionReply() << QByteArray("OP_SUS-1000") << false
                                    << QString() << QString() << 0;
}

void tst_QtFaceCollect::sampleUpload()
{
    QFETCH(QByteArray, detection);
    QFETCH(QByteArray, code);
    QFETCH(bool, chooseFile);
    QFETCH(QString, message);
    QFETCH(QString, success);
    QFETCH(int, requests);

    serveAcceptingFaceServices(services);
    services.setResponse("/rest/2.0/face/v3/detect", LocalHttpResponse::json(detection));
    services.setResponse("/valid/detect", LocalHttpResponse::json("{\"code\": \"" + code + "\"}"));
    const int requestsBefore = services.requestCount();

    QImage sample(300, 400, QImage::Format_RGB32);
    sample.fill(QColor(180, 140, 120));
    const QString path = dir.filePath(QStringLiteral("sample.png"));
    QVERIFY(sample.save(path));

    page->openRequest(5, QStringLiteral("https://a.example"));
    QSignalSpy complete(page.data(), &QtFaceCollect::signal_photoAccepted);
    QSignalSpy hide(page.data(), &QtFaceCollect::signal_hidewindows);
    answerFileDialog(chooseFile ? path : QString());
    page->on_btn_updateface_clicked();

    // Without a refusal the label keeps whatever it had (the camera's message).
    if (!message.isEmpty())
        QCOMPARE(child<QLabel>("lab_message")->text(), message);
    QCOMPARE(child<QLabel>("lab_success")->text(), success);
    QCOMPARE(services.requestCount() - requestsBefore, requests);
    QCOMPARE(complete.count(), success.isEmpty() ? 0 : 1);
    QCOMPARE(hide.count(), complete.count());
    if (!success.isEmpty()) {
        QCOMPARE(complete.first().at(0).toULongLong(), quint64(5));
        // The photo the services judged is the one sent.
        const QByteArray sent = complete.first().at(1).toByteArray();
        QCOMPARE(QImage::fromData(sent, "JPG").size(), QSize(300, 400));
        bool judged = false;
        for (const LocalHttpRequest &request : services.requests())
            judged = judged || request.body.contains(sent.toBase64());
        QVERIFY(judged);
        // The upload ends the preview; it never touches the progress bar.
        QTRY_VERIFY(page->cameraWorker()->isStopRequested());
        QCOMPARE(child<QProgressBar>("pBar_face")->value(), 0);
    }
}

QTEST_MAIN(tst_QtFaceCollect)
#include "tst_qtfacecollect.moc"
