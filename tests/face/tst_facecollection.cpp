/*
 * Tests the camera worker's collection procedure end to end. The worker runs on its own QThread,
 * uses a one-colour video file as its camera, and sends attempts to face services answered by a
 * LocalHttpServer on the loopback. Each test gets a fresh worker and WorkerRelay in init, with
 * settings and accepting answers restored. The test starts preview and collection with queued slot
 * calls, then reads the relay's signals and the server's recorded requests. Rows cover refusals,
 * acceptance, validation and check-server answers, faults that pause collection, and the
 * thirty-attempt limit.
 */
#include "config/Settings.h"
#include "face/FaceJudgement.h"
#include "face/QtCamerPreviewThread.h"
#include "tests/face/FaceFixture.h"
#include "tests/testlib/FreePort.h"
#include "tests/testlib/LocalHttpServer.h"
#include "tests/testlib/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>

// Lets LocalHttpResponse be a QTest data column in serviceFaults_data.
Q_DECLARE_METATYPE(LocalHttpResponse)

// The collection procedure of the camera worker, with a video file as the
// camera and the face services on local servers.
class tst_FaceCollection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void faceServicesRefuse_data();
    void faceServicesRefuse();
    void faceServicesAccept();
    void serviceFaults_data();
    void serviceFaults();
    void faultsAreNoAttempts_data();
    void faultsAreNoAttempts();
    void validationServiceFailures_data();
    void validationServiceFailures();
    void checkServer_data();
    void checkServer();
    void noCheckGivesUpAfterThirtyAttempts();
    void stopDuringPauseEndsTheRun();
    void previewEndingEndsRun();

private:
    // Opens the preview, waits for the opening showCap (3, 0), and only then begins collection, so
    // the first attempt follows a running preview.
    void startPreviewAndCollect();
    // Queued, so the slot runs on the worker's thread. A QVERIFY failure here returns only from
    // this helper, not from the calling test.
    void call(const char *slot);
    QString workPath(const QString &name) const { return dir.filePath(name); }
    // The requests of the running test.
    QList<LocalHttpRequest> requests() const { return services.requests().mid(requestsBefore); }

    // The working folder; arg() markers in its name must stay where they are.
    QTemporaryDir dir {QDir::tempPath() + QStringLiteral("/tolvane %1%2-XXXXXX")};
    // The server and thread live for the whole case; requestsBefore marks where the running test's
    // requests begin.
    LocalHttpServer services;
    QThread thread;
    QtCamerPreviewThread *worker = nullptr;
    QScopedPointer<WorkerRelay> relay;
    int requestsBefore = 0;
};

namespace {

// The passing reply with blur raised from 0.1 to 0.9, which the refusal test expects to be refused
// with exactly one flag set.
QByteArray blurredFace()
{
    return passingDetectionReply().replace("\"blur\": 0.1", "\"blur\": 0.9");
}

const QString unavailableText = QStringLiteral("人脸服务暂不可用,请稍后再试");
const QString pausedText = QStringLiteral("人脸服务暂不可用,采集已暂停,请稍后重新开始采集");

// Counts the true fields among the 22 result flags; a refusal for one cause should set exactly
// one.
int setFlags(const CheckResult &result)
{
    const bool flags[] = {result.tooBright, result.tooDark, result.blurry, result.chinCovered,
        result.noseCovered, result.mouthCovered, result.leftCheekCovered, result.rightCheekCovered,
        result.faceTooBig, result.faceTooSmall, result.glasses, result.moveRight, result.moveLeft,
        result.topTooFar, result.topTooNear, result.tooClose, result.leftEyeCovered, result.rightEyeCovered,
        result.angleTooLarge, result.passed, result.noFace, result.tooManyFailures};
    return int(std::count(std::begin(flags), std::end(flags), true));
}

} // namespace

