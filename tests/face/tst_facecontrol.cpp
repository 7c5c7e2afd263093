#include "config/Settings.h"
#include "face/CameraLoop.h"
#include "face/FaceCollection.h"
#include "face/LocalCheckLoop.h"
#include "face/QtCamerPreviewThread.h"
#include "face/QtFaceCollect.h"
#include "shell/base/SharedRecords.h"
#include "tests/face/FaceFixture.h"
#include "tests/face/FaceHost.h"
#include "tests/testlib/LocalHttpServer.h"
#include "tests/testlib/RandomRun.h"
#include "tools/democlip/PortraitFrame.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

// The face page and its camera worker under what clerks and pages really do:
// clicks in quick succession, requests while the camera opens, the window put
// away in the middle, a camera that goes away. The camera is a sequence of
// pictures in a folder (taking the folder away loses the camera), the face
// services a local server that refuses or accepts.
//
// randomEvents plays seeded random sequences of such events and checks after
// each, once the page and the worker are quiet, what must always hold. The
// seeds come from TOLVANE_FACE_SEEDS ("1,2" or "random"; without it
// TOLVANE_FACE_SEEDS_DEFAULT, then 1), the number of events
// from TOLVANE_FACE_EVENTS; a failure names its seed, so that
// `TOLVANE_FACE_SEEDS=<seed> tst_facecontrol randomEvents` replays it.
// TOLVANE_FACE_LOCAL_CHECK=1 runs it with the local face check on a camera
// that shows a face in the guide, TOLVANE_FACE_AUTO_CAPTURE=1 with pages'
// requests starting their collections by themselves.
class tst_FaceControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void quickStopAndStartKeepsCollecting();
    void requestAtOnceStartsThePreview();
    void cameraLostEndsTheCollection();
    void pageOffScreenClosesTheCamera_data();
    void pageOffScreenClosesTheCamera();
    void startWhileOpeningCollectsAtTheFirstFrame();
    void nextRequestStartsClean();
    void picturesKeepTheirProportions();
    void requestEndsOnce_data();
    void requestEndsOnce();
    void randomEvents_data();
    void randomEvents();

private:
    void loseCamera();
    void restoreCamera();
    void refuse();
    void accept();
    QString cameraFolder() const { return dir.filePath(QStringLiteral("camera")); }
    QString lostFolder() const { return dir.filePath(QStringLiteral("camera-gone")); }

    QTemporaryDir dir;
    LocalHttpServer services;
    QScopedPointer<FaceHost> host;
    QScopedPointer<WorkerRelay> relay;
};

namespace {

const char *const cameraFailedText = "摄像头打开失败,请检查是否连接摄像头";

bool switchedOn(const char *variable)
{
    return qEnvironmentVariableIntValue(variable) == 1;
}

bool localCheckRun()
{
    return switchedOn("TOLVANE_FACE_LOCAL_CHECK");
}

bool autoCaptureRun()
{
    return switchedOn("TOLVANE_FACE_AUTO_CAPTURE");
}

QByteArray blurredFace()
{
    return passingDetectionReply().replace("\"blur\": 0.1", "\"blur\": 0.9");
}

} // namespace

void tst_FaceControl::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
    for (const char *folder : {"gatherPhoto", "facePhoto", "camera"})
        QVERIFY(QDir().mkpath(dir.filePath(QLatin1String(folder))));
    // Five pictures, played at 25 a second, over and over.
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(60, 120, 200));
    if (localCheckRun()) {
        // A face the local check passes, so that attempts reach the services.
        const cv::Mat portrait = cv::imread(TOLVANE_PORTRAIT, cv::IMREAD_COLOR);
        QVERIFY2(!portrait.empty(), TOLVANE_PORTRAIT);
        frame = PortraitFrame::compose(portrait, 220, cv::Point2d(250, 200));
    }
    for (int i = 0; i < 5; ++i) {
        const QString path = cameraFolder() + QStringLiteral("/frame_%1.png").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(cv::imwrite(QFile::encodeName(path).toStdString(), frame));
    }
    Settings::setSettingsFilePath(dir.filePath(QStringLiteral("Setup.ini")));
    Settings::loadSettings();
    tolvane::registerSharedRecords();
    QVERIFY(services.listen());
    useFaceServices(services);
}

