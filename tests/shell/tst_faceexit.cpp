#include "tests/face/FaceFixture.h"
#include "tests/shell/FaceWindow.h"
#include "tests/testlib/LocalHttpServer.h"
#include "tests/testlib/ProgramCopy.h"
#include "tests/testlib/WsTestClient.h"
#include "tests/testlib/XDesktop.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#endif

// The program's end while its face page works: during a collection that waits
// on a service that never answers, and during the preview. The exit action,
// SIGTERM and SIGINT end it with 0; the call in progress is abandoned, which
// the service sees as its connection cut. The collection is started as the
// clerk starts it, by a click on the page, so the program runs on an X desktop
// of the test's own.
class tst_FaceExit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void endsDuringACollection_data();
    void endsDuringACollection();
    void endsDuringThePreview_data();
    void endsDuringThePreview();

private:
    // Starts the copy on the desktop with the face services of `services` and
    // brings its window up on the face page with a client's "ID_FACE_RED",
    // waiting until the preview plays the clip.
    void startOnFacePage(ProgramCopy &copy, WsTestClient &client, const LocalHttpServer &services);
    // Ends the program as `ending` says: "SIGTERM", "SIGINT" or "exit action".
    void end(ProgramCopy &copy, const QString &ending);

    XDesktop desktop;
    QTemporaryDir dir;
    QString clip;
    LocalHttpServer settingsServer;
    XDesktop::Window window;
};

namespace {

LocalHttpResponse noAnswer()
{
    LocalHttpResponse response;
    response.noAnswer = true;
    return response;
}

} // namespace

void tst_FaceExit::initTestCase()
{
#ifndef Q_OS_LINUX
    QSKIP("X desktop, POSIX signals and /proc only");
#endif
    TOLVANE_START_DESKTOP(desktop, true);
    QVERIFY(dir.isValid());
    clip = dir.filePath(QStringLiteral("camera.avi"));
    QVERIFY(writeTestVideo(clip, QColor(200, 120, 60), 100));
    // The settings refresher asks at the start; it gets nothing to change.
    QVERIFY(settingsServer.listen());
}

void tst_FaceExit::startOnFacePage(ProgramCopy &copy, WsTestClient &client, const LocalHttpServer &services)
{
    QVERIFY(copy.isValid());
    QVERIFY(FaceWindow::writeFaceSetup(copy, clip, services, settingsServer));
    QProcess *program = copy.start(QString(), {}, desktop.environment(copy.environment()));
    QVERIFY(copy.waitUntilServing(20000));
    // The window has gone into the tray once the icon is docked. A face request
    // before that is lost: the window stays hidden (a fault of the window).
    QTRY_VERIFY_WITH_TIMEOUT(desktop.findWindow(FaceWindow::iconInPanelLine()).isValid(), 20000);

    QVERIFY(client.open(10080));
    client.send(QStringLiteral("ID_FACE_RED"));
    QTRY_VERIFY_WITH_TIMEOUT(desktop.isViewable(window = desktop.findWindow(FaceWindow::titleLine())), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        (window = desktop.findWindow(FaceWindow::titleLine())).geometry.size(), QSize(1024, 700), 10000);
    // The start button does nothing before the camera is open.
    QTRY_VERIFY_WITH_TIMEOUT(FaceWindow::playsVideo(program->processId(), clip), 15000);
}

void tst_FaceExit::end(ProgramCopy &copy, const QString &ending)
{
    QProcess *program = copy.process();
    if (ending == QLatin1String("SIGTERM")) {
        // SIGTERM, then a kill after the generous wait: -1 means killed.
        QCOMPARE(copy.stop(15000), 0);
    } else {
        if (ending == QLatin1String("SIGINT"))
            QCOMPARE(::kill(pid_t(program->processId()), SIGINT), 0);
        else
            desktop.click(FaceWindow::exitAction(window.geometry));
        QTRY_COMPARE_WITH_TIMEOUT(program->state(), QProcess::NotRunning, 15000);
    }
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    const QString log = copy.runLog();
    // Every part ended by the one deadline.
    QVERIFY2(!log.contains(QStringLiteral("did not end")), qPrintable(log));
    if (ending != QLatin1String("exit action"))
        QVERIFY(log.contains(QStringLiteral("Exit requested by a signal")));
}

