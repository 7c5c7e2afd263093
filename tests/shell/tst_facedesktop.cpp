#include "tests/face/FaceFixture.h"
#include "tests/shell/FaceWindow.h"
#include "tests/testlib/LocalHttpServer.h"
#include "tests/testlib/ProgramCopy.h"
#include "tests/testlib/WsTestClient.h"
#include "tests/testlib/XDesktop.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// The face collection end to end with the program's own window, on an X
// desktop with a notification area: a page's "ID_FACE_RED" brings the window up
// on the face page, the clerk clicks "开始采集", and the accepted photo goes
// back to that page while the window goes into the tray. The camera is a video
// file; the face API and the validation service are local servers that accept
// every photo.
class tst_FaceDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void acceptedPhotoGoesToTheAskingPage();
    void toolbarCollectionGoesToNoPage();
    void requestAtTheFirstMomentBringsTheWindowUp();
    void photoStaysWithTheAskingSite();
    void versionTwoPageHearsWhatTheClerkSees();
    void settingsFromTheServerDecideOnceTheFaceLibraryIsLoaded();

private:
    // Starts the copy; with `waitForTray`, returns once it serves 10080 and its
    // window has gone into the tray.
    void startProgram(bool waitForTray);

    // The window as it is now.
    XDesktop::Window mainWindow() const { return desktop.findWindow(FaceWindow::titleLine()); }

    XDesktop desktop;
    QTemporaryDir dir;
    QString clip;
    LocalHttpServer services;
    QScopedPointer<ProgramCopy> copy;
};

void tst_FaceDesktop::initTestCase()
{
#ifndef Q_OS_LINUX
    QSKIP("X desktop and /proc only");
#endif
    TOLVANE_START_DESKTOP(desktop, true);
    QVERIFY(dir.isValid());
    clip = dir.filePath(QStringLiteral("camera.avi"));
    QVERIFY(writeTestVideo(clip, QColor(200, 120, 60), 100));

    QVERIFY(services.listen());
    serveAcceptingFaceServices(services);
}

void tst_FaceDesktop::init()
{
    serveAcceptingFaceServices(services);
    copy.reset(new ProgramCopy);
    QVERIFY(copy->isValid());
    QVERIFY(FaceWindow::writeFaceSetup(*copy, clip, services, services));
}

void tst_FaceDesktop::startProgram(bool waitForTray)
{
    copy->start(QString(), {}, desktop.environment(copy->environment()));
    if (!waitForTray)
        return;
    QVERIFY(copy->waitUntilServing(20000));
    // In the tray: the window has gone there once the icon is docked.
    QTRY_VERIFY_WITH_TIMEOUT(desktop.findWindow(FaceWindow::iconInPanelLine()).isValid(), 20000);
    QVERIFY(!desktop.isViewable(mainWindow()));
}

void tst_FaceDesktop::cleanup()
{
    if (copy)
        QCOMPARE(copy->stop(15000), 0);
    copy.reset();
}