void tst_FaceControl::init()
{
    restoreCamera();
    Settings::videoSource.set(cameraFolder() + QStringLiteral("/frame_%03d.png"));
    Settings::verifyType.set(1);
    Settings::collectTimer.set(0);
    Settings::localCheck.set(localCheckRun() ? 1 : 0);
    Settings::autoCapture.set(autoCaptureRun() ? 1 : 0);
    // A short steady time, so that the storm's short collections reach the services too.
    Settings::localSteadyMs.set(localCheckRun() ? 60 : 300);
    serveAcceptingFaceServices(services);
    refuse();
    host.reset(new FaceHost);
    relay.reset(new WorkerRelay(host->worker()));
}

void tst_FaceControl::cleanup()
{
    relay.reset();
    host.reset();
    // No thread of the face page is left behind.
    QCOMPARE(CameraLoop::liveLoops(), 0);
    QCOMPARE(LocalCheckLoop::liveLoops(), 0);
    QCOMPARE(FaceCollection::liveCollections(), 0);
    QVERIFY(!previewRunning);
}

void tst_FaceControl::loseCamera()
{
    if (QFileInfo::exists(cameraFolder()))
        QVERIFY(QDir().rename(cameraFolder(), lostFolder()));
}

void tst_FaceControl::restoreCamera()
{
    if (QFileInfo::exists(lostFolder()))
        QVERIFY(QDir().rename(lostFolder(), cameraFolder()));
}

void tst_FaceControl::refuse()
{
    services.setResponse("/rest/2.0/face/v3/detect", LocalHttpResponse::json(blurredFace()));
}

void tst_FaceControl::accept()
{
    services.setResponse("/rest/2.0/face/v3/detect", LocalHttpResponse::json(passingDetectionReply()));
}

// 开始采集, 停止采集, 开始采集, then 停止采集 and 开始采集 150 ms apart while
// the old attempt still waits for the service: the last start wins.
void tst_FaceControl::quickStopAndStartKeepsCollecting()
{
    LocalHttpResponse slow = LocalHttpResponse::json(blurredFace());
    slow.delayMs = 400;
    services.setResponse("/rest/2.0/face/v3/detect", slow);
    host->request(1);
    QSignalSpy shots(relay.data(), &WorkerRelay::showCap);
    QTest::mouseClick(host->beginButton(), Qt::LeftButton);
    QTest::mouseClick(host->stopButton(), Qt::LeftButton);
    QTest::mouseClick(host->beginButton(), Qt::LeftButton);
    QTRY_VERIFY(
        std::any_of(shots.begin(), shots.end(), [](const QList<QVariant> &s) { return s.at(0) == 1; }));
    QTest::mouseClick(host->stopButton(), Qt::LeftButton);
    // The start comes once the worker has taken the stop, while the old loops
    // may still be ending.
    QTRY_VERIFY(host->worker()->snapshot().state != FaceState::Collecting);
    QTest::mouseClick(host->beginButton(), Qt::LeftButton);

    QtCamerPreviewThread::Snapshot quiet;
    QVERIFY(host->waitUntilQuiet(&quiet));
    QCOMPARE(quiet.state, FaceState::Collecting);
    QVERIFY(!host->beginButton()->isEnabled());
    QVERIFY(host->stopButton()->isEnabled());
    // Attempts go on, and so does the live picture.
    shots.clear();
    QSignalSpy pictures(relay.data(), &WorkerRelay::showCamera);
    QTRY_VERIFY_WITH_TIMEOUT(shots.count() >= 2, 10000);
    QVERIFY(pictures.count() >= 2);
}

void tst_FaceControl::requestAtOnceStartsThePreview()
{
    // Asked for before the page has ever been on screen, and while the worker
    // has not yet handled the page's first word.
    QSignalSpy opened(relay.data(), &WorkerRelay::showCap);
    host->request(1);
    QTRY_VERIFY(!opened.isEmpty());
    QCOMPARE(opened.first(), (QList<QVariant> {3, 0}));
    QtCamerPreviewThread::Snapshot quiet;
    QVERIFY(host->waitUntilQuiet(&quiet));
    QCOMPARE(quiet.state, FaceState::Previewing);
}

