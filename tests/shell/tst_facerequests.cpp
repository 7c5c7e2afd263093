/*
 * Drives single face requests through an in-process Tolvane window and the bridge it serves on
 * port 10080. Each row builds a fresh window from a Setup.ini that points at a local server, lets
 * the window go into the tray, and then talks to it through WebSocket test clients. The face
 * page's state is read through its cameraWorker, openRequestNumber and currentCollection
 * properties and its named child widgets, and the clerk's buttons are pressed with QTest. Late
 * camera reports are made by emitting the worker's signals with an earlier collection number, and
 * settle() proves that the page's answers have arrived before they are checked.
 */
#include "bridge/Protocol.h"
#include "config/Settings.h"
#include "face/FaceState.h"
#include "idcard/SdtApiLibrary.h"
#include "shell/FaceModuleLoader.h"
#include "shell/Tolvane.h"
#include "shell/base/ExitDeadline.h"
#include "shell/base/MsgResult.h"
#include "tests/shell/FaceInProcess.h"
#include "tests/testlib/LocalHttpServer.h"
#include "tests/testlib/WsTestClient.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// One face request, from the page's "ID_FACE_RED" to its photo, through the
// real window, its bridge on port 10080 and the face page of the face library.
// The camera worker's reports reach the face page queued, so that another
// event may come first: the table forces such orders by handing the page a
// report of an earlier collection after the event, as it would arrive late.
class tst_FaceRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void lateReportsReachNoOtherRequest_data();
    void lateReportsReachNoOtherRequest();
    void pageGetsTheJpegTheServicesJudged_data();
    void pageGetsTheJpegTheServicesJudged();

private:
    // Null until a face request has needed the face page. The helpers below dereference it, so
    // they are called only after ask() or an equivalent wait.
    QWidget *facePage() const { return window->facePageWidget(); }
    QObject *worker() const { return facePage()->property("cameraWorker").value<QObject *>(); }
    // Zero while no request is open. ask() treats a changed nonzero number as the sign that its
    // own page's request was taken.
    quint64 openRequest() const { return facePage()->property("openRequestNumber").toULongLong(); }
    // Nonzero once 开始采集 has started a collection. The late reports in the table carry an older
    // number than this one.
    quint64 collection() const { return facePage()->property("currentCollection").toULongLong(); }
    template<typename T> T *pageChild(const char *name) const
    {
        return facePage()->findChild<T *>(QLatin1String(name));
    }
    void click(const char *button);
    // The page's face request, open once the face page serves it.
    bool ask(WsTestClient &page);
    // Everything sent to `page` before now has arrived.
    bool settle(WsTestClient &page);
    QImage livePicture() const;

    QTemporaryDir root;
    QString workDir;
    LocalHttpServer services;
    // Recreated in init and destroyed in cleanup, so each row starts with a hidden window and no
    // open request.
    QScopedPointer<Tolvane> window;
};

namespace {

// Both pages of a row use this same origin, so a second page can take over the first page's
// request.
const QString site = QStringLiteral("https://platform.example");
// The colour of the clip that prepareWorkFolder writes. A live-picture pixel of this colour means
// camera frames are being shown.
const QColor cameraColour(40, 160, 90);

// Drops version 2 notices (type 4), which arrive between the answers, so the answers can be
// compared by their position.
QStringList withoutNotices(const QStringList &messages)
{
    QStringList kept;
    for (const QString &message : messages) {
        if (!message.contains(QStringLiteral("\"type\":4")))
            kept << message;
    }
    return kept;
}

} // namespace

void tst_FaceRequests::initTestCase()
{
    QVERIFY(root.isValid());
    workDir = root.filePath(QStringLiteral("work"));
    QVERIFY(FaceInProcess::prepareWorkFolder(workDir, cameraColour));
    // Both loaders look for their libraries in the build's bin folder.
    SdtApiLibrary::setProgramFolder(QStringLiteral(TOLVANE_BIN_DIR));
    FaceModuleLoader::setProgramFolder(QStringLiteral(TOLVANE_BIN_DIR));
    QVERIFY(services.listen());
    // "{}" leaves every setting as written. /check refuses each attempt, so no collection is
    // accepted unless a row swaps that answer.
    services.setResponse("/facesetting.json", LocalHttpResponse::json("{}"));
    services.setResponse(
        "/check", LocalHttpResponse::json(R"({"checkInfo": "no", "checkInfo_text": "请正对摄像头"})"));
}

