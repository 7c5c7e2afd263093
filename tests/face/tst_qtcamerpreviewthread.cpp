#include "config/Settings.h"
#include "face/QtCamerPreviewThread.h"
#include "tests/face/FaceFixture.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScopedPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <vector>

// The camera worker's preview, with a video file as its camera, the worker on
// a thread of its own as the face page runs it.
class tst_QtCamerPreviewThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void previewShowsFramesUnderGuide();
    void previewAtTheShownSize_data();
    void previewAtTheShownSize();
    void shownSizeChanges_data();
    void shownSizeChanges();
    void photosKeepTheCameraSize();
    void missingSourceFailsAndMayBeTriedAgain();
    void secondStartIsIgnoredAndStopAllowsANewLoop();
    void lastWishWins_data();
    void lastWishWins();
    void replacedGuideShowsAtNextFrame();
    void fileIsPlayedAgainFromItsStart_data();
    void fileIsPlayedAgainFromItsStart();
    void removedVideoEndsPreview();
    void frameSizeLimit_data();
    void frameSizeLimit();
    void collectionNeedsAnOpenCamera();
    void frameWaitEndsWhenPreviewStops();
    void destroyedWhilePreviewing();

private:
    void startWorker();
    void call(const char *slot);
    QString videoPath() const { return dir.filePath(QStringLiteral("camera.avi")); }

    QTemporaryDir dir;
    QThread thread;
    QtCamerPreviewThread *worker = nullptr;
    QScopedPointer<WorkerRelay> relay;
};

void tst_QtCamerPreviewThread::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
    Settings::setSettingsFilePath(dir.filePath(QStringLiteral("Setup.ini")));
    Settings::loadSettings();
    // Every attempt goes to the face services, as without the local face check.
    Settings::localCheck.set(0);
    // A second of a bright orange picture: blue 60, green 120, red 200.
    QVERIFY(writeTestVideo(videoPath(), QColor(200, 120, 60)));
    thread.start();
}

void tst_QtCamerPreviewThread::init()
{
    QFile::remove(dir.filePath(QStringLiteral("face.png")));
    Settings::videoSource.set(videoPath());
    // No services here: a collection only takes photos, one a second.
    Settings::verifyType.set(3);
    Settings::collectTimer.set(1);
    previewRunning = false;
    startWorker();
}

void tst_QtCamerPreviewThread::cleanup()
{
    if (worker) {
        QSignalSpy destroyed(worker, &QObject::destroyed);
        worker->deleteLater();
        worker = nullptr;
        QTRY_COMPARE(destroyed.count(), 1);
    }
    relay.reset();
    QVERIFY(!previewRunning);
}

void tst_QtCamerPreviewThread::startWorker()
{
    worker = new QtCamerPreviewThread;
    relay.reset(new WorkerRelay(worker));
    worker->moveToThread(&thread);
}

void tst_QtCamerPreviewThread::call(const char *slot)
{
    // Queued, as the page's signals reach the worker.
    QVERIFY(QMetaObject::invokeMethod(worker, slot, Qt::QueuedConnection));
}

void tst_QtCamerPreviewThread::previewShowsFramesUnderGuide()
{
    QVERIFY(writeOverlay(dir.filePath(QStringLiteral("face.png")), Qt::black));
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    QSignalSpy pictures(relay.data(), &WorkerRelay::showCamera);
    call("run_thread_method");

    QTRY_VERIFY(pictures.count() >= 3);
    QCOMPARE(caps.count(), 1);
    QCOMPARE(caps.first(), (QList<QVariant> {3, 0}));
    QVERIFY(worker->isCameraOpened());
    QVERIFY(previewRunning);
    const QImage picture = relay->lastPicture;
    QCOMPARE(picture.size(), QSize(640, 480));
    // 40 % of the frame under a black guide; the video's JPEG coding may be one off.
    const QColor pixel = picture.pixelColor(320, 240);
    QVERIFY2(qAbs(pixel.red() - 80) <= 2 && qAbs(pixel.green() - 48) <= 2 && qAbs(pixel.blue() - 24) <= 2,
        qPrintable(pixel.name()));

    call("stop");
    QTRY_VERIFY(!previewRunning);
}