void tst_FaceControl::cameraLostEndsTheCollection()
{
    host->request(1);
    QTest::mouseClick(host->beginButton(), Qt::LeftButton);
    QSignalSpy shots(relay.data(), &WorkerRelay::showCap);
    QTRY_VERIFY(shots.count() >= 1);
    loseCamera();

    QTRY_COMPARE_WITH_TIMEOUT(
        host->child<QLabel>("lab_message")->text(), QString::fromUtf8(cameraFailedText), 10000);
    QtCamerPreviewThread::Snapshot quiet;
    QVERIFY(host->waitUntilQuiet(&quiet));
    QCOMPARE(quiet.state, FaceState::Idle);
    QVERIFY(host->beginButton()->isEnabled());
    QVERIFY(!host->stopButton()->isEnabled());
    // The request stays open: the clerk may fix the camera and start again.
    QVERIFY(host->page()->hasOpenRequest());
    restoreCamera();
    QTest::mouseClick(host->beginButton(), Qt::LeftButton);
    QVERIFY(host->waitUntilQuiet(&quiet));
    QCOMPARE(quiet.state, FaceState::Collecting);
}

void tst_FaceControl::pageOffScreenClosesTheCamera_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("window closed") << "close";
    QTest::newRow("window hidden") << "hide";
    QTest::newRow("window minimised") << "minimise";
    QTest::newRow("ID card page selected") << "idcard";
}

void tst_FaceControl::pageOffScreenClosesTheCamera()
{
    QFETCH(QString, how);
    host->request(1);
    QTest::mouseClick(host->beginButton(), Qt::LeftButton);
    QtCamerPreviewThread::Snapshot quiet;
    QVERIFY(host->waitUntilQuiet(&quiet));
    QCOMPARE(quiet.state, FaceState::Collecting);

    if (how == QLatin1String("close"))
        host->window()->close();
    else if (how == QLatin1String("hide"))
        host->window()->hide();
    else if (how == QLatin1String("minimise"))
        host->page()->slot_stop_preview(); // what the window does as it is minimised
    else
        host->showIdCardPage();

    QVERIFY(host->waitUntilQuiet(&quiet));
    QCOMPARE(quiet.state, FaceState::Idle);
    QVERIFY(!quiet.cameraRunning);
    QVERIFY(!previewRunning);
    QTRY_COMPARE(CameraLoop::liveLoops(), 0);
    QVERIFY(host->beginButton()->isEnabled());

    // Back on screen, the camera stays closed until asked for again.
    host->window()->show();
    host->showFacePage();
    QVERIFY(host->waitUntilQuiet(&quiet));
    QCOMPARE(quiet.state, FaceState::Previewing);
}

void tst_FaceControl::startWhileOpeningCollectsAtTheFirstFrame()
{
    host->request(1);
    // In the same turn of the event loop: the camera has not opened yet.
    QTest::mouseClick(host->beginButton(), Qt::LeftButton);
    QVERIFY(!host->beginButton()->isEnabled());
    QVERIFY(host->stopButton()->isEnabled());
    QSignalSpy shots(relay.data(), &WorkerRelay::showCap);
    QTRY_VERIFY(
        std::any_of(shots.begin(), shots.end(), [](const QList<QVariant> &s) { return s.at(0) == 1; }));
    QtCamerPreviewThread::Snapshot quiet;
    QVERIFY(host->waitUntilQuiet(&quiet));
    QCOMPARE(quiet.state, FaceState::Collecting);
    QVERIFY(!host->beginButton()->isEnabled());
}

void tst_FaceControl::nextRequestStartsClean()
{
    QSignalSpy complete(host->page(), &QtFaceCollect::signal_photoAccepted);
    accept();
    host->request(1);
    QTest::mouseClick(host->beginButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);
    auto *success = host->child<QLabel>("lab_success");
    auto *photo = host->child<QLabel>("lab_desc");
    auto *bar = host->child<QProgressBar>("pBar_face");
    QCOMPARE(success->text(), QString::fromUtf8("采集成功"));
    QCOMPARE(bar->value(), 100);
    const QImage accepted = photo->pixmap(Qt::ReturnByValue).toImage();
    QVERIFY(!accepted.isNull());

    // The next person's page asks.
    refuse();
    host->request(2);
    QCOMPARE(success->text(), QString());
    QCOMPARE(bar->value(), 0);
    QCOMPARE(host->child<QLabel>("lab_message")->text(), QString());
    QVERIFY(photo->pixmap(Qt::ReturnByValue).toImage() != accepted);
    for (const char *thumbnail : {"lab_preone", "lab_pretow", "lab_prethree", "lab_prefour", "lab_prefive"})
        QVERIFY(host->child<QLabel>(thumbnail)->pixmap(Qt::ReturnByValue).toImage()
            != QImage(FaceCollection::showPhotoPath(dir.path(), 1)).scaled(80, 80, Qt::KeepAspectRatio));
}