void tst_FaceRequests::init()
{
    const QString ini = root.filePath(QStringLiteral("Setup.ini"));
    QVERIFY(FaceInProcess::writeSetup(ini, services, workDir));
    // Must be set before Tolvane is constructed, so the window reads this row's file.
    Settings::setSettingsFilePath(ini);
    window.reset(new Tolvane);
    window->show();
    // After show(), the window goes into the tray by itself. A row starts only once the window is
    // hidden.
    QTRY_VERIFY(!window->isVisible());
}

void tst_FaceRequests::cleanup()
{
    window.reset();
    // ExitDeadline and the settings path are process-wide, so they are reset before the next row
    // builds its window.
    ExitDeadline::reset();
    Settings::setSettingsFilePath(QString());
}

void tst_FaceRequests::click(const char *button)
{
    auto *pushButton = pageChild<QPushButton>(button);
    QVERIFY(pushButton);
    // Waits until the button is enabled, so the click is not lost on a disabled button.
    QTRY_VERIFY(pushButton->isEnabled());
    QTest::mouseClick(pushButton, Qt::LeftButton);
}

bool tst_FaceRequests::ask(WsTestClient &page)
{
    page.setSubprotocols(Protocol::versionTwo);
    // Opens in tries of 1 s for up to 10 s, because the bridge may not accept connections yet.
    if (!QTest::qWaitFor([&page] { return page.open(10080, 1000); }, 10000))
        return false;
    // Read before sending. When an earlier page's request is open, only a changed number shows
    // that this page's request was taken.
    const quint64 before = window->facePageWidget() ? openRequest() : 0;
    page.send(Protocol::faceRequest);
    return QTest::qWaitFor(
        [&] { return facePage() && openRequest() != 0 && openRequest() != before; }, 10000);
}

bool tst_FaceRequests::settle(WsTestClient &page)
{
    // A notice may follow the status: its answer is counted, not looked for last.
    const auto statuses = [&page] { return page.messages.filter(QStringLiteral("\"type\":0,")).size(); };
    const int before = int(statuses());
    // The bridge answers this page in order. Once the status answer has arrived, every earlier
    // answer to the page has arrived too.
    page.send(Protocol::statusRequest);
    return QTest::qWaitFor([&] { return statuses() > before; }, 10000);
}

QImage tst_FaceRequests::livePicture() const
{
    // The preview label's current picture. Pixel (200, 150) of it shows whether camera frames are
    // on screen.
    return pageChild<QLabel>("lab_cap")->pixmap(Qt::ReturnByValue).toImage();
}

void tst_FaceRequests::lateReportsReachNoOtherRequest_data()
{
    QTest::addColumn<QString>("order");
    QTest::newRow("a photo of a stopped collection, after the next page's start")
        << "停止采集, B asks, 开始采集, A's photo";
    QTest::newRow("attempts of the last collection, after the next page asked")
        << "B asks, A's thumbnail, refusal and progress";
    QTest::newRow("a refusal after the page has gone") << "A leaves, A's refusal";
    QTest::newRow("a photo after the page cancelled") << "A cancels, A's photo";
    QTest::newRow("a frame after the window went to the tray") << "tray, a late frame";
}