namespace {
// The test video's frames: 640 x 480, blue 60, green 120, red 200.
const QSize cameraSize(640, 480);
const QColor cameraColour(200, 120, 60);

// The picture of a camera frame in a label, as the page shows it.
QSize shownIn(const QSize &label)
{
    return label.isEmpty() ? cameraSize : cameraSize.scaled(label, Qt::KeepAspectRatio);
}
} // namespace

void tst_QtCamerPreviewThread::previewAtTheShownSize_data()
{
    QTest::addColumn<QSize>("label");

    QTest::newRow("the page's label") << QSize(440, 300);
    QTest::newRow("a small square") << QSize(160, 160);
    QTest::newRow("larger than the camera") << QSize(1000, 800);
    QTest::newRow("no size: the camera's") << QSize();
}

// Every picture is made at the label's size, under the guide stretched to
// it; the frames kept for the collection stay at the camera's size.
void tst_QtCamerPreviewThread::previewAtTheShownSize()
{
    QFETCH(QSize, label);
    QVERIFY(writeFaceGuide(dir.filePath(QStringLiteral("face.png"))));
    worker->setPreviewSize(label);
    QSignalSpy pictures(relay.data(), &WorkerRelay::showCamera);
    call("run_thread_method");
    QTRY_VERIFY(pictures.count() >= 3);

    cv::Mat frame;
    quint64 sequence = 0;
    QVERIFY(worker->waitForFrame(&frame, &sequence));
    QCOMPARE(QSize(frame.cols, frame.rows), cameraSize);
    call("stop");
    QTRY_VERIFY(!previewRunning);
    for (const QList<QVariant> &arguments : pictures) {
        const QImage picture = arguments.at(0).value<QImage>();
        QCOMPARE(picture.size(), shownIn(label));
        QString whyNot;
        QVERIFY2(shownUnderFaceGuide(picture, cameraColour, &whyNot), qPrintable(whyNot));
    }
}

void tst_QtCamerPreviewThread::shownSizeChanges_data()
{
    QTest::addColumn<quint32>("seed");

    QTest::newRow("seed 1") << 1u;
    QTest::newRow("seed 2") << 2u;
    QTest::newRow("seed 3") << 3u;
}