void tst_FaceCollection::initTestCase()
{
    QVERIFY(dir.isValid());
    // The working folder becomes current, so relative folders such as gatherPhoto and facePhoto
    // resolve inside the temporary folder that the tests inspect.
    QVERIFY(QDir::setCurrent(dir.path()));
    QVERIFY(QDir().mkpath(workPath(QStringLiteral("gatherPhoto"))));
    QVERIFY(QDir().mkpath(workPath(QStringLiteral("facePhoto"))));
    // The settings file is kept in the temporary folder so the changes the tests make stay there.
    Settings::setSettingsFilePath(workPath(QStringLiteral("Setup.ini")));
    Settings::loadSettings();
    // Every attempt goes to the face services, as without the local face check.
    Settings::localCheck.set(0);
    // 25 frames of 640 x 480 by default, the size the accepted photo is later checked for.
    QVERIFY(writeTestVideo(workPath(QStringLiteral("camera.avi")), QColor(200, 120, 60)));
    QVERIFY(services.listen());
    useFaceServices(services);
    Settings::checkUrl.set(services.url(QStringLiteral("/check")));
    // One thread for the whole case; each test's worker is moved onto it in init.
    thread.start();
}

void tst_FaceCollection::init()
{
    Settings::videoSource.set(workPath(QStringLiteral("camera.avi")));
    // No wait between attempts unless a test raises this, as the pause tests do.
    Settings::collectTimer.set(0);
    Settings::verifyType.set(1);
    previewRunning = false;
    useFaceServices(services);
    Settings::checkUrl.set(services.url(QStringLiteral("/check")));
    // An empty handler drops the one faultsAreNoAttempts installs, so the fixed responses set next
    // are what the server answers.
    services.setHandler(LocalHttpServer::Handler());
    serveAcceptingFaceServices(services);
    // A photo left by an earlier acceptance would otherwise satisfy the tests that expect none.
    QFile::remove(workPath(QStringLiteral("facePhoto/faceImage_upload.jpg")));
    requestsBefore = services.requestCount();

    // Made without a parent, as moveToThread requires; the relay is made first and stays on the
    // test thread, so its connections from the worker are queued.
    worker = new QtCamerPreviewThread;
    relay.reset(new WorkerRelay(worker));
    worker->moveToThread(&thread);
}

void tst_FaceCollection::cleanup()
{
    // deleteLater runs on the worker's thread. Waiting for destroyed keeps the next test's worker
    // from overlapping this one, and the relay is dropped only after the worker is gone.
    QSignalSpy destroyed(worker, &QObject::destroyed);
    worker->deleteLater();
    worker = nullptr;
    QTRY_COMPARE(destroyed.count(), 1);
    relay.reset();
}

void tst_FaceCollection::cleanupTestCase()
{
    thread.quit();
    thread.wait();
}

void tst_FaceCollection::call(const char *slot)
{
    // Fails if the worker has no invokable of that name.
    QVERIFY(QMetaObject::invokeMethod(worker, slot, Qt::QueuedConnection));
}

void tst_FaceCollection::startPreviewAndCollect()
{
    // The spy exists before the call, so the opening signal cannot be missed.
    QSignalSpy opened(relay.data(), &WorkerRelay::showCap);
    call("run_thread_method");
    QTRY_COMPARE(opened.count(), 1);
    QCOMPARE(opened.first(), (QList<QVariant> {3, 0}));
    call("beginCollect");
}

void tst_FaceCollection::faceServicesRefuse_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("message");

    QTest::newRow("blurred") << blurredFace() << QStringLiteral("人脸不清晰,请离摄像头近一点");
    // The service's own answer that it found no face is a refusal, not a fault.
    QTest::newRow("no face") << QByteArray(
        R"({"error_code": 222202, "error_msg": "pic not has face", "result": null})")
                             << QStringLiteral("未检测到人脸");
}

