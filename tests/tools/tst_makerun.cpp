#include "tests/shell/FaceWindow.h"
#include "tests/testlib/FreePort.h"
#include "tests/testlib/LocalHttpServer.h"
#include "tests/testlib/WsTestClient.h"
#include "tests/testlib/XDesktop.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// The face flow as `make run` shows it: scripts/run.sh starts the program with
// the stand-in face services and the demo clip, here from a private copy of
// the build's program folder on an X desktop of the test's own. A page asks
// for a face, the clerk starts the collection as soon as the window shows, the
// stand-in refuses the small face of the clip's start and accepts it once it
// sits in the guide, and the page gets the photo. The demo page comes from the
// stand-in over HTTP, and its site is served without asking the clerk.
class tst_MakeRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void demoPageIsServedAndItsSiteAllowed();
    void facePhotoAfterRefusals();

private:
    QString runFolder() const { return root.filePath(QStringLiteral("run")); }
    QString standinLog() const;
    int detections() const { return standinLog().count(QStringLiteral("/rest/2.0/face/v3/detect")); }
    XDesktop::Window mainWindow() const { return desktop.findWindow(FaceWindow::titleLine()); }

    XDesktop desktop;
    QTemporaryDir root;
    QProcess run;
    quint16 standinPort = 0;
};

QString tst_MakeRun::standinLog() const
{
    QFile file(runFolder() + QStringLiteral("/log/facestandin.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void tst_MakeRun::initTestCase()
{
#ifndef Q_OS_LINUX
    QSKIP("X desktop and POSIX process groups only");
#endif
    const QString missing = XDesktop::missingTool();
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/packages.txt lists it)").arg(missing)));
    QVERIFY(QFile::exists(QStringLiteral(TOLVANE_DEMO_CLIP)));
    QVERIFY(desktop.start(true));
    QVERIFY(root.isValid());

    // A build folder of the test's own: the program folder and the clip.
    const QString bin = root.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("demo"))));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("tmp"))));
    for (const QFileInfo &file : QDir(QStringLiteral(TOLVANE_BIN_DIR)).entryInfoList(QDir::Files)) {
        if (file.fileName() != QLatin1String("Setup.ini"))
            QVERIFY(QFile::copy(file.filePath(), bin + QLatin1Char('/') + file.fileName()));
    }
    QVERIFY(
        QFile::copy(QStringLiteral(TOLVANE_DEMO_CLIP), root.filePath(QStringLiteral("demo/facedemo.avi"))));
    for (const QString &name : {QStringLiteral("index.html"), QStringLiteral("tolvane.classic.js")})
        QVERIFY(QFile::copy(QStringLiteral(TOLVANE_BUILD_DIR "/demo/") + name,
            root.filePath(QStringLiteral("demo/") + name)));

    QProcessEnvironment env = desktop.environment(QProcessEnvironment::systemEnvironment());
    env.insert(QStringLiteral("TMPDIR"), root.filePath(QStringLiteral("tmp")));
    standinPort = freePort();
    env.insert(QStringLiteral("STANDIN_HTTP_PORT"), QString::number(standinPort));
    env.insert(QStringLiteral("STANDIN_HTTPS_PORT"), QString::number(freePort()));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    // A process group of its own, so that the end reaches the script, the
    // program and the stand-in together, as Ctrl+C does.
    run.start(QStringLiteral("setsid"),
        {QStringLiteral("sh"), QStringLiteral(TOLVANE_SOURCE_DIR "/scripts/run.sh"), root.path()});
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile(runFolder() + QStringLiteral("/log/RunLog.log")).exists(), 20000);
    QVERIFY(ProgramCopy::waitForPort(10080, 20000));
    QTRY_VERIFY_WITH_TIMEOUT(desktop.findWindow(FaceWindow::iconInPanelLine()).isValid(), 20000);
}

void tst_MakeRun::cleanupTestCase()
{
    if (run.state() == QProcess::NotRunning)
        return;
    ::kill(-pid_t(run.processId()), SIGTERM);
    if (!run.waitForFinished(15000)) {
        ::kill(-pid_t(run.processId()), SIGKILL);
        run.waitForFinished();
    }
}

void tst_MakeRun::demoPageIsServedAndItsSiteAllowed()
{
    const QString site = QStringLiteral("http://127.0.0.1:%1").arg(standinPort);
    QNetworkAccessManager network;
    QScopedPointer<QNetworkReply> page(
        network.get(QNetworkRequest(QUrl(site + QStringLiteral("/demo/index.html")))));
    QTRY_VERIFY_WITH_TIMEOUT(page->isFinished(), 10000);
    QCOMPARE(page->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QVERIFY(
        page->header(QNetworkRequest::ContentTypeHeader).toString().startsWith(QStringLiteral("text/html")));
    QVERIFY(page->readAll().contains("tolvane.classic.js"));

    // A page of that site reads the card at once: no question for the clerk.
    WsTestClient client(site);
    QVERIFY(client.open(10080));
    client.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(client.waitForMessages(1, 10000));
    QVERIFY(client.messages.first().startsWith(QLatin1Char('{')));
}

void tst_MakeRun::facePhotoAfterRefusals()
{
    WsTestClient client;
    QVERIFY(client.open(10080));
    client.send(QStringLiteral("ID_FACE_RED"));
    QTRY_VERIFY_WITH_TIMEOUT(desktop.isViewable(mainWindow()), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(mainWindow().geometry.size(), QSize(1024, 700), 10000);

    // A click before the camera has opened starts nothing: then stop and
    // start again, as the clerk would.
    const QRect window = mainWindow().geometry;
    for (int attempt = 0; attempt < 10 && detections() == 0; ++attempt) {
        desktop.click(FaceWindow::startButton(window));
        if (QTest::qWaitFor([this] { return detections() > 0; }, 3000))
            break;
        desktop.click(window.topLeft() + QPoint(FaceWindow::pageLeft + 250, FaceWindow::pageTop + 515));
    }
    QVERIFY2(detections() > 0, "the collection did not start");

    // At most 30 attempts a second apart, the first ones refused.
    QVERIFY(client.waitForMessages(1, 60000));
    const QJsonObject reply = QJsonDocument::fromJson(client.messages.first().toUtf8()).object();
    QCOMPARE(reply.value(QStringLiteral("type")).toInt(), 2);
    const QImage photo = QImage::fromData(
        QByteArray::fromBase64(reply.value(QStringLiteral("ImgCode")).toString().toLatin1()), "JPEG");
    QCOMPARE(photo.size(), QSize(640, 480));
    QVERIFY2(detections() >= 2, qPrintable(standinLog()));
    QVERIFY(standinLog().contains(QStringLiteral("/valid/detect")));
    // Those detections came over verified HTTPS: the stand-in's test authority
    // is the program's caFile, and verification stayed on.
    QFile setup(runFolder() + QStringLiteral("/Setup.ini"));
    QVERIFY(setup.open(QIODevice::ReadOnly));
    const QString authority = runFolder() + QStringLiteral("/standin-ca.pem");
    QVERIFY(QString::fromUtf8(setup.readAll())
                .split(QLatin1Char('\n'))
                .contains(QStringLiteral("caFile=") + authority));
    QFile authorityFile(authority);
    QVERIFY(authorityFile.open(QIODevice::ReadOnly));
    QVERIFY(authorityFile.readAll().startsWith("-----BEGIN CERTIFICATE-----"));
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.isViewable(mainWindow()), 10000);
}

QTEST_GUILESS_MAIN(tst_MakeRun)
#include "tst_makerun.moc"