void tst_FaceControl::picturesKeepTheirProportions()
{
    QSignalSpy complete(host->page(), &QtFaceCollect::signal_photoAccepted);
    accept();
    host->request(1);
    QSignalSpy pictures(relay.data(), &WorkerRelay::showCamera);
    QTRY_VERIFY(pictures.count() >= 1);
    QTRY_VERIFY(!host->child<QLabel>("lab_cap")->pixmap(Qt::ReturnByValue).isNull());
    // 640 x 480 into 440 x 300 and 440 x 400, centred.
    QCOMPARE(host->child<QLabel>("lab_cap")->pixmap(Qt::ReturnByValue).size(), QSize(400, 300));
    QCOMPARE(host->child<QLabel>("lab_cap")->alignment(), Qt::AlignCenter);
    QTest::mouseClick(host->beginButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);
    QCOMPARE(host->child<QLabel>("lab_desc")->pixmap(Qt::ReturnByValue).size(), QSize(440, 330));
    QCOMPARE(host->child<QLabel>("lab_preone")->pixmap(Qt::ReturnByValue).size(), QSize(80, 60));
    QVERIFY(!host->child<QLabel>("lab_desc")->hasScaledContents());
}

void tst_FaceControl::requestEndsOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("photoSent");

    QTest::newRow("photo sent") << "accept" << int(FaceRequestEnd::PhotoSent) << true;
    QTest::newRow("window closed") << "close" << int(FaceRequestEnd::WindowClosed) << false;
    QTest::newRow("ID card page") << "idcard" << int(FaceRequestEnd::IdCardPageSelected) << false;
    QTest::newRow("page gone") << "gone" << int(FaceRequestEnd::PageGone) << false;
    QTest::newRow("another page asks") << "other" << int(FaceRequestEnd::Replaced) << false;
    QTest::newRow("program exit") << "exit" << int(FaceRequestEnd::ProgramExit) << false;
}

void tst_FaceControl::requestEndsOnce()
{
    QFETCH(QString, how);
    QFETCH(int, end);
    QFETCH(bool, photoSent);

    QSignalSpy ended(host->page(), &QtFaceCollect::signal_requestEnded);
    QSignalSpy complete(host->page(), &QtFaceCollect::signal_photoAccepted);
    const quint64 asking = 7;
    host->request(asking);
    // The toolbar's 人脸采集 meanwhile keeps serving that page.
    host->showFacePage();
    QTest::mouseClick(host->beginButton(), Qt::LeftButton);
    QtCamerPreviewThread::Snapshot quiet;
    QVERIFY(host->waitUntilQuiet(&quiet));

    if (how == QLatin1String("accept")) {
        accept();
        QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);
    } else if (how == QLatin1String("close")) {
        host->window()->close();
    } else if (how == QLatin1String("idcard")) {
        host->showIdCardPage();
    } else if (how == QLatin1String("gone")) {
        host->page()->requestPageGone(asking + 1); // another page
        QCOMPARE(ended.count(), 0);
        host->page()->requestPageGone(asking);
        QCOMPARE(host->child<QLabel>("lab_message")->text(), QString::fromUtf8("网页已断开"));
    } else if (how == QLatin1String("other")) {
        host->request(asking); // the same page again: the same request
        QCOMPARE(ended.count(), 0);
        host->request(asking + 1);
    } else {
        host->page()->shutDown();
    }

    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.first().at(0).toULongLong(), asking);
    QCOMPARE(int(ended.first().at(1).value<FaceRequestEnd>()), end);
    if (photoSent)
        QCOMPARE(complete.first().at(0).toULongLong(), asking);
    if (how != QLatin1String("exit")) {
        // The collection for it is over; nothing more ends.
        QVERIFY(host->waitUntilQuiet(&quiet));
        QVERIFY(!quiet.collectionWished);
    }
    QCOMPARE(ended.count(), 1);
    QCOMPARE(complete.count(), photoSent ? 1 : 0);
}