void tst_FaceCollection::faceServicesRefuse()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, message);
    services.setResponse("/rest/2.0/face/v3/detect", LocalHttpResponse::json(reply));
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    QSignalSpy refusals(relay.data(), &WorkerRelay::check_msg);
    QSignalSpy progress(relay.data(), &WorkerRelay::signal_set_bar);
    QSignalSpy verdicts(relay.data(), &WorkerRelay::signal_check_msg);
    startPreviewAndCollect();

    // Two refusals are needed to see the second attempt's thumbnail number before stopping.
    QTRY_VERIFY(refusals.count() >= 2);
    call("slot_stop_coll");
    QTRY_VERIFY(!worker->isCollecting());
    // Index 0 is the opening; each refused attempt adds (1, n) with n counting from 1.
    QCOMPARE(caps.at(1), (QList<QVariant> {1, 1}));
    QCOMPARE(caps.at(2), (QList<QVariant> {1, 2}));
    const CheckResult first = refusals.first().at(0).value<CheckResult>();
    QCOMPARE(tolvane::checkResultMessage(first), message);
    QCOMPARE(setFlags(first), 1);
    // A refusal carries an empty path; refusals move no progress bar and give no verdict.
    QCOMPARE(refusals.first().at(1).toString(), QString());
    QCOMPARE(progress.count(), 0);
    QCOMPARE(verdicts.count(), 0);
    QVERIFY(!QImage(workPath(QStringLiteral("gatherPhoto/show_1.jpg"))).isNull());
}

void tst_FaceCollection::faceServicesAccept()
{
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    QSignalSpy progress(relay.data(), &WorkerRelay::signal_set_bar);
    QSignalSpy verdicts(relay.data(), &WorkerRelay::signal_check_msg);
    QSignalSpy refusals(relay.data(), &WorkerRelay::check_msg);
    startPreviewAndCollect();

    // One attempt goes through detection and validation and ends with a single passing verdict of
    // type 1 naming the saved photo.
    QTRY_COMPARE(verdicts.count(), 1);
    const QString path = workPath(QStringLiteral("facePhoto/faceImage_upload.jpg"));
    QCOMPARE(verdicts.first().at(0).value<MsgResult>().message, QString::fromUtf8("采集成功"));
    QVERIFY(verdicts.first().at(0).value<MsgResult>().passed);
    QCOMPARE(QDir::cleanPath(verdicts.first().at(1).toString()), QDir::cleanPath(path));
    QCOMPARE(verdicts.first().at(2).toInt(), 1);
    QCOMPARE(caps.count(), 2);
    QCOMPARE(caps.last(), (QList<QVariant> {1, 1}));
    // Progress is reported twice, at 50 and then 90, during the passing attempt.
    QCOMPARE(progress.count(), 2);
    QCOMPARE(progress.at(0).at(0).toInt(), 50);
    QCOMPARE(progress.at(1).at(0).toInt(), 90);
    QCOMPARE(refusals.count(), 0);

    QImageReader accepted(path);
    QCOMPARE(accepted.format(), QByteArray("jpeg"));
    QCOMPARE(accepted.size(), QSize(640, 480));
    // The preview ends with the collection.
    QTRY_VERIFY(worker->snapshot().state == FaceState::Idle);
    QVERIFY(!worker->isCollecting());
    QVERIFY(!previewRunning);

    // Token, detection, authentication, validation: once each.
    const QList<LocalHttpRequest> made = requests();
    // Index 1 is the detection. Index 3, the validation, carries the token that the /auth answer
    // gave.
    QCOMPARE(made.size(), 4);
    QCOMPARE(made.at(1).path(), QByteArray("/rest/2.0/face/v3/detect"));
    QCOMPARE(made.at(3).header("token"), QByteArray("valid-token"));
}

void tst_FaceCollection::validationServiceFailures_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("message");

    // "success" as the string "true" rather than a boolean is expected to count as no token,
    // giving the unavailable text.
    QTest::newRow("no token") << QByteArray("/auth") << QByteArray(R"({"success": "true", "data": "x"})")
                              << unavailableText;
    // An empty reply is sent with status 500, as set in validationServiceFailures.
    QTest::newRow("no answer to the detection")
        << QByteArray("/valid/detect") << QByteArray() << unavailableText;
    QTest::newRow("a refusing code") << QByteArray("/valid/detect")
                                     << QByteArray(R"({"code": "OP_EXP-2002"})")
                                     << QString::fromUtf8("图片没有检测到人脸");
}

