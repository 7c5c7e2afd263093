#include "tests/shell/FaceWindow.h"
#include "tests/testlib/FreePort.h"
#include "tests/testlib/LocalHttpServer.h"
#include "tests/testlib/ProgramCopy.h"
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
#include <cstdio>

// The face flow as `make run` shows it: scripts/run.sh starts the program with
// the stand-in face services and the demo clip, here from a private copy of
// the build's program folder on an X desktop of the test's own. A page asks
// for a face, the clerk starts the collection as soon as the window shows, the
// stand-in refuses the small face of the clip's start and accepts it once it
// sits in the guide, and the page gets the photo. The demo page comes from the
// stand-in over HTTP, and its site is served without asking the clerk. Then
// `make run` again and again, however the run before ended: each run takes
// its photo, over HTTPS verified against its own stand-in's authority.
class tst_MakeRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void demoPageIsServedAndItsSiteAllowed();
    void facePhotoOnceTheFaceIsRight();
    void startedAgainAndAgain_data();
    void startedAgainAndAgain();

private:
    QString runFolder() const { return root.filePath(QStringLiteral("run")); }
    QString authorityPath() const { return runFolder() + QStringLiteral("/standin-ca.pem"); }
    QString standinLog() const;
    QString runLog() const;
    int detections() const { return standinLog().count(QStringLiteral("/rest/2.0/face/v3/detect")); }
    XDesktop::Window mainWindow() const { return desktop.findWindow(FaceWindow::titleLine()); }
    // Starts scripts/run.sh; true once it says Tolvane serves.
    bool startRun();
    // Sends `signal` to the script, the program and the stand-in together, and waits for their end.
    void endRun(int signal);
    void takeFacePhoto();

    XDesktop desktop;
    QTemporaryDir root;
    QProcessEnvironment runEnvironment;
    QScopedPointer<QProcess> run;
    QString runOutput;
    quint16 standinPort = 0;
    quint16 standinTlsPort = 0;
};