void tst_FaceControl::randomEvents_data()
{
    QTest::addColumn<quint32>("seed");
    for (const quint32 seed : RandomRun::seeds())
        QTest::newRow(qPrintable(QStringLiteral("seed-%1").arg(seed))) << seed;
}

void tst_FaceControl::randomEvents()
{
    QFETCH(quint32, seed);
    const int eventCount = RandomRun::eventCount(300);
    QRandomGenerator random(seed);
    FaceHost &face = *host;
    QtFaceCollect *page = face.page();

    enum Kind
    {
        Request,
        Begin,
        Stop,
        Close,
        Hide,
        Minimise,
        TrayClick,
        IdCardPage,
        FacePage,
        Disconnect,
        Cancel,
        CameraLost,
        CameraBack,
        ServiceRefuses,
        ServiceAccepts,
        ServiceFails
    };
    struct Weighted
    {
        Kind kind;
        const char *name;
        int weight;
    };
    const Weighted kinds[] = {{Request, "request", 12}, {Begin, "开始采集", 16}, {Stop, "停止采集", 10},
        {Close, "close", 3}, {Hide, "hide", 2}, {Minimise, "minimise", 2}, {TrayClick, "tray click", 4},
        {IdCardPage, "ID card page", 3}, {FacePage, "toolbar face page", 5},
        {Disconnect, "page disconnect", 4}, {Cancel, "page cancels", 3}, {CameraLost, "camera lost", 2},
        {CameraBack, "camera back", 4}, {ServiceRefuses, "service refuses", 6},
        {ServiceAccepts, "service accepts", 4}, {ServiceFails, "service fails", 2}};
    int totalWeight = 0;
    for (const Weighted &k : kinds)
        totalWeight += k.weight;

    // The test plays the bridge for three pages: a page asking while its
    // request is open joins it, any other gets a new number.
    quint64 lastNumber = 0;
    quint64 pageRequest[3] = {0, 0, 0};
    // The test's own account of the open request, and what it saw happen.
    bool requestOpen = false;
    quint64 current = 0;
    // The request opening now: its page may hear the instruction shown as it
    // opens, and with autoCapture that its collection started.
    quint64 opening = 0;
    // Whether a collection was started under the open request (or, for 0,
    // while none was open) since it opened: only then may its page hear of
    // attempts or get a photo, and the face page show any.
    QSet<quint64> collected;
    QHash<quint64, int> endsOf;
    int opened = 0;
    int ended = 0;
    int accepted = 0;
    QStringList faults;
    const auto fault = [&faults](const QString &what) { faults << what; };
    bool cameraThere = true;
    QObject scope;
    connect(page, &QtFaceCollect::signal_requestEnded, &scope, [&](quint64 number, FaceRequestEnd end) {
        ++ended;
        if (++endsOf[number] > 1)
            fault(QStringLiteral("request %1 ended twice").arg(number));
        if (number != current || !requestOpen)
            fault(QStringLiteral("request %1 ended (%2), but %3 is the open one")
                      .arg(number)
                      .arg(QLatin1String(tolvane::faceRequestEndName(end)))
                      .arg(current));
        requestOpen = false;
        collected.remove(number);
    });
    connect(page, &QtFaceCollect::signal_photoAccepted, &scope, [&](quint64 number) {
        ++accepted;
        const quint64 expected = requestOpen ? current : 0;
        if (number != expected)
            fault(QStringLiteral("a photo went to request %1 while %2 was open").arg(number).arg(expected));
        if (!collected.contains(number))
            fault(QStringLiteral("request %1 got a photo of a collection it did not start").arg(number));
    });
    connect(page, &QtFaceCollect::signal_requestNotice, &scope, [&](quint64 number, FaceNotice notice) {
        if ((!requestOpen || number != current) && number != opening)
            fault(QStringLiteral("a notice for request %1 while %2 was open").arg(number).arg(current));
        const bool ofAttempt = notice == FaceNotice::AttemptRefused || notice == FaceNotice::AttemptsExhausted
            || notice == FaceNotice::ServicePaused;
        if (ofAttempt && !collected.contains(number))
            fault(QStringLiteral("request %1 heard of an attempt of a collection it did not start")
                      .arg(number));
    });
    int failures = 0;
    int limits = 0;
    connect(
        relay.data(), &WorkerRelay::showCap, &scope, [&failures](int type, int) { failures += type == 2; });
    connect(relay.data(), &WorkerRelay::signal_check_msg, &scope,
        [&limits](MsgResult, QString, int type) { limits += type == 2 || type == 3; });
    const QImage placeholder = host->child<QLabel>("lab_preone")->pixmap(Qt::ReturnByValue).toImage();

    QStringList history;
    int failuresBefore = 0;
    int limitsBefore = 0;
    int acceptedBefore = 0;
    for (int i = 0; i < eventCount; ++i) {
        int pick = int(random.bounded(totalWeight));
        const Weighted *event = kinds;
        while (pick >= event->weight)
            pick -= (event++)->weight;
        const int client = int(random.bounded(3));
        const int gapMs = int(random.bounded(51));
        // Half of the events come while the machine is still busy with the
        // last ones: loops opening or closing, a collection ending.
        const bool waitForQuiet = random.bounded(2) == 0;
        history << QStringLiteral("%1:%2").arg(i).arg(QString::fromUtf8(event->name));
        if (history.size() > 12)
            history.removeFirst();
        const QByteArray context
            = QStringLiteral("seed %1, event %2 (%3); last events: %4")
                  .arg(seed)
                  .arg(i)
                  .arg(QString::fromUtf8(event->name), history.join(QStringLiteral(", ")))
                  .toUtf8();

        bool wishesPreview = false;
        bool wishesCollection = false;
        bool wishesNothing = false;
        const bool onScreen = face.faceShown();
        switch (event->kind) {
        case Request: {
            const bool joins = requestOpen && pageRequest[client] == current;
            if (!joins) {
                pageRequest[client] = ++lastNumber;
                ++opened;
                // Another page's open request ends as this one opens.
                if (requestOpen)
                    collected.remove(current);
            }
            opening = pageRequest[client];
            face.request(pageRequest[client]);
            opening = 0;
            if (!joins) {
                requestOpen = true;
                current = pageRequest[client];
                collected.remove(current);
            }
            wishesPreview = true;
            break;
        }
        case Begin:
            if (onScreen && face.beginButton()->isEnabled()) {
                collected.insert(requestOpen ? current : 0);
                QTest::mouseClick(face.beginButton(), Qt::LeftButton);
                wishesPreview = wishesCollection = true;
            }
            break;
        case Stop:
            if (onScreen && face.stopButton()->isEnabled()) {
                QTest::mouseClick(face.stopButton(), Qt::LeftButton);
                wishesNothing = true;
            }
            break;
        case Close:
            face.window()->close();
            wishesNothing = onScreen;
            break;
        case Hide:
            face.window()->hide();
            wishesNothing = onScreen;
            break;
        case Minimise:
            // What the main window does as it is minimised.
            page->slot_stop_preview();
            page->clearResults();
            face.window()->hide();
            wishesNothing = onScreen;
            break;
        case TrayClick:
            face.window()->show();
            break;
        case IdCardPage:
            if (face.window()->isVisible())
                face.showIdCardPage();
            break;
        case FacePage:
            if (face.window()->isVisible()) {
                face.showFacePage();
                wishesPreview = true;
            }
            break;
        case Disconnect:
            page->requestPageGone(pageRequest[client]);
            break;
        case Cancel:
            page->cancelRequest(pageRequest[client]);
            break;
        case CameraLost:
            loseCamera();
            cameraThere = false;
            break;
        case CameraBack:
            restoreCamera();
            cameraThere = true;
            break;
        case ServiceRefuses:
            refuse();
            break;
        case ServiceAccepts:
            accept();
            break;
        case ServiceFails:
            services.setResponse("/rest/2.0/face/v3/detect",
                LocalHttpResponse::text("<html>Bad Gateway</html>", "text/html", 502));
            break;
        }
        // With autoCapture, a page's request on screen started its collection.
        if (autoCaptureRun() && requestOpen && page->openRequestNumber() == current
            && page->currentCollection() != 0)
            collected.insert(current);
        // The random gap between two events is part of the sequence: loops
        // open, attempts run and reports arrive meanwhile.
        QTest::qWait(gapMs);

        // Never two loops of a kind, whatever the moment.
        QVERIFY2(CameraLoop::liveLoops() <= 1, context.constData());
        QVERIFY2(LocalCheckLoop::liveLoops() <= 1, context.constData());
        QVERIFY2(FaceCollection::liveCollections() <= 1, context.constData());
        QVERIFY2(
            faults.isEmpty(), (context + " | " + faults.join(QStringLiteral("; ")).toUtf8()).constData());
        if (!waitForQuiet && i + 1 < eventCount)
            continue;

        QtCamerPreviewThread::Snapshot quiet;
        QVERIFY2(face.waitUntilQuiet(&quiet), context.constData());
        const bool visible = face.faceShown();
        const QByteArray seen = context
            + QStringLiteral(" | state %1, preview wished %2, collection wished %3, camera %4, visible %5, "
                             "request open %6, failures %7, limits %8, photos %9")
                  .arg(QLatin1String(tolvane::faceStateName(quiet.state)))
                  .arg(quiet.previewWished)
                  .arg(quiet.collectionWished)
                  .arg(quiet.cameraRunning)
                  .arg(visible)
                  .arg(page->hasOpenRequest())
                  .arg(failures - failuresBefore)
                  .arg(limits - limitsBefore)
                  .arg(accepted - acceptedBefore)
                  .toUtf8();
        const bool somethingHappened
            = failures != failuresBefore || limits != limitsBefore || accepted != acceptedBefore;
        failuresBefore = failures;
        limitsBefore = limits;
        acceptedBefore = accepted;

        // The camera runs exactly while the page is on screen and a preview is wished.
        QVERIFY2(quiet.pageVisible == visible, seen.constData());
        QVERIFY2(quiet.cameraRunning == (visible && quiet.previewWished), seen.constData());
        QVERIFY2(visible || (!quiet.cameraRunning && !quiet.collectionWished), seen.constData());
        QVERIFY2(quiet.collectionRunning == (quiet.state == FaceState::Collecting), seen.constData());
        QVERIFY2(!quiet.collectionWished || quiet.previewWished, seen.constData());
        // No wish is lost: what was just asked for holds unless the camera,
        // the attempt limit or an accepted photo ended it meanwhile.
        if (wishesPreview && cameraThere && !somethingHappened)
            QVERIFY2(quiet.previewWished && quiet.cameraRunning, seen.constData());
        if (wishesCollection && cameraThere && !somethingHappened)
            QVERIFY2(quiet.collectionWished && quiet.collectionRunning, seen.constData());
        if (wishesNothing)
            QVERIFY2(!quiet.collectionWished && !quiet.cameraRunning, seen.constData());
        // One request at a time, each ended once, every photo to the page asking.
        QVERIFY2(page->hasOpenRequest() == requestOpen, seen.constData());
        QVERIFY2(page->openRequestNumber() == (requestOpen ? current : 0), seen.constData());
        QVERIFY2(opened - ended == (requestOpen ? 1 : 0), seen.constData());
        QVERIFY2(!requestOpen || visible, seen.constData());
        // What the page shows belongs to the open request: before a
        // collection started under it, no photo, text or thumbnail.
        if (requestOpen && !collected.contains(current)) {
            QVERIFY2(host->child<QLabel>("lab_success")->text().isEmpty(), seen.constData());
            for (const char *thumbnail :
                {"lab_preone", "lab_pretow", "lab_prethree", "lab_prefour", "lab_prefive"})
                QVERIFY2(host->child<QLabel>(thumbnail)->pixmap(Qt::ReturnByValue).toImage() == placeholder,
                    seen.constData());
        }
    }
    // The program ends: the open request ends so, once.
    page->shutDown();
    QVERIFY2(faults.isEmpty(), faults.join(QStringLiteral("; ")).toUtf8().constData());
    QVERIFY(!page->hasOpenRequest());
    QCOMPARE(opened, ended);
    qInfo("seed %u: %d events, %d requests, %d photos, %d camera failures, %d attempt limits or pauses", seed,
        eventCount, opened, accepted, failures, limits);
}

QTEST_MAIN(tst_FaceControl)
#include "tst_facecontrol.moc"