// Sizes told from the test's thread at random moments, now and then none or
// across a stop and a new start. Every picture has a size told before it
// arrived and none older than the picture before it had; each is under the
// guide at its size; the last size told wins.
void tst_QtCamerPreviewThread::shownSizeChanges()
{
    QFETCH(quint32, seed);
    QVERIFY(writeFaceGuide(dir.filePath(QStringLiteral("face.png"))));
    QRandomGenerator random(seed);
    const QString seedText = QStringLiteral("seed %1").arg(seed);

    struct Told
    {
        QSize label;
        int picturesBefore;
    };
    struct Shown
    {
        QSize size;
        QString whyNot; // empty when under the guide as it should be
    };
    // What was shown, not the pictures themselves: held, each would take a
    // new buffer.
    std::vector<Told> told;
    std::vector<Shown> shown;
    const QMetaObject::Connection receiving
        = connect(relay.data(), &WorkerRelay::showCamera, this, [&shown](QImage picture) {
              QString whyNot;
              shownUnderFaceGuide(picture, cameraColour, &whyNot);
              shown.push_back({picture.size(), whyNot});
          });
    const auto stopReceiving = qScopeGuard([receiving] { disconnect(receiving); });
    const auto tell = [&](const QSize &label) {
        told.push_back({label, int(shown.size())});
        worker->setPreviewSize(label);
    };

    tell(QSize(440, 300));
    call("run_thread_method");
    QStringList steps;
    for (int step = 0; step < 16; ++step) {
        switch (random.bounded(6)) {
        case 0:
            tell(QSize());
            steps << QStringLiteral("none");
            break;
        case 1:
            call("stop");
            call("run_thread_method");
            steps << QStringLiteral("restart");
            break;
        default:
            tell(QSize(80 + random.bounded(900), 60 + random.bounded(700)));
            steps << QStringLiteral("%1x%2").arg(told.back().label.width()).arg(told.back().label.height());
            break;
        }
        const std::size_t wanted = shown.size() + random.bounded(3);
        QTRY_VERIFY2(shown.size() >= wanted, qPrintable(seedText));
    }
    const QSize last = shownIn(told.back().label);
    const auto lastShown = [&shown] { return shown.empty() ? QSize() : shown.back().size; };
    QTRY_VERIFY2(lastShown() == last,
        qPrintable(QStringLiteral("%1: last shown %2 x %3, told %4 x %5")
                       .arg(seedText)
                       .arg(lastShown().width())
                       .arg(lastShown().height())
                       .arg(last.width())
                       .arg(last.height())));
    call("stop");
    QTRY_VERIFY(!previewRunning);

    std::size_t oldest = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const QString where = QStringLiteral("%1, picture %2 of %3, steps %4")
                                  .arg(seedText)
                                  .arg(i)
                                  .arg(shown.size())
                                  .arg(steps.join(QLatin1Char(' ')));
        QVERIFY2(shown[i].whyNot.isEmpty(), qPrintable(where + QStringLiteral(": ") + shown[i].whyNot));
        std::size_t j = oldest;
        while (j < told.size() && told[j].picturesBefore <= int(i) && shownIn(told[j].label) != shown[i].size)
            ++j;
        QVERIFY2(j < told.size() && told[j].picturesBefore <= int(i),
            qPrintable(where
                + QStringLiteral(": %1 x %2 was not told before")
                      .arg(shown[i].size.width())
                      .arg(shown[i].size.height())));
        oldest = j;
    }
}

// The collection's photos are the camera's frames, whatever size the
// preview is shown at.
void tst_QtCamerPreviewThread::photosKeepTheCameraSize()
{
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("gatherPhoto"))));
    worker->setPreviewSize(QSize(160, 120));
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    QSignalSpy pictures(relay.data(), &WorkerRelay::showCamera);
    call("run_thread_method");
    call("beginCollect");
    QTRY_VERIFY(caps.count() >= 2);
    QCOMPARE(caps.at(1), (QList<QVariant> {1, 1}));
    const QImage photo(dir.filePath(QStringLiteral("gatherPhoto/show_1.jpg")));
    QCOMPARE(photo.size(), cameraSize);
    QVERIFY(!pictures.isEmpty());
    QCOMPARE(relay->lastPicture.size(), QSize(160, 120));
    call("slot_stop_coll");
    QTRY_VERIFY(!previewRunning);
}

void tst_QtCamerPreviewThread::missingSourceFailsAndMayBeTriedAgain()
{
    Settings::videoSource.set(dir.filePath(QStringLiteral("no-such-camera.avi")));
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    call("run_thread_method");
    QTRY_COMPARE(caps.count(), 1);
    QCOMPARE(caps.first(), (QList<QVariant> {2, 0}));
    QVERIFY(!worker->isCameraOpened());
    QVERIFY(!previewRunning);

    // The clerk may try again, and the camera is there now.
    Settings::videoSource.set(videoPath());
    call("run_thread_method");
    QTRY_COMPARE(caps.count(), 2);
    QCOMPARE(caps.last(), (QList<QVariant> {3, 0}));
    QTRY_VERIFY(worker->isCameraOpened());
    call("stop");
}

void tst_QtCamerPreviewThread::secondStartIsIgnoredAndStopAllowsANewLoop()
{
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    QSignalSpy pictures(relay.data(), &WorkerRelay::showCamera);
    call("run_thread_method");
    call("run_thread_method");
    QTRY_VERIFY(pictures.count() >= 5);
    // Each loop opens the camera once: one loop ran.
    QCOMPARE(caps.count(), 1);

    call("stop");
    QTRY_VERIFY(!previewRunning);
    call("run_thread_method");
    QTRY_COMPARE(caps.count(), 2);
    QCOMPARE(caps.last(), (QList<QVariant> {3, 0}));
    call("slot_stop_coll");
    QTRY_VERIFY(!previewRunning);
    QVERIFY(worker->isStopRequested());
    // The camera counts as opened until an open fails.
    QVERIFY(worker->isCameraOpened());
}

