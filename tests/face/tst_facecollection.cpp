#include "FaceFixture.h"
#include "LocalHttpServer.h"
#include "QtCamerPreviewThread.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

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
    void faceServicesRefuse();
    void faceServicesAccept();
    void validationServiceFailures_data();
    void validationServiceFailures();
    void checkServer_data();
    void checkServer();
    void noCheckGivesUpAfterThirtyAttempts();
    void stopDuringPauseEndsTheRun();
    void previewEndingEndsRun();

private:
    void startPreviewAndCollect();
    void call(const char *slot);
    QString workPath(const QString &name) const { return dir.filePath(name); }
    // The requests of the running test.
    QList<LocalHttpRequest> requests() const { return services.requests().mid(requestsBefore); }

    // The working folder; arg() markers in its name must stay where they are.
    QTemporaryDir dir {QDir::tempPath() + QStringLiteral("/tolvane %1%2-XXXXXX")};
    LocalHttpServer services;
    QThread thread;
    QtCamerPreviewThread *worker = nullptr;
    QScopedPointer<WorkerRelay> relay;
    int requestsBefore = 0;
};

namespace {

QByteArray blurredFace()
{
    return passingDetectionReply().replace("\"blur\": 0.1", "\"blur\": 0.9");
}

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
    QVERIFY(QDir::setCurrent(dir.path()));
    QVERIFY(QDir().mkpath(workPath(QStringLiteral("gatherPhoto"))));
    QVERIFY(QDir().mkpath(workPath(QStringLiteral("facePhoto"))));
    setSettingsFilePath(workPath(QStringLiteral("Setup.ini")));
    loadSettings();
    QVERIFY(writeTestVideo(workPath(QStringLiteral("camera.avi")), QColor(200, 120, 60)));
    QVERIFY(services.listen());
    useFaceServices(services);
    checkUrl.set(services.url(QStringLiteral("/check")));
    thread.start();
}

void tst_FaceCollection::init()
{
    videoSource.set(workPath(QStringLiteral("camera.avi")));
    collectTimer.set(0);
    verifyType.set(1);
    previewRunning = false;
    serveAcceptingFaceServices(services);
    QFile::remove(workPath(QStringLiteral("facePhoto/faceImage_upload.jpg")));
    requestsBefore = services.requestCount();

    worker = new QtCamerPreviewThread;
    relay.reset(new WorkerRelay(worker));
    worker->moveToThread(&thread);
}

void tst_FaceCollection::cleanup()
{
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
    QVERIFY(QMetaObject::invokeMethod(worker, slot, Qt::QueuedConnection));
}

void tst_FaceCollection::startPreviewAndCollect()
{
    QSignalSpy opened(relay.data(), &WorkerRelay::showCap);
    call("run_thread_method");
    QTRY_COMPARE(opened.count(), 1);
    QCOMPARE(opened.first(), (QList<QVariant> {3, 0}));
    call("beginCollect");
}

void tst_FaceCollection::faceServicesRefuse()
{
    services.setResponse("/rest/2.0/face/v3/detect", LocalHttpResponse::json(blurredFace()));
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    QSignalSpy refusals(relay.data(), &WorkerRelay::check_msg);
    QSignalSpy progress(relay.data(), &WorkerRelay::signal_set_bar);
    QSignalSpy verdicts(relay.data(), &WorkerRelay::signal_check_msg);
    startPreviewAndCollect();

    QTRY_VERIFY(refusals.count() >= 2);
    call("slot_stop_coll");
    QTRY_VERIFY(!worker->isCollecting());
    QCOMPARE(caps.at(1), (QList<QVariant> {1, 1}));
    QCOMPARE(caps.at(2), (QList<QVariant> {1, 2}));
    const CheckResult first = refusals.first().at(0).value<CheckResult>();
    QVERIFY(first.blurry);
    QCOMPARE(setFlags(first), 1);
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

    QTRY_COMPARE(verdicts.count(), 1);
    const QString path = workPath(QStringLiteral("facePhoto/faceImage_upload.jpg"));
    QCOMPARE(verdicts.first().at(0).value<MsgResult>().message, QString::fromUtf8("采集成功"));
    QVERIFY(verdicts.first().at(0).value<MsgResult>().passed);
    QCOMPARE(QDir::cleanPath(verdicts.first().at(1).toString()), QDir::cleanPath(path));
    QCOMPARE(verdicts.first().at(2).toInt(), 1);
    QCOMPARE(caps.count(), 2);
    QCOMPARE(caps.last(), (QList<QVariant> {1, 1}));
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
    QCOMPARE(made.size(), 4);
    QCOMPARE(made.at(1).path(), QByteArray("/rest/2.0/face/v3/detect"));
    QCOMPARE(made.at(3).header("token"), QByteArray("valid-token"));
}

void tst_FaceCollection::validationServiceFailures_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("message");

    QTest::newRow("no token") << QByteArray("/auth") << QByteArray(R"({"success": "true", "data": "x"})")
                              << QString::fromUtf8("鉴权失败");
    QTest::newRow("no answer to the detection")
        << QByteArray("/valid/detect") << QByteArray() << QString::fromUtf8("采集失败,请重新采集");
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
    QTest::newRow("empty reply") << QByteArray() << false << QString::fromUtf8("验证失败");
}

void tst_FaceCollection::checkServer()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, accepted);
    QFETCH(QString, message);
    verifyType.set(2);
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
    QCOMPARE(verdicts.first().at(1).toString().endsWith(QStringLiteral("faceImage_upload.jpg")), accepted);
    QCOMPARE(progress.count(), 0);

    // The frame as a form field: percent-encoded Base64 of a JPEG.
    const LocalHttpRequest request = requests().first();
    QCOMPARE(request.path(), QByteArray("/check"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QVERIFY(request.body.startsWith("image="));
    const QByteArray field = request.body.mid(6);
    for (char c : field)
        QVERIFY2(isalnum(uchar(c)) || c == '%', "only letters, digits and escapes");
    const QByteArray jpeg = QByteArray::fromBase64(QByteArray::fromPercentEncoding(field));
    QCOMPARE(QImage::fromData(jpeg, "JPG").size(), QSize(640, 480));
}

void tst_FaceCollection::noCheckGivesUpAfterThirtyAttempts()
{
    verifyType.set(3);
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
    QVERIFY(previewRunning);
    call("stop");
}

void tst_FaceCollection::stopDuringPauseEndsTheRun()
{
    verifyType.set(3);
    collectTimer.set(2);
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    startPreviewAndCollect();
    QTRY_COMPARE(caps.count(), 2);
    call("slot_stop_coll");
    QTRY_VERIFY(!previewRunning);

    // "开始采集" again: the stop cut the old run's pause short, and the new run
    // starts with the first file again; another attempt of the old run would
    // have come first with number 2.
    collectTimer.set(0);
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
    QVERIFY(writeTestVideo(clip, Qt::gray, 5));
    videoSource.set(clip);
    verifyType.set(3);
    collectTimer.set(1);
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    startPreviewAndCollect();
    QTRY_COMPARE(caps.count(), 2);
    QVERIFY(QFile::remove(clip));

    QTRY_COMPARE_WITH_TIMEOUT(caps.last(), (QList<QVariant> {2, 0}), 10000);
    QTRY_VERIFY(!worker->isCollecting());
}

QTEST_GUILESS_MAIN(tst_FaceCollection)
#include "tst_facecollection.moc"