void tst_FaceExit::endsDuringACollection_data()
{
    QTest::addColumn<QByteArray>("stalledPath");
    QTest::addColumn<QString>("ending");
    // The run log's line for the abandoned call; "SERVICES" stands for the
    // services' address.
    QTest::addColumn<QString>("abandonedLine");

    const QString faceApi = QStringLiteral("Face collection: the face API call was abandoned");
    QTest::newRow("face API token, SIGTERM")
        << QByteArray("/oauth/2.0/token") << QStringLiteral("SIGTERM") << faceApi;
    QTest::newRow("face API detection, SIGTERM")
        << QByteArray("/rest/2.0/face/v3/detect") << QStringLiteral("SIGTERM") << faceApi;
    QTest::newRow("face API detection, exit action")
        << QByteArray("/rest/2.0/face/v3/detect") << QStringLiteral("exit action") << faceApi;
    QTest::newRow("validation service, SIGINT")
        << QByteArray("/auth") << QStringLiteral("SIGINT")
        << QStringLiteral("HttpClient: request to \"SERVICES/auth\" abandoned");
    QTest::newRow("validation service, SIGTERM")
        << QByteArray("/valid/detect") << QStringLiteral("SIGTERM")
        << QStringLiteral("HttpClient: request to \"SERVICES/valid/detect\" abandoned");
}

void tst_FaceExit::endsDuringACollection()
{
#ifdef Q_OS_LINUX
    QFETCH(QByteArray, stalledPath);
    QFETCH(QString, ending);
    QFETCH(QString, abandonedLine);

    // The services answer as for an accepted photo, up to the one that never does.
    LocalHttpServer services;
    QVERIFY(services.listen());
    serveAcceptingFaceServices(services);
    services.setResponse(stalledPath, noAnswer());

    ProgramCopy copy;
    WsTestClient client;
    startOnFacePage(copy, client, services);
    if (QTest::currentTestFailed())
        return;

    desktop.click(FaceWindow::startButton(window.geometry));
    QTRY_VERIFY_WITH_TIMEOUT(
        !services.requests().isEmpty() && services.requests().last().path() == stalledPath, 15000);
    const LocalHttpRequest stalled = services.requests().last();
    QVERIFY(!services.isConnectionClosed(stalled.connection));

    end(copy, ending);
    if (QTest::currentTestFailed())
        return;
    const QString log = copy.runLog();
    const QRegularExpression abandoned(abandonedLine.replace(
        QLatin1String("SERVICES"), QRegularExpression::escape(services.url(QString()))));
    QVERIFY2(log.contains(abandoned), qPrintable(log));
    // An address is logged without its query, which holds the access key and signature.
    QVERIFY(!log.contains(QStringLiteral("accessKey=")));
    QVERIFY(services.waitForConnectionClosed(stalled.connection, 10000));
    // The page was left waiting: no photo went to it.
    QVERIFY(client.messages.isEmpty());
#endif
}

void tst_FaceExit::endsDuringThePreview_data()
{
    QTest::addColumn<QString>("ending");

    QTest::newRow("SIGINT") << QStringLiteral("SIGINT");
    QTest::newRow("exit action") << QStringLiteral("exit action");
}

void tst_FaceExit::endsDuringThePreview()
{
#ifdef Q_OS_LINUX
    QFETCH(QString, ending);

    LocalHttpServer services;
    QVERIFY(services.listen());
    ProgramCopy copy;
    WsTestClient client;
    startOnFacePage(copy, client, services);
    if (QTest::currentTestFailed())
        return;

    end(copy, ending);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(client.waitForDisconnected(10000));
    QCOMPARE(client.webSocket().closeCode(), QWebSocketProtocol::CloseCodeNormal);
    QCOMPARE(services.requestCount(), 0);
#endif
}

QTEST_GUILESS_MAIN(tst_FaceExit)
#include "tst_faceexit.moc"