void tst_FaceCollection::validationServiceFailures()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, reply);
    QFETCH(QString, message);
    services.setResponse(
        path, LocalHttpResponse::text(reply, "application/json", reply.isEmpty() ? 500 : 200));
    QSignalSpy progress(relay.data(), &WorkerRelay::signal_set_bar);
    QSignalSpy verdicts(relay.data(), &WorkerRelay::signal_check_msg);
    startPreviewAndCollect();

    QTRY_VERIFY(verdicts.count() >= 1);
    call("slot_stop_coll");
    const MsgResult verdict = verdicts.first().at(0).value<MsgResult>();
    QCOMPARE(verdict.message, message);
    QVERIFY(!verdict.passed);
    // A failed verdict names no photo, and no photo is left behind.
    QCOMPARE(verdicts.first().at(1).toString(), QString());
    QCOMPARE(verdicts.first().at(2).toInt(), 1);
    QCOMPARE(progress.at(0).at(0).toInt(), 50);
    QCOMPARE(progress.at(1).at(0).toInt(), 90);
    QTRY_VERIFY(!worker->isCollecting());
    QVERIFY(!QFile::exists(workPath(QStringLiteral("facePhoto/faceImage_upload.jpg"))));
}

void tst_FaceCollection::checkServer_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("message");

    QTest::newRow("yes") << QByteArray(R"({"checkInfo": "yes", "checkInfo_text": "通过"})") << true
                         << QString::fromUtf8("通过");
    QTest::newRow("no") << QByteArray(R"({"checkInfo": "no", "checkInfo_text": "请正对摄像头"})") << false
                        << QString::fromUtf8("请正对摄像头");
    // An empty check-server reply is expected to read as the service being unavailable, not as a
    // refusal.
    QTest::newRow("empty reply") << QByteArray() << false << unavailableText;
}