void tst_QtCamerPreviewThread::lastWishWins_data()
{
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("previewing");
    QTest::addColumn<bool>("collecting");

    QTest::newRow("start, stop") << QStringList {"run_thread_method", "stop"} << false << false;
    QTest::newRow("stop, start") << QStringList {"stop", "run_thread_method"} << true << false;
    QTest::newRow("start, stop, start")
        << QStringList {"run_thread_method", "stop", "run_thread_method"} << true << false;
    QTest::newRow("collect while opening")
        << QStringList {"run_thread_method", "beginCollect"} << true << true;
    QTest::newRow("stop both, then start again") << QStringList {"run_thread_method", "beginCollect",
        "slot_stop_coll", "run_thread_method", "beginCollect"}
                                                 << true << true;
    QTest::newRow("collection ended, preview goes on")
        << QStringList {"run_thread_method", "beginCollect", "slot_end_collection"} << true << false;
    QTest::newRow("collection without a preview") << QStringList {"beginCollect"} << false << false;
    QTest::newRow("stop after collect")
        << QStringList {"run_thread_method", "beginCollect", "stop"} << false << false;
}

// The worker's thread is busy while the calls queue up, then handles them one
// after another, faster than any loop opens or ends: the last wish wins.
void tst_QtCamerPreviewThread::lastWishWins()
{
    QFETCH(QStringList, calls);
    QFETCH(bool, previewing);
    QFETCH(bool, collecting);

    // Shared with the worker's thread, so they outlive this function.
    const auto busy = std::make_shared<QSemaphore>();
    const auto goOn = std::make_shared<QSemaphore>();
    QVERIFY(QMetaObject::invokeMethod(
        worker,
        [busy, goOn] {
            busy->release();
            goOn->acquire();
        },
        Qt::QueuedConnection));
    QVERIFY(busy->tryAcquire(1, 10000));
    for (const QString &slot : calls)
        call(slot.toLatin1().constData());
    goOn->release();
    // A later call on the worker's thread runs after all of them.
    const auto handled = std::make_shared<std::atomic<bool>>(false);
    QVERIFY(QMetaObject::invokeMethod(
        worker, [handled] { *handled = true; }, Qt::QueuedConnection));
    QTRY_VERIFY(*handled);

    const auto reached = [&] {
        const QtCamerPreviewThread::Snapshot now = worker->snapshot();
        return now.settled && now.cameraRunning == previewing && now.collectionRunning == collecting
            && now.collectionWished == collecting;
    };
    QTRY_VERIFY_WITH_TIMEOUT(reached(), 10000);
    QCOMPARE(bool(previewRunning), previewing);
    QCOMPARE(worker->isCollecting(), collecting);
    call("stop");
    QTRY_VERIFY(worker->snapshot().state == FaceState::Idle);
    QVERIFY(!previewRunning);
}

void tst_QtCamerPreviewThread::replacedGuideShowsAtNextFrame()
{
    QVERIFY(writeOverlay(dir.filePath(QStringLiteral("face.png")), Qt::black));
    QSignalSpy pictures(relay.data(), &WorkerRelay::showCamera);
    call("run_thread_method");
    QTRY_VERIFY(pictures.count() >= 1);
    QVERIFY(relay->lastPicture.pixelColor(0, 0).red() < 90);

    QVERIFY(writeOverlay(dir.filePath(QStringLiteral("face.png")), Qt::white, QSize(320, 240)));
    QTRY_VERIFY(relay->lastPicture.pixelColor(0, 0).red() == 255);
    QVERIFY(qAbs(relay->lastPicture.pixelColor(0, 0).green() - 168) <= 2);
    call("stop");
}