void tst_FaceRequests::lateReportsReachNoOtherRequest()
{
    QFETCH(QString, order);
    WsTestClient first(site), second(site);
    QVERIFY(ask(first));
    const quint64 firstRequest = openRequest();
    click("btn_BeginCollect");
    const quint64 firstCollection = collection();
    QVERIFY(firstCollection != 0);
    // Waits until the preview shows the camera's colour, so the first collection is running before
    // any late report is made.
    QTRY_VERIFY(livePicture().pixelColor(200, 150) == cameraColour);

    QImage photo(320, 240, QImage::Format_RGB32);
    photo.fill(Qt::darkYellow);
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        // Encodes the JPEG in memory. It is the photo that a late collectionEnded carries.
        QVERIFY(photo.save(&buffer, "JPG"));
    }
    const MsgResult accepted {QStringLiteral("通过"), true};
    const MsgResult refused {QStringLiteral("人脸太小,请离摄像头近一点"), false};
    // As the worker's reports arrive: on the page's thread, in this order.
    const auto report
        = [this](const char *signal, QGenericArgument a, QGenericArgument b = QGenericArgument(),
              QGenericArgument c = QGenericArgument(), QGenericArgument d = QGenericArgument()) {
              // Emits the worker's signal by name from the test thread. Each call passes the first
              // collection's number, as a report of that collection arriving after the event this
              // row set up.
              QVERIFY(QMetaObject::invokeMethod(worker(), signal, Qt::DirectConnection, a, b, c, d));
          };
    auto *message = pageChild<QLabel>("lab_message");
    auto *success = pageChild<QLabel>("lab_success");
    const QImage placeholder = pageChild<QLabel>("lab_prefive")->pixmap(Qt::ReturnByValue).toImage();

    if (order.startsWith(QStringLiteral("停止采集"))) {
        click("btnStop");
        QVERIFY(ask(second));
        click("btn_BeginCollect");
        // The new collection has a different number, so the report below belongs to a collection
        // that is no longer current.
        QVERIFY(collection() != firstCollection);
        report("collectionEnded", Q_ARG(quint64, firstCollection),
            Q_ARG(CollectionEnd, CollectionEnd::Accepted), Q_ARG(MsgResult, accepted),
            Q_ARG(QByteArray, jpeg));
        QVERIFY(settle(second));
        QVERIFY(settle(first));
        // Neither page has a photo; the first was told its request was taken over.
        QCOMPARE(withoutNotices(second.messages).filter(QStringLiteral("ImgCode")), QStringList());
        QCOMPARE(withoutNotices(first.messages).first(),
            QStringLiteral(R"({"type":3,"request":"ID_FACE_RED","code":"REPLACED"})"));
        QCOMPARE(success->text(), QString());
        QVERIFY(openRequest() != firstRequest);
    } else if (order.startsWith(QStringLiteral("B asks"))) {
        QVERIFY(ask(second));
        QImage thumbnail(160, 120, QImage::Format_RGB32);
        thumbnail.fill(Qt::magenta);
        report("collectionShot", Q_ARG(quint64, firstCollection), Q_ARG(int, 1), Q_ARG(QImage, thumbnail));
        report("collectionRefused", Q_ARG(quint64, firstCollection), Q_ARG(MsgResult, refused));
        report("collectionProgress", Q_ARG(quint64, firstCollection), Q_ARG(int, 50));
        QVERIFY(settle(second));
        // The next person's page shows nothing of the last, and its page hears nothing of it.
        QCOMPARE(pageChild<QLabel>("lab_preone")->pixmap(Qt::ReturnByValue).toImage(), placeholder);
        QCOMPARE(message->text(), QString());
        QCOMPARE(pageChild<QProgressBar>("pBar_face")->value(), 0);
        QCOMPARE(second.messages.filter(QStringLiteral("ATTEMPT_REFUSED")), QStringList());
    } else if (order.startsWith(QStringLiteral("A leaves"))) {
        first.webSocket().close();
        QVERIFY(first.waitForDisconnected());
        // The page's disconnect is shown on the face page. The late refusal below must leave this
        // text in place.
        QTRY_COMPARE(message->text(), QStringLiteral("网页已断开"));
        report("collectionRefused", Q_ARG(quint64, firstCollection), Q_ARG(MsgResult, refused));
        QCOMPARE(message->text(), QStringLiteral("网页已断开"));
        QCOMPARE(openRequest(), quint64(0));
    } else if (order.startsWith(QStringLiteral("A cancels"))) {
        first.send(Protocol::faceCancel);
        // Waits for the request's CANCELLED answer and the cancel's own DONE answer.
        QVERIFY(first.waitForMessages(2, 10000));
        QTRY_COMPARE(openRequest(), quint64(0));
        report("collectionEnded", Q_ARG(quint64, firstCollection),
            Q_ARG(CollectionEnd, CollectionEnd::Accepted), Q_ARG(MsgResult, accepted),
            Q_ARG(QByteArray, jpeg));
        QVERIFY(settle(first));
        // One final answer, and the cancel's own.
        const QStringList answers = withoutNotices(first.messages);
        QCOMPARE(answers.mid(0, 2),
            (QStringList {R"({"type":3,"request":"ID_FACE_RED","code":"CANCELLED"})",
                R"({"type":3,"request":"ID_FACE_CANCEL","code":"DONE"})"}));
        // The three answers are CANCELLED, DONE and settle's status answer. A photo sent because
        // of the late report would make a fourth.
        QCOMPARE(answers.size(), 3);
        QVERIFY(answers.last().contains(QStringLiteral("\"type\":0,")));
    } else {
        // Sends the window into the tray. Afterwards the preview no longer shows camera frames.
        QVERIFY(QMetaObject::invokeMethod(window.data(), "slot_hide"));
        QTRY_VERIFY(!window->isVisible());
        QVERIFY(livePicture().pixelColor(200, 150) != cameraColour);
        // A frame already on its way as the camera closed.
        QImage frame(400, 300, QImage::Format_RGB32);
        frame.fill(cameraColour);
        report("showCamera", Q_ARG(QImage, frame));
        QVERIFY(livePicture().pixelColor(200, 150) != cameraColour);
        // Emitting activated(Trigger) brings the window up as a click on the tray icon would. The
        // stale frame must not appear after the window comes back.
        emit const_cast<QSystemTrayIcon &>(window->systemTrayIcon()).activated(QSystemTrayIcon::Trigger);
        QVERIFY(QTest::qWaitForWindowExposed(window.data()));
        QVERIFY(livePicture().pixelColor(200, 150) != cameraColour);
    }
}