void tst_FaceCollection::checkServer()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, accepted);
    QFETCH(QString, message);
    // Type 2 sends the frame to the check server instead of the face API; no progress is reported
    // in this mode.
    Settings::verifyType.set(2);
    services.setResponse("/check", LocalHttpResponse::json(reply));
    QSignalSpy verdicts(relay.data(), &WorkerRelay::signal_check_msg);
    QSignalSpy progress(relay.data(), &WorkerRelay::signal_set_bar);
    startPreviewAndCollect();

    QTRY_VERIFY(verdicts.count() >= 1);
    call("slot_stop_coll");
    QTRY_VERIFY(!worker->isCollecting());
    const MsgResult verdict = verdicts.first().at(0).value<MsgResult>();
    QCOMPARE(verdict.passed, accepted);
    QCOMPARE(verdict.message, message);
    // The verdict names the saved photo only when the server said yes.
    QCOMPARE(verdicts.first().at(1).toString().endsWith(QStringLiteral("faceImage_upload.jpg")), accepted);
    QCOMPARE(progress.count(), 0);

    // The frame as a form field: percent-encoded Base64 of a JPEG.
    const LocalHttpRequest request = requests().first();
    // The first request of the test is the check itself, form-encoded.
    QCOMPARE(request.path(), QByteArray("/check"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QVERIFY(request.body.startsWith("image="));
    // Skips the six bytes of "image=".
    const QByteArray field = request.body.mid(6);
    // Base64's '+', '/' and '=' must arrive percent-escaped, so only letters, digits and '%'
    // remain.
    for (char c : field)
        QVERIFY2(isalnum(uchar(c)) || c == '%', "only letters, digits and escapes");
    // Undoing the escapes and then Base64 must give a JPEG of the camera's 640 x 480 frame.
    const QByteArray jpeg = QByteArray::fromBase64(QByteArray::fromPercentEncoding(field));
    QCOMPARE(QImage::fromData(jpeg, "JPG").size(), QSize(640, 480));
}

void tst_FaceCollection::serviceFaults_data()
{
    QTest::addColumn<int>("check"); // verifyType
    QTest::addColumn<QByteArray>("path"); // the one that misbehaves
    QTest::addColumn<LocalHttpResponse>("response"); // without a status: nothing listens there
    QTest::addColumn<QString>("service"); // as the log names it

    LocalHttpResponse unreachable;
    // Status 0 marks a row that sets no response; serviceFaults points the setting at a free port
    // instead.
    unreachable.status = 0;
    const LocalHttpResponse error500 = LocalHttpResponse::json(R"({"error_code": 222202})", 500);
    const LocalHttpResponse html
        = LocalHttpResponse::text("<html><body>Bad Gateway</body></html>", "text/html");
    const QString faceApi = QStringLiteral("face API");
    const QString validation = QStringLiteral("face validation service");
    const QString checkServer = QStringLiteral("face-check server");

    QTest::newRow("face API: nothing listens")
        << 1 << QByteArray("/rest/2.0/face/v3/detect") << unreachable << faceApi;
    QTest::newRow("face API: HTTP 500") << 1 << QByteArray("/rest/2.0/face/v3/detect") << error500 << faceApi;
    QTest::newRow("face API: HTML") << 1 << QByteArray("/rest/2.0/face/v3/detect") << html << faceApi;
    // The first 120 bytes of the passing reply, cut mid-document.
    QTest::newRow("face API: truncated JSON")
        << 1 << QByteArray("/rest/2.0/face/v3/detect")
        << LocalHttpResponse::json(passingDetectionReply().left(120)) << faceApi;
    // A body one byte over 1 MiB; each oversize row is expected to be treated as a fault.
    QTest::newRow("face API: 1 MiB + 1") << 1 << QByteArray("/rest/2.0/face/v3/detect")
                                         << LocalHttpResponse::flood(1024 * 1024 + 1) << faceApi;
    // An error code with status 200 is expected to be a fault, unlike the no-face code in
    // faceServicesRefuse.
    QTest::newRow("face API: over its quota")
        << 1 << QByteArray("/rest/2.0/face/v3/detect")
        << LocalHttpResponse::json(R"({"error_code": 18, "error_msg": "Open api qps request limit reached"})")
        << faceApi;
    QTest::newRow("face API: token of 40 MB")
        << 1 << QByteArray("/oauth/2.0/token")
        << LocalHttpResponse::json(R"({"access_token": ")" + QByteArray(40 * 1000 * 1000, 't') + R"("})")
        << faceApi;
    QTest::newRow("face API: token of 4 KiB + 1")
        << 1 << QByteArray("/oauth/2.0/token")
        << LocalHttpResponse::json(R"({"access_token": ")" + QByteArray(4097, 't') + R"("})") << faceApi;
    QTest::newRow("validation: nothing listens") << 1 << QByteArray("/auth") << unreachable << validation;
    QTest::newRow("validation: HTTP 500")
        << 1 << QByteArray("/valid/detect") << LocalHttpResponse::json(R"({"code": "OP_EXP-2002"})", 500)
        << validation;
    QTest::newRow("validation: HTML") << 1 << QByteArray("/auth") << html << validation;
    QTest::newRow("validation: truncated JSON")
        << 1 << QByteArray("/valid/detect") << LocalHttpResponse::json(R"({"code": "OP_SUS)") << validation;
    QTest::newRow("validation: 1 MiB + 1")
        << 1 << QByteArray("/valid/detect") << LocalHttpResponse::flood(1024 * 1024 + 1) << validation;
    QTest::newRow("validation: token of 40 MB") << 1 << QByteArray("/auth")
                                                << LocalHttpResponse::json(R"({"success": true, "data": ")"
                                                       + QByteArray(40 * 1000 * 1000, 't') + R"("})")
                                                << validation;
    QTest::newRow("validation: token of 4 KiB + 1")
        << 1 << QByteArray("/auth")
        << LocalHttpResponse::json(R"({"success": true, "data": ")" + QByteArray(4097, 't') + R"("})")
        << validation;
    QTest::newRow("check server: nothing listens") << 2 << QByteArray("/check") << unreachable << checkServer;
    QTest::newRow("check server: HTTP 500")
        << 2 << QByteArray("/check") << LocalHttpResponse::json(R"({"checkInfo": "no"})", 500) << checkServer;
    QTest::newRow("check server: HTML") << 2 << QByteArray("/check") << html << checkServer;
    QTest::newRow("check server: truncated JSON")
        << 2 << QByteArray("/check") << LocalHttpResponse::json(R"({"checkInfo": "ye)") << checkServer;
    // Well-formed JSON without the checkInfo field is expected to be a fault too.
    QTest::newRow("check server: no checkInfo")
        << 2 << QByteArray("/check") << LocalHttpResponse::json(R"({"status": "ok"})") << checkServer;
    QTest::newRow("check server: 1 MiB + 1")
        << 2 << QByteArray("/check") << LocalHttpResponse::flood(1024 * 1024 + 1) << checkServer;
}

