#include "bridge/Protocol.h"
#include "config/Settings.h"
#include "idcard/SdtApiLibrary.h"
#include "shell/FaceModuleLoader.h"
#include "shell/Tolvane.h"
#include "shell/base/ExitDeadline.h"
#include "tests/shell/FaceInProcess.h"
#include "tests/testlib/LocalHttpServer.h"
#include "tests/testlib/RandomRun.h"
#include "tests/testlib/WsTestClient.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QQueue>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Pages, the clerk and the face services at random, against the real window,
// its bridge on port 10080 and the face page of the face library. The test
// keeps a small model of the face request rules (who is served, BUSY,
// REPLACED, CANCELLED, WINDOW_CLOSED, the photo, SHUTDOWN) and checks after
// each event that every page got exactly the answers the model gives, that
// no page hears of the attempts of a collection its request did not start,
// and that the face page shows nothing of another request. Half of the
// events come while the camera and the collection are still changing.
//
// Seeds come from TOLVANE_FACE_SEEDS ("1,2" or "random"; without it
// TOLVANE_FACE_SEEDS_DEFAULT, then 1), the number of events from
// TOLVANE_FACE_EVENTS; a failure names its seed.
class tst_FaceStorm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void randomEvents_data();
    void randomEvents();

private:
    QTemporaryDir root;
    QString workDir;
    LocalHttpServer services;
};

namespace {

const QColor cameraColour(40, 160, 90);
const QByteArray refusing = R"({"checkInfo": "no", "checkInfo_text": "请正对摄像头"})";
const QByteArray accepting = R"({"checkInfo": "yes", "checkInfo_text": "通过"})";

// One page of a site, version 2, reconnecting when it asks after it left.
struct Page
{
    QString site;
    std::unique_ptr<WsTestClient> client;
    int seen = 0; // messages looked at
    // The final answers it is owed, in order: a code of "ID_FACE_RED", "PHOTO",
    // or "CANCEL:" and a code of "ID_FACE_CANCEL".
    QQueue<QString> owed;
    // A collection was started under its open request.
    bool collected = false;

    bool connected() const { return client && client->isConnected(); }
};

} // namespace

void tst_FaceStorm::initTestCase()
{
    QVERIFY(root.isValid());
    workDir = root.filePath(QStringLiteral("work"));
    QVERIFY(FaceInProcess::prepareWorkFolder(workDir, cameraColour));
    SdtApiLibrary::setProgramFolder(QStringLiteral(TOLVANE_BIN_DIR));
    FaceModuleLoader::setProgramFolder(QStringLiteral(TOLVANE_BIN_DIR));
    QVERIFY(services.listen());
    services.setResponse("/facesetting.json", LocalHttpResponse::json("{}"));
    services.setResponse("/check", LocalHttpResponse::json(refusing));

    const QString ini = root.filePath(QStringLiteral("Setup.ini"));
    QVERIFY(FaceInProcess::writeSetup(ini, services, workDir));
    Settings::setSettingsFilePath(ini);
}

void tst_FaceStorm::randomEvents_data()
{
    QTest::addColumn<quint32>("seed");
    for (const quint32 seed : RandomRun::seeds())
        QTest::newRow(qPrintable(QStringLiteral("seed-%1").arg(seed))) << seed;
}