QString tst_MakeRun::standinLog() const
{
    QFile file(runFolder() + QStringLiteral("/log/facestandin.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString tst_MakeRun::runLog() const
{
    QFile file(runFolder() + QStringLiteral("/log/RunLog.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool tst_MakeRun::startRun()
{
    run.reset(new QProcess);
    runOutput.clear();
    run->setProcessEnvironment(runEnvironment);
    run->setProcessChannelMode(QProcess::MergedChannels);
    connect(run.data(), &QProcess::readyRead, this, [this] {
        const QString more = QString::fromLocal8Bit(run->readAll());
        runOutput += more;
        std::fputs(qPrintable(more), stderr);
    });
    // A process group of its own, so that the end reaches the script, the
    // program and the stand-in together, as Ctrl+C does.
    run->start(QStringLiteral("setsid"),
        {QStringLiteral("sh"), QStringLiteral(TOLVANE_SOURCE_DIR "/scripts/run.sh"), root.path()});
    return run->waitForStarted()
        && QTest::qWaitFor(
            [this] {
                return runOutput.contains(QStringLiteral("Tolvane serves ws://127.0.0.1:10080"))
                    || run->state() == QProcess::NotRunning;
            },
            40000)
        && run->state() == QProcess::Running;
}

void tst_MakeRun::endRun(int signal)
{
    if (!run || run->state() == QProcess::NotRunning)
        return;
    ::kill(-pid_t(run->processId()), signal);
    if (!run->waitForFinished(15000)) {
        ::kill(-pid_t(run->processId()), SIGKILL);
        run->waitForFinished();
    }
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

    runEnvironment = desktop.environment(QProcessEnvironment::systemEnvironment());
    runEnvironment.insert(QStringLiteral("TMPDIR"), root.filePath(QStringLiteral("tmp")));
    standinPort = freePort();
    standinTlsPort = freePort();
    runEnvironment.insert(QStringLiteral("STANDIN_HTTP_PORT"), QString::number(standinPort));
    runEnvironment.insert(QStringLiteral("STANDIN_HTTPS_PORT"), QString::number(standinTlsPort));
    runEnvironment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    QVERIFY2(startRun(), qPrintable(runOutput));
    QVERIFY(ProgramCopy::waitForPort(10080, 20000));
    QTRY_VERIFY_WITH_TIMEOUT(desktop.findWindow(FaceWindow::iconInPanelLine()).isValid(), 20000);
}

void tst_MakeRun::cleanupTestCase()
{
    endRun(SIGTERM);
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

void tst_MakeRun::takeFacePhoto()
{
    const int before = detections();
    const auto detected = [this, before] { return detections() > before; };
    WsTestClient client;
    QVERIFY(client.open(10080));
    client.send(QStringLiteral("ID_FACE_RED"));
    QTRY_VERIFY_WITH_TIMEOUT(desktop.isViewable(mainWindow()), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(mainWindow().geometry.size(), QSize(1024, 700), 10000);

    // The clerk clicks 开始采集 at once, and again should the first click have
    // come before the window took clicks; a click while collecting does
    // nothing. The clip's face is wrong for its first seven seconds: the
    // local face check holds the attempts back until it is right.
    const QRect window = mainWindow().geometry;
    for (int click = 0; click < 3 && !detected(); ++click) {
        desktop.click(FaceWindow::startButton(window));
        if (QTest::qWaitFor(detected, 1000))
            break;
    }
    QVERIFY2(client.waitForMessages(1, 60000), qPrintable(runLog().right(3000)));
    QVERIFY2(detected(), "the collection did not start");
    QVERIFY2(runLog().contains(QStringLiteral("Local face check: the landmark models were loaded")),
        qPrintable(runLog().right(3000)));
    const QJsonObject reply = QJsonDocument::fromJson(client.messages.first().toUtf8()).object();
    QCOMPARE(reply.value(QStringLiteral("type")).toInt(), 2);
    const QImage photo = QImage::fromData(
        QByteArray::fromBase64(reply.value(QStringLiteral("ImgCode")).toString().toLatin1()), "JPEG");
    QCOMPARE(photo.size(), QSize(640, 480));
    // One detection for the photo, or two where the stand-in, judging on its
    // own, refused the first face the local check passed.
    QVERIFY2(detections() - before <= 2, qPrintable(standinLog()));
    QVERIFY(standinLog().contains(QStringLiteral("/valid/detect")));
    // Those detections came over verified HTTPS: the stand-in's test authority
    // is the program's caFile, and verification stayed on.
    QFile setup(runFolder() + QStringLiteral("/Setup.ini"));
    QVERIFY(setup.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(setup.readAll())
                .split(QLatin1Char('\n'))
                .contains(QStringLiteral("caFile=") + authorityPath()));
    QFile authorityFile(authorityPath());
    QVERIFY(authorityFile.open(QIODevice::ReadOnly));
    QVERIFY(authorityFile.readAll().startsWith("-----BEGIN CERTIFICATE-----"));
    QVERIFY2(!runLog().contains(QStringLiteral("unable to get local issuer certificate")),
        qPrintable(runLog().right(3000)));
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.isViewable(mainWindow()), 10000);
}

void tst_MakeRun::facePhotoOnceTheFaceIsRight()
{
    takeFacePhoto();
}

void tst_MakeRun::startedAgainAndAgain_data()
{
    QTest::addColumn<int>("endedBy"); // how the run before ended
    QTest::addColumn<bool>("standinLeftOver"); // an older stand-in still holds the ports

    QTest::newRow("after Ctrl+C") << int(SIGINT) << false;
    QTest::newRow("after SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("after the terminal closed") << int(SIGHUP) << false;
    QTest::newRow("while an older stand-in holds the ports") << int(SIGINT) << true;
    QTest::newRow("once the older stand-in has gone") << int(SIGINT) << false;
}

// However the run before ended, and whatever its stand-in left in the log and
// the authority file, the next run takes a photo; a run that cannot have its
// own stand-in fails loudly instead of serving with the older one's authority.
void tst_MakeRun::startedAgainAndAgain()
{
    QFETCH(int, endedBy);
    QFETCH(bool, standinLeftOver);

    endRun(endedBy);
    // The stand-in ended with its run.
    QTRY_VERIFY_WITH_TIMEOUT(!ProgramCopy::waitForPort(standinTlsPort, 0), 10000);

    if (standinLeftOver) {
        // An older stand-in, of a run whose script was killed outright, with
        // an authority of its own.
        QProcess older;
        older.setProcessChannelMode(QProcess::MergedChannels);
        older.start(runFolder() + QStringLiteral("/facestandin"),
            {QStringLiteral("--http-port"), QString::number(standinPort), QStringLiteral("--https-port"),
                QString::number(standinTlsPort), QStringLiteral("--ca-out"),
                root.filePath(QStringLiteral("older-ca.pem"))});
        QVERIFY(older.waitForStarted());
        QByteArray olderSaid;
        QTRY_VERIFY_WITH_TIMEOUT((olderSaid += older.readAll()).contains("listening"), 20000);
        QFile authority(authorityPath());
        QVERIFY(authority.open(QIODevice::ReadOnly));
        const QByteArray authorityBefore = authority.readAll();
        authority.close();

        QVERIFY(!startRun());
        QTRY_COMPARE_WITH_TIMEOUT(run->state(), QProcess::NotRunning, 30000);
        QCOMPARE(run->exitStatus(), QProcess::NormalExit);
        QCOMPARE(run->exitCode(), 1);
        QVERIFY2(runOutput.contains(QStringLiteral("port %1 is taken").arg(standinPort))
                && runOutput.contains(QStringLiteral("older stand-in")),
            qPrintable(runOutput));
        QVERIFY(runOutput.contains(QStringLiteral("Tolvane was not started")));
        QVERIFY(!ProgramCopy::waitForPort(10080, 0));
        // The stand-in that could not listen left the authority as it was.
        QVERIFY(authority.open(QIODevice::ReadOnly));
        QCOMPARE(authority.readAll(), authorityBefore);
        older.terminate();
        QVERIFY(older.waitForFinished(10000));
    }
    QVERIFY2(startRun(), qPrintable(runOutput));
    takeFacePhoto();
}
QTEST_GUILESS_MAIN(tst_MakeRun)
#include "tst_makerun.moc"