// A service that gives no reply of its own is named as unavailable, never as
// a verdict on the photo; three such attempts in a row pause the collection
// as the clerk's stop would.
void tst_FaceCollection::serviceFaults()
{
    QFETCH(int, check);
    QFETCH(QByteArray, path);
    QFETCH(LocalHttpResponse, response);
    QFETCH(QString, service);

    Settings::verifyType.set(check);
    // A row with a status is served on its path. Otherwise a free port with nothing listening
    // replaces the face API base, the authentication URL, or the check URL, depending on the path.
    if (response.status != 0) {
        services.setResponse(path, response);
    } else {
        const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(freePort());
        if (path == "/rest/2.0/face/v3/detect")
            Settings::faceApiUrl.set(nowhere);
        else if (path == "/auth")
            Settings::authUrl.set(nowhere + QStringLiteral("/auth"));
        else
            Settings::checkUrl.set(nowhere + QStringLiteral("/check"));
    }
    // Capturing starts before the run, so all three causes are seen.
    LogCapture log;
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    QSignalSpy judged(relay.data(), &WorkerRelay::check_msg);
    QSignalSpy verdicts(relay.data(), &WorkerRelay::signal_check_msg);
    startPreviewAndCollect();

    // Three unavailable verdicts and then the pause; the generous timeout covers refused
    // connections and large bodies.
    QTRY_COMPARE_WITH_TIMEOUT(verdicts.count(), 4, 20000);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(verdicts.at(i).at(0).value<MsgResult>().message, unavailableText);
        QVERIFY(!verdicts.at(i).at(0).value<MsgResult>().passed);
        QCOMPARE(verdicts.at(i).at(2).toInt(), 1);
    }
    // The pause comes as the end of the collection, and the preview stops.
    QCOMPARE(verdicts.at(3).at(0).value<MsgResult>().message, pausedText);
    // Type 3 ends the collection as paused.
    QCOMPARE(verdicts.at(3).at(2).toInt(), 3);
    QTRY_VERIFY(worker->snapshot().state == FaceState::Idle);
    QVERIFY(!worker->isCollecting());
    // The worker ends up with a stop requested, as if the clerk had pressed stop.
    QVERIFY(worker->isStopRequested());
    QVERIFY(!previewRunning);
    // Faults never produce a check_msg judgement.
    QCOMPARE(judged.count(), 0);
    // The opening and three attempts.
    QCOMPARE(caps.count(), 4);
    // No faulty attempt saves a photo.
    QVERIFY(!QFile::exists(workPath(QStringLiteral("facePhoto/faceImage_upload.jpg"))));
    // A face API fault must never reach authentication or validation.
    if (check == 1 && service == QLatin1String("face API")) {
        for (const LocalHttpRequest &request : requests())
            QVERIFY2(
                request.path() != "/auth" && request.path() != "/valid/detect", request.target.constData());
    }

    // The cause in the log, with no key, secret, token or query.
    const QStringList causes
        = log.linesWith(QStringLiteral("Face check: the %1 is unavailable:").arg(service));
    // One log line per faulty attempt.
    QCOMPARE(causes.size(), 3);
    // None of these may appear in any captured line: the fixed strings, the configured access key
    // and secret, both served tokens, the flooded token's letter and the query parameter names.
    const QStringList secrets {QStringLiteral("Tq3mWzr8PLd2xNcVb7HsYe4K"),
        QStringLiteral("pZ4rK8wQm2XvB6nT9cHy3LsD5gJe7AfU"), Settings::accessKeyValue.get(),
        Settings::accessSecretValue.get(), QStringLiteral("face-token"), QStringLiteral("valid-token"),
        QStringLiteral("tttt"), QStringLiteral("sign="), QStringLiteral("access_token="),
        QStringLiteral("client_secret=")};
    for (const QString &line : log.lines()) {
        for (const QString &secret : secrets)
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

void tst_FaceCollection::faultsAreNoAttempts_data()
{
    // What the face API does, detection by detection, over and over: F a
    // fault (HTTP 500), R a refusal (a blurred face).
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<int>("shots");
    QTest::addColumn<QString>("last");
    // How the collection ends: 2 at the attempt limit, 3 paused by faults.
    QTest::addColumn<int>("end");

    // Thirty refusals, sixty faults never three in a row.
    QTest::newRow("two faults between refusals")
        << QByteArray("FFR") << 90 << QStringLiteral("采集失败次数过多,请重新开始采集") << 2;
    // A refusal starts the count of faults again.
    QTest::newRow("faults after refusals") << QByteArray("RFFRFFF") << 7 << pausedText << 3;
}

void tst_FaceCollection::faultsAreNoAttempts()
{
    QFETCH(QByteArray, pattern);
    QFETCH(int, shots);
    QFETCH(QString, last);
    QFETCH(int, end);

    // Shared so the handler copy and the test see one counter; atomic as the server may call the
    // handler on another thread.
    auto detections = std::make_shared<std::atomic<int>>(0);
    services.setHandler([pattern, detections](const LocalHttpRequest &request) {
        if (request.path() == "/oauth/2.0/token")
            return LocalHttpResponse::json(R"({"access_token": "face-token"})");
        if (request.path() != "/rest/2.0/face/v3/detect")
            return LocalHttpResponse::text("not found", "text/plain", 404);
        // fetch_add returns the earlier count. In FFR, shot 4 has count 3, and 3 % 3 = 0 picks
        // 'F'.
        if (pattern.at(detections->fetch_add(1) % pattern.size()) == 'F')
            return LocalHttpResponse::json(R"({"error_code": 222202})", 500);
        return LocalHttpResponse::json(blurredFace());
    });
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    QSignalSpy judged(relay.data(), &WorkerRelay::check_msg);
    QSignalSpy verdicts(relay.data(), &WorkerRelay::signal_check_msg);
    startPreviewAndCollect();

    // Waits for the end verdict (type 2 or 3); ninety shots can take long.
    QTRY_VERIFY_WITH_TIMEOUT(!verdicts.isEmpty() && verdicts.last().at(2).toInt() >= 2, 60000);
    QCOMPARE(verdicts.last().at(2).toInt(), end);
    QCOMPARE(verdicts.last().at(0).value<MsgResult>().message, last);
    // One opening plus one thumbnail for every shot, fault or refusal.
    QCOMPARE(caps.count(), 1 + shots);
    QCOMPARE(detections->load(), shots);
    // Faults over whole repeats plus the partial one. FFR with 90 shots gives 2 * 30 + 0 = 60;
    // RFFRFFF with 7 gives 5 * 1 + 0 = 5.
    const int faults = int(pattern.count('F')) * (shots / pattern.size())
        + int(pattern.left(shots % pattern.size()).count('F'));
    // Only refusals are judged: 30 and 2.
    QCOMPARE(judged.count(), shots - faults);
    // Every fault told as such, and then the end.
    QCOMPARE(verdicts.count(), faults + 1);
    for (int i = 0; i < faults; ++i)
        QCOMPARE(verdicts.at(i).at(0).value<MsgResult>().message, unavailableText);
    QTRY_VERIFY(!worker->isCollecting());
    // The preview goes on after the attempt limit, so it is stopped before cleanup.
    call("stop");
}

void tst_FaceCollection::noCheckGivesUpAfterThirtyAttempts()
{
    // Type 3 sends no requests, so every attempt fails until the limit.
    Settings::verifyType.set(3);
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    QSignalSpy pictures(relay.data(), &WorkerRelay::showCamera);
    QSignalSpy verdicts(relay.data(), &WorkerRelay::signal_check_msg);
    // What the status request of the bridge asks, from another thread.
    const std::function<bool()> collecting = worker->collectingProbe();
    QVERIFY(!collecting());
    startPreviewAndCollect();
    QTRY_VERIFY(collecting());
    // A second start while it runs changes nothing.
    call("beginCollect");

    QTRY_COMPARE_WITH_TIMEOUT(verdicts.count(), 1, 20000);
    const MsgResult verdict = verdicts.first().at(0).value<MsgResult>();
    QCOMPARE(verdict.message, QString::fromUtf8("采集失败次数过多,请重新开始采集"));
    QVERIFY(!verdict.passed);
    QCOMPARE(verdicts.first().at(2).toInt(), 2);
    // The opening, then thirty thumbnails numbered 1 to 5 in turn.
    QCOMPARE(caps.count(), 31);
    for (int attempt = 0; attempt < 30; ++attempt)
        QCOMPARE(caps.at(attempt + 1), (QList<QVariant> {1, attempt % 5 + 1}));
    QVERIFY(requests().isEmpty());
    QVERIFY(!worker->isCollecting());
    QVERIFY(!collecting());

    // The preview goes on.
    const int shown = pictures.count();
    QTRY_VERIFY(pictures.count() > shown + 2);
    // Giving up leaves the preview running, unlike acceptance or a pause by faults.
    QVERIFY(previewRunning);
    call("stop");
}

void tst_FaceCollection::stopDuringPauseEndsTheRun()
{
    Settings::verifyType.set(3);
    // A two-unit wait between attempts, so the stop lands inside it.
    Settings::collectTimer.set(2);
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    startPreviewAndCollect();
    // The opening and the first attempt.
    QTRY_COMPARE(caps.count(), 2);
    call("slot_stop_coll");
    QTRY_VERIFY(!previewRunning);

    // "开始采集" again: the stop cut the old run's pause short, and the new run
    // starts with the first file again; another attempt of the old run would
    // have come first with number 2.
    Settings::collectTimer.set(0);
    // A new preview and collection with no wait between attempts; its opening must come before any
    // thumbnail.
    call("run_thread_method");
    call("beginCollect");
    QTRY_VERIFY_WITH_TIMEOUT(caps.count() >= 4, 10000);
    QCOMPARE(caps.at(2), (QList<QVariant> {3, 0}));
    QCOMPARE(caps.at(3), (QList<QVariant> {1, 1}));
    call("stop");
}

void tst_FaceCollection::previewEndingEndsRun()
{
    const QString clip = workPath(QStringLiteral("short.avi"));
    // A five-frame clip, removed once the first attempt is shown.
    QVERIFY(writeTestVideo(clip, Qt::gray, 5));
    Settings::videoSource.set(clip);
    Settings::verifyType.set(3);
    Settings::collectTimer.set(1);
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    startPreviewAndCollect();
    QTRY_COMPARE(caps.count(), 2);
    QVERIFY(QFile::remove(clip));

    // A showCap of (2, 0) is expected once the preview ends, and the collection must end with it.
    QTRY_COMPARE_WITH_TIMEOUT(caps.last(), (QList<QVariant> {2, 0}), 10000);
    QTRY_VERIFY(!worker->isCollecting());
}

// No widgets are needed, so a QCoreApplication runs the tests.
QTEST_GUILESS_MAIN(tst_FaceCollection)
#include "tst_facecollection.moc"