void tst_FaceRequests::pageGetsTheJpegTheServicesJudged_data()
{
    QTest::addColumn<bool>("versionTwo");
    QTest::newRow("version 1") << false;
    QTest::newRow("version 2") << true;
}

void tst_FaceRequests::pageGetsTheJpegTheServicesJudged()
{
    QFETCH(bool, versionTwo);
    services.setResponse(
        "/check", LocalHttpResponse::json(R"({"checkInfo": "yes", "checkInfo_text": "通过"})"));
    // Requests made before this row are skipped, so only this collection's /check requests are
    // read.
    const int checksBefore = int(services.requests().size());
    WsTestClient page(site);
    if (versionTwo) {
        QVERIFY(ask(page));
    } else {
        // Version 1 opens without the tolvane.v2 subprotocol, so it waits for the open request
        // directly instead of calling ask().
        QVERIFY(QTest::qWaitFor([&page] { return page.open(10080, 1000); }, 10000));
        page.send(Protocol::faceRequest);
        QTRY_VERIFY(facePage() && openRequest() != 0);
    }
    click("btn_BeginCollect");
    QTRY_VERIFY_WITH_TIMEOUT(!withoutNotices(page.messages).isEmpty(), 20000);
    const QJsonObject reply
        = QJsonDocument::fromJson(withoutNotices(page.messages).first().toUtf8()).object();
    QCOMPARE(reply.value(QStringLiteral("type")).toInt(), 2);
    const QByteArray sent = reply.value(QStringLiteral("ImgCode")).toString().toLatin1();

    QByteArray judged;
    const QList<LocalHttpRequest> requests = services.requests();
    for (int i = checksBefore; i < requests.size(); ++i) {
        // The body is "image=" followed by the percent-encoded base64 photo. When several attempts
        // were judged, the last /check request wins.
        if (requests.at(i).path() == "/check")
            judged = QByteArray::fromPercentEncoding(requests.at(i).body.mid(int(qstrlen("image="))));
    }
    QVERIFY(!judged.isEmpty());
    // The very bytes the face-check server judged; one encoding of the frame.
    QCOMPARE(sent, judged);
    const QImage photo = QImage::fromData(QByteArray::fromBase64(sent), "JPG");
    QCOMPARE(photo.size(), QSize(640, 480));
    // Restores the refusing answer the other rows expect, because services is shared across rows.
    services.setResponse(
        "/check", LocalHttpResponse::json(R"({"checkInfo": "no", "checkInfo_text": "请正对摄像头"})"));
}

QTEST_MAIN(tst_FaceRequests)
#include "tst_facerequests.moc"