void tst_FaceDesktop::acceptedPhotoGoesToTheAskingPage()
{
    startProgram(true);
    if (QTest::currentTestFailed())
        return;
    WsTestClient client;
    QVERIFY(client.open(10080));
    client.send(QStringLiteral("ID_FACE_RED"));
    QTRY_VERIFY_WITH_TIMEOUT(desktop.isViewable(mainWindow()), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(mainWindow().geometry.size(), QSize(1024, 700), 10000);
    // The start button does nothing before the camera is open.
    QTRY_VERIFY_WITH_TIMEOUT(FaceWindow::playsVideo(copy->process()->processId(), clip), 15000);
    QVERIFY(client.messages.isEmpty());

    desktop.click(FaceWindow::startButton(mainWindow().geometry));
    QVERIFY(client.waitForMessages(1, 20000));
    QCOMPARE(client.messages.size(), 1);
    const QJsonObject reply = QJsonDocument::fromJson(client.messages.first().toUtf8()).object();
    QCOMPARE(reply.value(QStringLiteral("type")).toInt(), 2);
    const QByteArray jpeg
        = QByteArray::fromBase64(reply.value(QStringLiteral("ImgCode")).toString().toLatin1());
    QVERIFY(jpeg.startsWith("\xFF\xD8\xFF"));
    const QImage photo = QImage::fromData(jpeg, "JPEG");
    QVERIFY(!photo.isNull());
    QCOMPARE(photo.size(), QSize(640, 480));

    // The window goes into the tray.
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.isViewable(mainWindow()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(desktop.findWindow(FaceWindow::iconInPanelLine()).isValid(), 10000);
}

void tst_FaceDesktop::toolbarCollectionGoesToNoPage()
{
    startProgram(true);
    if (QTest::currentTestFailed())
        return;
    // A page that is connected but asks for no face.
    WsTestClient client;
    QVERIFY(client.open(10080));

    // The clerk brings the window up from the tray and picks 人脸采集.
    const XDesktop::Window icon = desktop.findWindow(FaceWindow::iconInPanelLine());
    QVERIFY(icon.isValid());
    desktop.click(icon.geometry.center());
    QTRY_VERIFY_WITH_TIMEOUT(desktop.isViewable(mainWindow()), 10000);
    QCOMPARE(mainWindow().geometry.size(), QSize(900, 400));
    desktop.click(FaceWindow::faceAction(mainWindow().geometry));
    QTRY_COMPARE_WITH_TIMEOUT(mainWindow().geometry.size(), QSize(1024, 700), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(FaceWindow::playsVideo(copy->process()->processId(), clip), 15000);

    const int requestsBefore = services.requestCount();
    desktop.click(FaceWindow::startButton(mainWindow().geometry));
    // Accepted: the window goes into the tray.
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.isViewable(mainWindow()), 20000);
    QVERIFY(services.requestCount() > requestsBefore);

    // The photo went to the bridge before the window hid; a card request sent
    // now is answered after anything the bridge had for this page.
    client.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(client.waitForMessages(1, 10000));
    const QJsonObject card = QJsonDocument::fromJson(client.messages.first().toUtf8()).object();
    QCOMPARE(card.value(QStringLiteral("type")).toInt(), 1);
}

void tst_FaceDesktop::requestAtTheFirstMomentBringsTheWindowUp()
{
    // A page that was waiting for the program asks the moment the port takes
    // connections: the window is still on its way into the tray then.
    startProgram(false);
    QScopedPointer<WsTestClient> page;
    const auto ended = [this] { return copy->process()->state() != QProcess::Running; };
    QVERIFY(QTest::qWaitFor(
        [&] {
            page.reset(new WsTestClient);
            return ended() || page->open(10080, 500);
        },
        20000));
    QVERIFY2(!ended(), "the program ended before it served");
    WsTestClient &client = *page;
    client.send(QStringLiteral("ID_FACE_RED"));

    QTRY_VERIFY_WITH_TIMEOUT(desktop.isViewable(mainWindow()), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(mainWindow().geometry.size(), QSize(1024, 700), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(FaceWindow::playsVideo(copy->process()->processId(), clip), 15000);
    // Still up once the start has settled: the tray icon is docked by now.
    QTRY_VERIFY_WITH_TIMEOUT(desktop.findWindow(FaceWindow::iconInPanelLine()).isValid(), 20000);
    QVERIFY(desktop.isViewable(mainWindow()));
    QVERIFY(FaceWindow::playsVideo(copy->process()->processId(), clip));
    QVERIFY(client.messages.isEmpty());
}

// A page of another site asking meanwhile does not take the photo; once the
// request has ended with the photo, it may ask.
void tst_FaceDesktop::photoStaysWithTheAskingSite()
{
    QVERIFY(FaceWindow::writeSetup(*copy,
        FaceWindow::faceSetup(clip, services, services) << qMakePair(QStringLiteral("consentAllowed"),
            QStringLiteral("https://platform.example.gov.cn,https://elsewhere.example"))));
    startProgram(true);
    WsTestClient asking(QStringLiteral("https://platform.example.gov.cn"));
    WsTestClient other(QStringLiteral("https://elsewhere.example"));
    QVERIFY(asking.open(10080));
    QVERIFY(other.open(10080));
    asking.send(QStringLiteral("ID_FACE_RED"));
    QTRY_VERIFY_WITH_TIMEOUT(desktop.isViewable(mainWindow()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(FaceWindow::playsVideo(copy->process()->processId(), clip), 15000);
    other.send(QStringLiteral("ID_FACE_RED"));
    // Answered after its face request: that one has been handled.
    other.send(QStringLiteral("TOLVANE_STATUS"));
    QVERIFY(other.waitForMessages(1, 10000));

    desktop.click(FaceWindow::startButton(mainWindow().geometry));
    QVERIFY(asking.waitForMessages(1, 20000));
    QVERIFY(asking.messages.first().contains(QStringLiteral("\"type\":2")));
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.isViewable(mainWindow()), 10000);
    QVERIFY(copy->runLog().contains(QStringLiteral("(\"https://elsewhere.example\") refused")));

    // The request ended with the photo: the other site's page is served now.
    other.send(QStringLiteral("ID_FACE_RED"));
    QTRY_VERIFY_WITH_TIMEOUT(desktop.isViewable(mainWindow()), 10000);
    other.send(QStringLiteral("TOLVANE_STATUS"));
    QVERIFY(other.waitForMessages(2, 10000));
    QCOMPARE(other.messages.filter(QStringLiteral("ImgCode")).size(), 0);
}

// A page of protocol version 2 learns what the clerk sees while its request
// is open, and how it ended: the collection started, the face service's
// refusals, the clerk's stop, and the program's end.
void tst_FaceDesktop::versionTwoPageHearsWhatTheClerkSees()
{
    QByteArray tooSmall = passingDetectionReply();
    tooSmall.replace("\"width\": 220, \"height\": 240", "\"width\": 60, \"height\": 70");
    services.setResponse("/rest/2.0/face/v3/detect", LocalHttpResponse::json(tooSmall));
    startProgram(true);
    if (QTest::currentTestFailed())
        return;
    WsTestClient page;
    page.setSubprotocols("tolvane.v2");
    QVERIFY(page.open(10080));
    page.send(QStringLiteral("ID_FACE_RED"));
    QTRY_VERIFY_WITH_TIMEOUT(desktop.isViewable(mainWindow()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(FaceWindow::playsVideo(copy->process()->processId(), clip), 15000);

    const auto events = [&page] {
        QStringList seen;
        for (const QString &message : qAsConst(page.messages)) {
            const QJsonObject notice = QJsonDocument::fromJson(message.toUtf8()).object();
            seen << (notice.value(QStringLiteral("type")).toInt() == 4
                    ? notice.value(QStringLiteral("event")).toString()
                    : notice.value(QStringLiteral("code")).toString());
        }
        return seen;
    };
    desktop.click(FaceWindow::startButton(mainWindow().geometry));
    QTRY_VERIFY_WITH_TIMEOUT(events().contains(QStringLiteral("ATTEMPT_REFUSED")), 20000);
    QCOMPARE(events().first(), QStringLiteral("COLLECTING"));
    const QJsonObject refusal = QJsonDocument::fromJson(
        page.messages.at(events().indexOf(QStringLiteral("ATTEMPT_REFUSED"))).toUtf8())
                                    .object();
    QVERIFY2(refusal.value(QStringLiteral("message")).toString().contains(QString::fromUtf8("人脸")),
        qPrintable(page.messages.join(QLatin1Char('\n'))));

    // Every attempt is refused: the collection ends at its limit, and the
    // clerk may start again, then stop.
    QTRY_VERIFY_WITH_TIMEOUT(events().contains(QStringLiteral("ATTEMPTS_EXHAUSTED")), 60000);
    desktop.click(FaceWindow::startButton(mainWindow().geometry));
    QTRY_COMPARE_WITH_TIMEOUT(events().count(QStringLiteral("COLLECTING")), 2, 10000);
    desktop.click(FaceWindow::stopButton(mainWindow().geometry));
    QTRY_VERIFY_WITH_TIMEOUT(events().contains(QStringLiteral("STOPPED")), 10000);
    QVERIFY(events().indexOf(QStringLiteral("ATTEMPTS_EXHAUSTED"))
        < events().lastIndexOf(QStringLiteral("COLLECTING")));
    // The request stays open for another try; the program's end ends it.
    QCOMPARE(copy->stop(15000), 0);
    QVERIFY(page.waitForDisconnected(10000));
    QCOMPARE(events().last(), QStringLiteral("SHUTDOWN"));
    QCOMPARE(events().count(QStringLiteral("SHUTDOWN")), 1);
    for (const QString &message : qAsConst(page.messages)) {
        const int type
            = QJsonDocument::fromJson(message.toUtf8()).object().value(QStringLiteral("type")).toInt();
        QVERIFY2(type == 4 || message == page.messages.last(), qPrintable(message));
    }
}

QTEST_GUILESS_MAIN(tst_FaceDesktop)
#include "tst_facedesktop.moc"

// The face library takes its thresholds from the program's one copy of the
// settings: a threshold the settings server changes after the library was
// loaded decides the next attempt. Starting the program again while it runs
// fetches the settings at once.
void tst_FaceDesktop::settingsFromTheServerDecideOnceTheFaceLibraryIsLoaded()
{
    startProgram(true);
    if (QTest::currentTestFailed())
        return;
    const qint64 pid = copy->process()->processId();
    const auto facePageLoaded = [pid] {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libTolvaneFace.so");
    };
    QVERIFY(!facePageLoaded());
    WsTestClient page;
    page.setSubprotocols("tolvane.v2");
    QVERIFY(page.open(10080));
    page.send(QStringLiteral("ID_FACE_RED"));
    QTRY_VERIFY_WITH_TIMEOUT(desktop.isViewable(mainWindow()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(FaceWindow::playsVideo(pid, clip), 15000);
    QVERIFY(facePageLoaded());

    // The services would accept the face; the server's new minimum width is
    // above it.
    const auto settingsAnswers = [this] {
        int count = 0;
        for (const LocalHttpRequest &request : services.requests())
            count += request.path() == "/facesetting.json" ? 1 : 0;
        return count;
    };
    const int answersBefore = settingsAnswers();
    services.setResponse("/facesetting.json",
        LocalHttpResponse::json(R"({"face": {"facecount": "0|0.2", "illumination": "80|300",
            "blur": "0|0.3", "width": "300|400", "height": "180|300", "left": "200|300", "top": "160|300",
            "rotation": "-5|5"}})"));
    QProcess again;
    again.setProcessEnvironment(desktop.environment(copy->environment()));
    again.start(copy->programPath(), QStringList());
    QVERIFY(again.waitForFinished(15000));
    QCOMPARE(again.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(settingsAnswers(), answersBefore + 1, 10000);
    // Applied once written to Setup.ini, in the same step.
    const auto setupHolds = [this](const QByteArray &text) {
        QFile setup(copy->binDir() + QStringLiteral("/Setup.ini"));
        return setup.open(QIODevice::ReadOnly) && setup.readAll().contains(text);
    };
    QTRY_VERIFY_WITH_TIMEOUT(setupHolds("300|400"), 10000);

    desktop.click(FaceWindow::startButton(mainWindow().geometry));
    QTRY_VERIFY_WITH_TIMEOUT(page.messages.size() >= 2, 20000);
    const QJsonObject refusal = QJsonDocument::fromJson(page.messages.at(1).toUtf8()).object();
    QCOMPARE(refusal.value(QStringLiteral("event")).toString(), QStringLiteral("ATTEMPT_REFUSED"));
    QCOMPARE(
        refusal.value(QStringLiteral("message")).toString(), QString::fromUtf8("人脸太小,请离摄像头近一点"));

    // The end, with the face library's threads running, within the deadline.
    QElapsedTimer stopping;
    stopping.start();
    QCOMPARE(copy->stop(15000), 0);
    QVERIFY2(stopping.elapsed() < 10000, qPrintable(QString::number(stopping.elapsed())));
    const QString log = copy->runLog();
    QVERIFY(log.contains(QStringLiteral("Exit requested by a signal")));
    QVERIFY2(!log.contains(QStringLiteral("did not end")), qPrintable(log));
}