void tst_FaceStorm::randomEvents()
{
    QFETCH(quint32, seed);
    const int eventCount = RandomRun::eventCount(150);
    QRandomGenerator random(seed);
    ExitDeadline::reset();
    services.setResponse("/check", LocalHttpResponse::json(refusing));
    QScopedPointer<Tolvane> window(new Tolvane);
    window->show();
    QTRY_VERIFY(!window->isVisible());

    const QString siteA = QStringLiteral("https://platform.example");
    const QString siteB = QStringLiteral("https://other.example");
    Page pages[3];
    pages[0].site = siteA;
    pages[1].site = siteA;
    pages[2].site = siteB;
    // The model: whose request is open (-1 none, 3 the clerk's own) and how
    // many requests of its page it answers.
    int open = -1;
    int asks = 0;
    QStringList faults;
    QStringList history;

    const auto facePage = [&window] { return window->facePageWidget(); };
    const auto openNumber
        = [&] { return facePage() ? facePage()->property("openRequestNumber").toULongLong() : 0; };
    const auto faceShown = [&] {
        return facePage() && window->isVisible() && !window->isMinimized()
            && window->findChild<QStackedWidget *>(QStringLiteral("pageStack"))->currentWidget()
            == facePage();
    };
    const auto button = [&](const char *name) {
        return facePage() ? facePage()->findChild<QPushButton *>(QLatin1String(name)) : nullptr;
    };
    const auto owe = [&](int page, const QString &answer, int times) {
        for (int i = 0; i < times; ++i)
            pages[page].owed.enqueue(answer);
    };
    // The open page request ends with `code` for each of its page's requests.
    const auto endOpen = [&](const QString &code) {
        if (open >= 0 && open < 3)
            owe(open, code, asks);
        open = -1;
        asks = 0;
    };
    // Reads what each page got since last time, against what it is owed.
    const auto check = [&](int index) {
        Page &page = pages[index];
        if (!page.client)
            return;
        const QStringList &messages = page.client->messages;
        for (; page.seen < messages.size(); ++page.seen) {
            const QJsonObject reply = QJsonDocument::fromJson(messages.at(page.seen).toUtf8()).object();
            const int type = reply.value(QStringLiteral("type")).toInt();
            QString got;
            if (type == 2) {
                got = QStringLiteral("PHOTO");
            } else if (type == 3) {
                const QString request = reply.value(QStringLiteral("request")).toString();
                got = (request == Protocol::faceCancel ? QStringLiteral("CANCEL:") : QString())
                    + reply.value(QStringLiteral("code")).toString();
            } else if (type == 4) {
                const QString event = reply.value(QStringLiteral("event")).toString();
                const bool ofAttempt = event == Protocol::Event::attemptRefused
                    || event == Protocol::Event::attemptsExhausted || event == Protocol::Event::servicePaused;
                if (ofAttempt && !page.collected)
                    faults << QStringLiteral("page %1 heard %2 of a collection its request did not start")
                                  .arg(index)
                                  .arg(event);
                continue;
            } else {
                continue; // a status
            }
            const QString expected = page.owed.isEmpty() ? QStringLiteral("nothing") : page.owed.dequeue();
            if (got != expected)
                faults
                    << QStringLiteral("page %1 got %2 where the rules give %3").arg(index).arg(got, expected);
        }
    };
    // Every page's answers so far have come: each answers a status last.
    const auto settle = [&]() -> bool {
        QCoreApplication::processEvents();
        for (int i = 0; i < 3; ++i) {
            Page &page = pages[i];
            if (!page.connected())
                continue;
            const auto statuses
                = [&page] { return page.client->messages.filter(QStringLiteral("\"type\":0,")).size(); };
            const int before = int(statuses());
            page.client->send(Protocol::statusRequest);
            if (!QTest::qWaitFor([&] { return statuses() > before; }, 10000))
                return false;
            check(i);
        }
        return true;
    };
    QSignalSpy photos(window.data(), &Tolvane::signal_facePhoto);

    for (int i = 0; i < eventCount; ++i) {
        enum Kind
        {
            Ask,
            Cancel,
            Leave,
            Begin,
            Stop,
            Accept,
            Refuse,
            Fail,
            Close,
            Minimise,
            IdCardPage,
            FaceAction,
            TrayClick
        };
        static const int weights[] = {14, 4, 3, 12, 6, 4, 3, 2, 2, 2, 2, 3, 3};
        static const char *const names[] = {"page asks", "page cancels", "page leaves", "开始采集",
            "停止采集", "service accepts", "service refuses", "service fails", "close", "minimise",
            "身份证阅读", "人脸采集", "tray click"};
        int total = 0;
        for (int weight : weights)
            total += weight;
        int pick = int(random.bounded(total));
        int kind = 0;
        while (pick >= weights[kind])
            pick -= weights[kind++];
        const int who = int(random.bounded(3));
        const bool inTransition = random.bounded(2) == 0;
        history << QStringLiteral("%1:%2%3")
                       .arg(i)
                       .arg(QString::fromUtf8(names[kind]))
                       .arg(kind <= Leave ? QString::number(who) : QString());
        if (history.size() > 14)
            history.removeFirst();
        const QByteArray context = QStringLiteral("seed %1, event %2; last events: %3")
                                       .arg(seed)
                                       .arg(i)
                                       .arg(history.join(QStringLiteral(", ")))
                                       .toUtf8();
        Page &page = pages[who];
        const quint64 numberBefore = openNumber();

        switch (Kind(kind)) {
        case Ask: {
            if (!page.connected()) {
                page.client.reset(new WsTestClient(page.site));
                page.client->setSubprotocols(Protocol::versionTwo);
                page.seen = 0;
                // The bridge listens shortly after the window's start.
                QVERIFY2(QTest::qWaitFor([&page] { return page.client->open(10080, 1000); }, 10000),
                    context.constData());
            }
            bool opens = true;
            if (open >= 0 && open < 3) {
                if (open == who) {
                    ++asks;
                    opens = false;
                } else if (pages[open].site == page.site) {
                    endOpen(Protocol::Code::replaced);
                } else {
                    owe(who, Protocol::Code::busy, 1);
                    opens = false;
                }
            }
            page.client->send(Protocol::faceRequest);
            if (opens) {
                open = who;
                asks = 1;
                page.collected = false;
                QVERIFY2(
                    QTest::qWaitFor([&] { return openNumber() != 0 && openNumber() != numberBefore; }, 10000),
                    context.constData());
            }
            break;
        }
        case Cancel:
            if (!page.connected())
                break;
            if (open == who) {
                endOpen(Protocol::Code::cancelled);
                owe(who, QStringLiteral("CANCEL:") + Protocol::Code::done, 1);
            } else {
                owe(who, QStringLiteral("CANCEL:") + Protocol::Code::nothingToCancel, 1);
            }
            page.client->send(Protocol::faceCancel);
            break;
        case Leave:
            if (!page.connected())
                break;
            if (open == who) {
                open = -1;
                asks = 0;
            }
            page.owed.clear();
            page.client->webSocket().close();
            QVERIFY2(page.client->waitForDisconnected(10000), context.constData());
            QVERIFY2(
                QTest::qWaitFor([&] { return open != -1 || openNumber() == 0; }, 10000), context.constData());
            break;
        case Begin:
            if (faceShown() && button("btn_BeginCollect")->isEnabled()) {
                if (open >= 0 && open < 3)
                    pages[open].collected = true;
                QTest::mouseClick(button("btn_BeginCollect"), Qt::LeftButton);
            }
            break;
        case Stop:
            if (faceShown() && button("btnStop")->isEnabled())
                QTest::mouseClick(button("btnStop"), Qt::LeftButton);
            break;
        case Accept: {
            // The photo comes while the test waits: a collection that runs
            // ends with it (or otherwise, the camera gone), one that does not
            // run takes none.
            const int photosBefore = photos.count();
            services.setResponse("/check", LocalHttpResponse::json(accepting));
            // Over once the page has let it go, or the worker has (a camera
            // that failed ends it there first).
            QVERIFY2(
                QTest::qWaitFor(
                    [&] {
                        return !facePage() || facePage()->property("currentCollection").toULongLong() == 0
                            || (button("btn_BeginCollect")->isEnabled() && !button("btnStop")->isEnabled());
                    },
                    20000),
                context.constData());
            services.setResponse("/check", LocalHttpResponse::json(refusing));
            if (photos.count() > photosBefore) {
                if (photos.last().at(0).toULongLong() != 0)
                    endOpen(QStringLiteral("PHOTO"));
                // The window goes to the tray with the photo.
                QVERIFY2(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000), context.constData());
            }
            break;
        }
        case Refuse:
            services.setResponse("/check", LocalHttpResponse::json(refusing));
            break;
        case Fail:
            services.setResponse(
                "/check", LocalHttpResponse::text("<html>Bad Gateway</html>", "text/html", 502));
            break;
        case Close:
            if (faceShown())
                endOpen(Protocol::Code::windowClosed);
            window->close();
            break;
        case Minimise:
            if (!window->isVisible())
                break;
            if (faceShown())
                endOpen(Protocol::Code::windowClosed);
            window->setWindowState(window->windowState() | Qt::WindowMinimized);
            QVERIFY2(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000), context.constData());
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            break;
        case IdCardPage:
            if (!window->isVisible())
                break;
            if (faceShown())
                endOpen(Protocol::Code::windowClosed);
            window->findChild<QAction *>(QStringLiteral("actIdRead"))->trigger();
            break;
        case FaceAction:
            if (!window->isVisible())
                break;
            window->findChild<QAction *>(QStringLiteral("actFaceCollect"))->trigger();
            if (open == -1) {
                // The clerk's own request, numbered by the bridge.
                open = 3;
                asks = 0;
                QVERIFY2(QTest::qWaitFor([&] { return openNumber() != 0; }, 10000), context.constData());
            }
            break;
        case TrayClick:
            emit const_cast<QSystemTrayIcon &>(window->systemTrayIcon()).activated(QSystemTrayIcon::Trigger);
            break;
        }
        QVERIFY2(settle(), context.constData());
        QVERIFY2(
            faults.isEmpty(), (context + " | " + faults.join(QStringLiteral("; ")).toUtf8()).constData());
        // The model's open request is the face page's.
        QVERIFY2((open == -1) == (openNumber() == 0),
            (context + QStringLiteral(" | model %1, face page %2").arg(open).arg(openNumber()).toUtf8())
                .constData());
        if (inTransition)
            continue;
        // The face page shows nothing of another request: before a
        // collection started under the open one, no photo and no thumbnail.
        if (open >= 0 && open < 3 && !pages[open].collected && facePage()) {
            QVERIFY2(facePage()->findChild<QLabel *>(QStringLiteral("lab_success"))->text().isEmpty(),
                context.constData());
        }
    }

    // The program ends: the open request is answered so.
    endOpen(Protocol::Code::shutdown);
    window.reset();
    for (int i = 0; i < 3; ++i) {
        Page &page = pages[i];
        if (!page.connected())
            continue;
        QVERIFY2(page.client->waitForDisconnected(10000), qPrintable(QStringLiteral("seed %1").arg(seed)));
        check(i);
        QVERIFY2(page.owed.isEmpty(),
            qPrintable(QStringLiteral("seed %1: page %2 still owed %3")
                           .arg(seed)
                           .arg(i)
                           .arg(QStringList(page.owed).join(QStringLiteral(", ")))));
    }
    QVERIFY2(faults.isEmpty(),
        qPrintable(QStringLiteral("seed %1: ").arg(seed) + faults.join(QStringLiteral("; "))));
    qInfo("seed %u: %d events, %d photos", seed, eventCount, int(photos.count()));
}

QTEST_MAIN(tst_FaceStorm)
#include "tst_facestorm.moc"