void tst_QtCamerPreviewThread::fileIsPlayedAgainFromItsStart_data()
{
    QTest::addColumn<QString>("source");

    // OpenCV's own MJPEG reader plays it.
    QTest::newRow("an MJPEG clip") << "short.avi";
    // That reader refuses it; another one plays it.
    QTest::newRow("an image sequence") << "frame_%03d.png";
}

void tst_QtCamerPreviewThread::fileIsPlayedAgainFromItsStart()
{
    QFETCH(QString, source);

    // Five frames at 25 a second: a fifth of a second, played over and over.
    const QString path = dir.filePath(source);
    if (source.endsWith(QLatin1String(".avi"))) {
        QVERIFY(writeTestVideo(path, Qt::gray, 5));
    } else {
        for (int i = 0; i < 5; ++i)
            QVERIFY(writeOverlay(
                dir.filePath(QStringLiteral("frame_%1.png").arg(i, 3, 10, QLatin1Char('0'))), Qt::gray));
    }
    Settings::videoSource.set(path);
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    QSignalSpy pictures(relay.data(), &WorkerRelay::showCamera);
    call("run_thread_method");
    QTRY_VERIFY(pictures.count() >= 12);
    QCOMPARE(caps.count(), 1);
    QCOMPARE(relay->lastPicture.size(), QSize(640, 480));
    call("stop");
}

void tst_QtCamerPreviewThread::removedVideoEndsPreview()
{
    const QString clip = dir.filePath(QStringLiteral("removed.avi"));
    QVERIFY(writeTestVideo(clip, Qt::gray, 5));
    Settings::videoSource.set(clip);
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    QSignalSpy pictures(relay.data(), &WorkerRelay::showCamera);
    call("run_thread_method");
    QTRY_VERIFY(pictures.count() >= 1);
    QVERIFY(QFile::remove(clip));

    // After the frames already read, two seconds of nothing end the preview.
    QTRY_COMPARE_WITH_TIMEOUT(caps.count(), 2, 10000);
    QCOMPARE(caps.last(), (QList<QVariant> {2, 0}));
    QVERIFY(!worker->isCameraOpened());
    QVERIFY(!previewRunning);
}

void tst_QtCamerPreviewThread::frameSizeLimit_data()
{
    QTest::addColumn<QSize>("size");
    // The source starts as a small clip and is replaced by this one at its end.
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<bool>("refused");

    QTest::newRow("4100 x 4100") << QSize(4100, 4100) << false << true;
    // The video writer keeps sizes even.
    QTest::newRow("4098 wide") << QSize(4098, 16) << false << true;
    QTest::newRow("4098 high") << QSize(16, 4098) << false << true;
    QTest::newRow("4096 wide is shown") << QSize(4096, 16) << false << false;
    QTest::newRow("replaced by a 4100 x 16 clip") << QSize(4100, 16) << true << true;
}

// Frames over 4096 on a side would take gigabytes in the preview's buffers:
// such a source is a camera that cannot be used, and no frame of it is shown
// or handed to a collection.
void tst_QtCamerPreviewThread::frameSizeLimit()
{
    QFETCH(QSize, size);
    QFETCH(bool, replaced);
    QFETCH(bool, refused);

    const QString clip = dir.filePath(QStringLiteral("sized.avi"));
    const QString large = dir.filePath(QStringLiteral("large.avi"));
    if (replaced) {
        QVERIFY(writeTestVideo(clip, Qt::gray, 5));
        QVERIFY(writeTestVideo(large, Qt::darkCyan, 2, size));
    } else {
        QVERIFY(writeTestVideo(clip, Qt::darkCyan, 2, size));
    }
    Settings::videoSource.set(clip);
    if (refused) {
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Camera: %1 gives frames of %2 x %3, more than 4096 x 4096; refused")
                           .arg(clip)
                           .arg(size.width())
                           .arg(size.height())));
    }
    if (replaced)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not be opened again; the preview ends"));
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    QSignalSpy pictures(relay.data(), &WorkerRelay::showCamera);
    call("run_thread_method");

    if (replaced) {
        QTRY_VERIFY(pictures.count() >= 1);
        // Renaming over the clip replaces it in one step: the loop finds the
        // old file or the new one when it opens it again.
        QVERIFY(std::rename(QFile::encodeName(large).constData(), QFile::encodeName(clip).constData()) == 0);
    }
    if (!refused) {
        QTRY_VERIFY(pictures.count() >= 2);
        QCOMPARE(relay->lastPicture.size(), size);
        call("stop");
        QTRY_VERIFY(!previewRunning);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!caps.isEmpty() && caps.last() == (QList<QVariant> {2, 0}), 10000);
    QCOMPARE(caps.count(), replaced ? 2 : 1);
    QVERIFY(!worker->isCameraOpened());
    QVERIFY(!previewRunning);
    for (const QList<QVariant> &picture : pictures)
        QCOMPARE(picture.at(0).value<QImage>().size(), QSize(640, 480));
    if (!replaced)
        QCOMPARE(pictures.count(), 0);
    cv::Mat frame;
    quint64 sequence = 0;
    QVERIFY(!worker->waitForFrame(&frame, &sequence));
}

void tst_QtCamerPreviewThread::collectionNeedsAnOpenCamera()
{
    // Before any open.
    call("beginCollect");
    QSignalSpy caps(relay.data(), &WorkerRelay::showCap);
    // After a failed one.
    Settings::videoSource.set(dir.filePath(QStringLiteral("no-such-camera.avi")));
    call("run_thread_method");
    QTRY_COMPARE(caps.count(), 1);
    call("beginCollect");
    // A later slot call has run, so both of the earlier ones have.
    call("stop");
    QTRY_VERIFY(worker->isStopRequested());
    QVERIFY(!worker->isCollecting());
    QCOMPARE(caps.count(), 1);
}

void tst_QtCamerPreviewThread::frameWaitEndsWhenPreviewStops()
{
    QSignalSpy pictures(relay.data(), &WorkerRelay::showCamera);
    call("run_thread_method");
    QTRY_VERIFY(pictures.count() >= 1);

    cv::Mat frame;
    quint64 sequence = 0;
    QVERIFY(worker->waitForFrame(&frame, &sequence));
    QCOMPARE(frame.cols, 640);
    QVERIFY(sequence > 0);
    const quint64 first = sequence;
    QVERIFY(worker->waitForFrame(&frame, &sequence));
    QVERIFY(sequence > first);

    // A wait for a frame that never comes ends with the preview.
    std::future<bool> waiting = std::async(std::launch::async, [this] {
        cv::Mat none;
        quint64 never = std::numeric_limits<quint64>::max();
        return worker->waitForFrame(&none, &never);
    });
    call("stop");
    QTRY_VERIFY(waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    QVERIFY(!waiting.get());
    QVERIFY(!worker->waitForFrame(&frame, &sequence));
}

void tst_QtCamerPreviewThread::destroyedWhilePreviewing()
{
    QVERIFY(writeOverlay(dir.filePath(QStringLiteral("face.png")), Qt::white));
    QSignalSpy pictures(relay.data(), &WorkerRelay::showCamera);
    call("run_thread_method");
    QTRY_VERIFY(pictures.count() >= 2);
    // Deleted on its own thread, as the page's thread deletes it at the end.
    QtCamerPreviewThread *previewing = worker;
    worker = nullptr;
    QSignalSpy destroyed(previewing, &QObject::destroyed);
    previewing->deleteLater();
    QTRY_COMPARE(destroyed.count(), 1);
    QVERIFY(!previewRunning);
    // Nothing arrives from the ended loop afterwards: a new worker's first
    // picture is the next one seen.
    startWorker();
    call("run_thread_method");
    const int before = pictures.count();
    QSignalSpy fresh(relay.data(), &WorkerRelay::showCamera);
    QTRY_VERIFY(fresh.count() >= 1);
    QCOMPARE(pictures.count(), before);
    call("stop");
    QTRY_VERIFY(!previewRunning);
}

void tst_QtCamerPreviewThread::cleanupTestCase()
{
    thread.quit();
    thread.wait();
}

QTEST_GUILESS_MAIN(tst_QtCamerPreviewThread)
#include "tst_qtcamerpreviewthread.moc"
