#include "bridge/WebSocketServerThread.h"
#include "config/Settings.h"
#include "idcard/SdtApiLibrary.h"
#include "shell/ConsentDialog.h"
#include "shell/ConsentListDialog.h"
#include "shell/OriginConsent.h"
#include "shell/base/SharedRecords.h"
#include "tests/bridge/BridgeThread.h"
#include "tests/idcard/ReaderFixture.h"
#include "tests/testlib/FreePort.h"
#include "tests/testlib/LocalHttpServer.h"
#include "tests/testlib/LogCapture.h"
#include "tests/testlib/WsTestClient.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

namespace {

const QString platform = QStringLiteral("https://platform.example.gov.cn");
const QString stranger = QStringLiteral("https://stranger.example");

// The dialog on screen, if any.
ConsentDialog *shownDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<ConsentDialog *>(widget);
        if (dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

QPushButton *button(QWidget *dialog, const char *name)
{
    return dialog->findChild<QPushButton *>(QLatin1String(name));
}

bool closedAsNotAllowed(WsTestClient &page)
{
    return page.waitForDisconnected(10000)
        && page.webSocket().closeCode() == QWebSocketProtocol::CloseCodePolicyViolated
        && page.webSocket().closeReason() == QLatin1String("origin not allowed");
}

} // namespace

// The clerk's say over which web sites' pages read the card: the bridge on its
// thread and the consent dialogs on the GUI thread, wired as the main window
// wires them, against real pages and the reader stand-in.
class tst_OriginConsent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void allowedSiteIsServedAndRemembered();
    void unansweredOrRefusedSiteIsClosed_data();
    void unansweredOrRefusedSiteIsClosed();
    void floodOfSitesAsksFiveAnHourOneAtATime();
    void queuedSitesLeaveThePlatformItsQuestion();
    void pagesOfNoOneSiteAreNeverAsked_data();
    void pagesOfNoOneSiteAreNeverAsked();
    void withdrawnDecisionIsAskedAgain();
    void deployerListDecidesWithoutDialog_data();
    void deployerListDecidesWithoutDialog();
    void withoutDisplayNothingIsAllowed();
    void versionTwoPageHearsItWaitsForTheClerk();

private:
    void startBridge(const QByteArray &setup);
    QString setupText() const;
    void readsCard(WsTestClient &page);

    QScopedPointer<QTemporaryDir> dir;
    QScopedPointer<ReaderFixture> fixture;
    QScopedPointer<OriginConsent> consent;
    BridgeThread bridge;
    WebSocketServerThread *worker = nullptr;
    quint16 port = 0;
};

void tst_OriginConsent::initTestCase()
{
    tolvane::registerSharedRecords();
    SdtApiLibrary::setProgramFolder(QStringLiteral(TOLVANE_BIN_DIR));
    QVERIFY2(SdtApiLibrary::instance().isUsable(), qPrintable(SdtApiLibrary::instance().problem()));
}

void tst_OriginConsent::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    fixture.reset(new ReaderFixture);
    QVERIFY(fixture->isValid());
    const QString photo = fixture->writeImage(QStringLiteral("card.png"), QSize(102, 126), Qt::darkCyan);
    fixture->setReader(ReaderFixture::card(ReaderFixture::standardFields(), photo));
}

void tst_OriginConsent::cleanup()
{
    bridge.stop();
    worker = nullptr;
    consent.reset();
    fixture.reset();
    Settings::setSettingsFilePath(QString());
    dir.reset();
}

void tst_OriginConsent::startBridge(const QByteArray &setup)
{
    const QString path = dir->filePath(QStringLiteral("Setup.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(setup);
    file.close();
    Settings::setSettingsFilePath(path);
    Settings::loadSettings();

    consent.reset(new OriginConsent);
    // Qt's offscreen platform shows widgets all the same.
    consent->setCanAsk(true);
    port = freePort();
    QVERIFY(bridge.start(port, 0, [this](WebSocketServerThread *starting) {
        connect(starting, &WebSocketServerThread::signal_consentWanted, consent.data(), &OriginConsent::ask);
        connect(
            consent.data(), &OriginConsent::decided, starting, &WebSocketServerThread::slot_consentDecided);
    }));
    worker = bridge.worker();
}

QString tst_OriginConsent::setupText() const
{
    QFile file(dir->filePath(QStringLiteral("Setup.ini")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void tst_OriginConsent::readsCard(WsTestClient &page)
{
    const int before = page.messages.size();
    page.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(page.waitForMessages(before + 1, 10000));
    QVERIFY(page.messages.last().contains(QStringLiteral("99000019851203002X")));
}

// The first request waits for the clerk; "允许" takes no click in its first
// second; once allowed, the site's pages are served without a question, now
// and after a restart.
void tst_OriginConsent::allowedSiteIsServedAndRemembered()
{
    startBridge("[base]\n");
    QSignalSpy asked(worker, &WebSocketServerThread::signal_consentWanted);
    WsTestClient page(platform);
    QVERIFY(page.open(port));
    page.send(QStringLiteral("ID_CARD_RED"));
    page.send(QStringLiteral("ID_CARD_RED"));
    QTRY_VERIFY(shownDialog());
    ConsentDialog *dialog = shownDialog();
    QCOMPARE(dialog->origin(), platform);
    QCOMPARE(ConsentDialog::shownText(dialog->findChild<QLabel *>(QStringLiteral("labOrigin"))), platform);

    // A click meant for the browser, as the dialog comes up, does nothing.
    QPushButton *allow = button(dialog, "btnAllow");
    QTest::mouseClick(allow, Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    QCOMPARE(consent->askingFor(), platform);
    QTRY_VERIFY(allow->isEnabled());
    QTest::mouseClick(allow, Qt::LeftButton);

    // Both waiting requests are answered; nothing was read before the answer.
    QVERIFY(page.waitForMessages(2, 10000));
    QVERIFY(page.messages.first().contains(QStringLiteral("99000019851203002X")));
    QVERIFY(setupText().contains(QStringLiteral("consentAllowed=") + platform));
    QVERIFY(!setupText().contains(QStringLiteral("allowedOrigins")));

    WsTestClient second(platform);
    QVERIFY(second.open(port));
    readsCard(second);
    QCOMPARE(asked.count(), 1);

    // Another start reads the decision from Setup.ini.
    bridge.stop();
    startBridge(setupText().toUtf8());
    WsTestClient afterRestart(platform);
    QVERIFY(afterRestart.open(port));
    readsCard(afterRestart);
    QVERIFY(!shownDialog());
}

void tst_OriginConsent::unansweredOrRefusedSiteIsClosed_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("remembered");

    QTest::newRow("拒绝 clicked") << "refuse" << true;
    QTest::newRow("Enter pressed as it shows") << "enter" << true;
    QTest::newRow("Escape: no answer") << "escape" << false;
    QTest::newRow("no answer in time") << "timeout" << false;
}

// Every way but "允许" refuses: the waiting page is closed with 1008, and the
// clerk's own refusal is kept, so that the site's next page is closed at once.
// A question left unanswered is asked again next time.
void tst_OriginConsent::unansweredOrRefusedSiteIsClosed()
{
    QFETCH(QString, answer);
    QFETCH(bool, remembered);

    startBridge("[base]\n");
    consent->setAnswerTimeout(answer == QLatin1String("timeout") ? 300 : 60000);
    WsTestClient page(stranger);
    QVERIFY(page.open(port));
    page.send(QStringLiteral("ID_FACE_RED"));
    page.send(QStringLiteral("ID_CARD_RED"));
    QTRY_VERIFY(shownDialog());
    ConsentDialog *dialog = shownDialog();
    if (answer == QLatin1String("refuse"))
        QTest::mouseClick(button(dialog, "btnRefuse"), Qt::LeftButton);
    else if (answer == QLatin1String("enter"))
        QTest::keyClick(dialog, Qt::Key_Return);
    else if (answer == QLatin1String("escape"))
        QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(closedAsNotAllowed(page));
    QVERIFY(page.messages.isEmpty());
    QTRY_VERIFY(!shownDialog());
    QCOMPARE(setupText().contains(QStringLiteral("consentRefused=") + stranger), remembered);
    QVERIFY(!setupText().contains(QStringLiteral("consentAllowed=") + stranger));
    QCOMPARE(fixture->trace().filter(QStringLiteral("InitComm")).size(), 0);

    WsTestClient next(stranger);
    next.open(port);
    if (remembered) {
        QVERIFY(closedAsNotAllowed(next));
        QVERIFY(!shownDialog());
        return;
    }
    next.send(QStringLiteral("ID_CARD_RED"));
    QTRY_VERIFY(shownDialog());
    QCOMPARE(shownDialog()->origin(), stranger);
}

namespace {

// Refuses every question shown until `done` holds; the sites asked about, in order.
QStringList refuseEveryQuestion(const std::function<bool()> &done)
{
    QStringList askedAbout;
    while (QTest::qWaitFor([&] { return shownDialog() || done(); }, 10000) && shownDialog()) {
        int shown = 0;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<ConsentDialog *>(widget) && widget->isVisible())
                ++shown;
        }
        if (shown != 1)
            return askedAbout << QStringLiteral("%1 questions at once").arg(shown);
        ConsentDialog *dialog = shownDialog();
        askedAbout << dialog->origin();
        QTest::mouseClick(button(dialog, "btnRefuse"), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return shownDialog() != dialog; }, 10000))
            return askedAbout << QStringLiteral("a question that stayed");
    }
    return askedAbout;
}

} // namespace

// Twenty sites at once: they wait their turn, the clerk sees one question at
// a time and five in all; the other fifteen are refused for the hour when
// their turn comes, logged, and listed for the clerk to allow by hand.
void tst_OriginConsent::floodOfSitesAsksFiveAnHourOneAtATime()
{
    startBridge("[base]\n");
    LogCapture log;
    std::vector<std::unique_ptr<WsTestClient>> pages;
    for (int i = 0; i < 20; ++i) {
        pages.emplace_back(new WsTestClient(QStringLiteral("https://site%1.example").arg(i)));
        QVERIFY(pages.back()->open(port));
        pages.back()->send(QStringLiteral("ID_CARD_RED"));
    }
    auto closedPages = [&pages] {
        int closed = 0;
        for (const auto &page : pages)
            closed += page->disconnected ? 1 : 0;
        return closed;
    };

    QStringList askedAbout = refuseEveryQuestion([&] { return closedPages() == 20; });
    QTRY_COMPARE(closedPages(), 20);
    QCOMPARE(askedAbout.size(), OriginConsent::maxAskedPerHour);
    askedAbout.removeDuplicates();
    QCOMPARE(askedAbout.size(), OriginConsent::maxAskedPerHour);
    for (const auto &page : pages) {
        QCOMPARE(page->webSocket().closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        QVERIFY(page->messages.isEmpty());
    }
    QCOMPARE(log.linesWith(QStringLiteral("in the last hour")).size(), 15);
    QCOMPARE(consent->refusedForTheHour().size(), 15);

    // Even a site not asked about before waits for the next hour.
    WsTestClient late(QStringLiteral("https://late.example"));
    QVERIFY(late.open(port));
    late.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(closedAsNotAllowed(late));
    QVERIFY(!shownDialog());

    // The clerk allows it by hand from the list of sites; its pages are served.
    ConsentListDialog list(consent.data());
    list.show();
    QPushButton *allow = list.findChild<QPushButton *>(QStringLiteral("allow:https://late.example"));
    QVERIFY(allow);
    QTest::mouseClick(allow, Qt::LeftButton);
    QTRY_VERIFY(!list.findChild<QPushButton *>(QStringLiteral("allow:https://late.example")));
    QVERIFY(list.findChild<QPushButton *>(QStringLiteral("withdraw:https://late.example")));
    QVERIFY(setupText().contains(QStringLiteral("https://late.example")));
    WsTestClient again(QStringLiteral("https://late.example"));
    QVERIFY(again.open(port));
    readsCard(again);
    QVERIFY(!shownDialog());
}

// Sites waiting behind the question use none of the hour's questions: ten
// subdomains of one site count once, and the platform that asks after them
// is still asked about. Beyond the queue's bound a site is refused at once.
void tst_OriginConsent::queuedSitesLeaveThePlatformItsQuestion()
{
    startBridge("[base]\n");
    LogCapture log;
    std::vector<std::unique_ptr<WsTestClient>> pages;
    const auto ask = [&pages, this](const QString &origin) {
        pages.emplace_back(new WsTestClient(origin));
        if (pages.back()->open(port))
            pages.back()->send(QStringLiteral("ID_CARD_RED"));
        return pages.back().get();
    };
    for (int i = 0; i < 10; ++i)
        ask(QStringLiteral("https://login%1.platform-verify.com").arg(i));
    for (int i = 0; i < 3; ++i)
        ask(QStringLiteral("https://platform.other%1.com").arg(i));
    const auto waiting
        = [&log] { return log.linesWith(QStringLiteral("wait for the clerk to allow")).size(); };
    QTRY_COMPARE(waiting(), 13);
    WsTestClient *real = ask(platform);
    QTRY_COMPARE(waiting(), 14);
    // The queue holds twenty; the first question is on screen.
    QVERIFY(shownDialog());
    for (int i = 0; i < 10; ++i)
        ask(QStringLiteral("https://late%1.example").arg(i));
    QTRY_VERIFY(log.linesWith(QStringLiteral("already wait for the clerk's decision")).size() >= 1);

    const QStringList askedAbout = refuseEveryQuestion([&] { return shownDialog() == nullptr; });
    // Thirteen questions about four owners, then the platform's.
    QCOMPARE(askedAbout.size(), 14);
    QCOMPARE(askedAbout.indexOf(platform), 13);
    QVERIFY(closedAsNotAllowed(*real));
    QVERIFY(!consent->refusedForTheHour().contains(platform));
}

void tst_OriginConsent::pagesOfNoOneSiteAreNeverAsked_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("served");

    QTest::newRow("a file or a sandboxed frame: null") << "null" << false;
    QTest::newRow("two origins") << "https://a.example, https://b.example" << false;
    QTest::newRow("a path after the site") << "https://a.example/page" << false;
    QTest::newRow("no Origin: a program, not a browser") << QString() << true;
}

void tst_OriginConsent::pagesOfNoOneSiteAreNeverAsked()
{
    QFETCH(QString, origin);
    QFETCH(bool, served);

    startBridge("[base]\n");
    LogCapture log;
    QSignalSpy asked(worker, &WebSocketServerThread::signal_consentWanted);
    WsTestClient page(origin);
    page.open(port);
    if (served) {
        readsCard(page);
    } else {
        QVERIFY(closedAsNotAllowed(page));
        QCOMPARE(log.linesWith(QStringLiteral("Closed the page of origin")).size(), 1);
    }
    // A page of an allowed site, served afterwards, shows the other one was not asked about.
    Settings::consentAllowed.set(platform);
    WsTestClient later(platform);
    QVERIFY(later.open(port));
    readsCard(later);
    QCOMPARE(asked.count(), 0);
    QVERIFY(!shownDialog());
}

// The window's list withdraws a decision: the site is asked about again.
void tst_OriginConsent::withdrawnDecisionIsAskedAgain()
{
    startBridge(
        QStringLiteral("[base]\nconsentAllowed=%1\nconsentRefused=%2\n").arg(platform, stranger).toUtf8());
    WsTestClient page(platform);
    QVERIFY(page.open(port));
    readsCard(page);

    ConsentListDialog list(consent.data());
    list.show();
    QPushButton *withdrawAllowed = list.findChild<QPushButton *>(QStringLiteral("withdraw:") + platform);
    QVERIFY(withdrawAllowed);
    QVERIFY(list.findChild<QPushButton *>(QStringLiteral("withdraw:") + stranger));
    QTest::mouseClick(withdrawAllowed, Qt::LeftButton);
    QTRY_VERIFY(!list.findChild<QPushButton *>(QStringLiteral("withdraw:") + platform));
    QVERIFY(!setupText().contains(QStringLiteral("consentAllowed=") + platform));
    QVERIFY(setupText().contains(QStringLiteral("consentRefused=") + stranger));

    page.send(QStringLiteral("ID_CARD_RED"));
    QTRY_VERIFY(shownDialog());
    QCOMPARE(shownDialog()->origin(), platform);
    QCOMPARE(page.messages.size(), 1);
}

void tst_OriginConsent::deployerListDecidesWithoutDialog_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("served");

    const QByteArray listed = "[base]\nallowedOrigins=https://platform.example.gov.cn\nconsentAllowed="
                              "https://stranger.example\n";
    QTest::newRow("listed") << listed << platform << true;
    QTest::newRow("not listed, though once allowed by the clerk") << listed << stranger << false;
    QTest::newRow("every origin (*)") << QByteArray("[base]\nallowedOrigins=*\n") << stranger << true;
    QTest::newRow("null named by the deployer")
        << QByteArray("[base]\nallowedOrigins=null\n") << "null" << true;
    // Entries are compared as browsers send origins: international names in
    // their ASCII form, without the scheme's default port.
    const QString international = QStringLiteral("https://xn--bcher-kva.example");
    QTest::newRow("listed in Unicode") << QByteArray("[base]\nallowedOrigins=https://b\xc3\xbc"
                                                     "cher.example\n")
                                       << international << true;
    QTest::newRow("listed in ASCII") << QByteArray("[base]\nallowedOrigins=https://xn--bcher-kva.example\n")
                                     << international << true;
    QTest::newRow("listed with :443")
        << QByteArray("[base]\nallowedOrigins=https://platform.example.gov.cn:443\n") << platform << true;
    QTest::newRow("listed with another port")
        << QByteArray("[base]\nallowedOrigins=https://platform.example.gov.cn:8443\n") << platform << false;
    QTest::newRow("allowed by the clerk in Unicode") << QByteArray("[base]\nconsentAllowed=https://b\xc3\xbc"
                                                                   "cher.example\n")
                                                     << international << true;
    QTest::newRow("allowed by the clerk with :443")
        << QByteArray("[base]\nconsentAllowed=https://platform.example.gov.cn:443/\n") << platform << true;
}

void tst_OriginConsent::deployerListDecidesWithoutDialog()
{
    QFETCH(QByteArray, setup);
    QFETCH(QString, origin);
    QFETCH(bool, served);

    startBridge(setup);
    QSignalSpy asked(worker, &WebSocketServerThread::signal_consentWanted);
    WsTestClient page(origin);
    QCOMPARE(page.open(port), served);
    if (served)
        readsCard(page);
    QCOMPARE(asked.count(), 0);
    QVERIFY(!shownDialog());
}

// With no display (Qt's offscreen platform, a service session) no one can be
// asked: nothing is allowed, and the log says why.
void tst_OriginConsent::withoutDisplayNothingIsAllowed()
{
    startBridge("[base]\n");
    consent->setCanAsk(false);
    LogCapture log;
    WsTestClient page(platform);
    QVERIFY(page.open(port));
    page.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(closedAsNotAllowed(page));
    QVERIFY(!shownDialog());
    QCOMPARE(log.linesWith(QStringLiteral("without a display")).size(), 1);
    QVERIFY(!setupText().contains(QStringLiteral("consent")));
}

// A version 2 page learns that its requests wait for the clerk, once for
// each, so that it can send the person at the counter to the clerk's screen.
void tst_OriginConsent::versionTwoPageHearsItWaitsForTheClerk()
{
    startBridge("[base]\n");
    WsTestClient page(platform);
    page.setSubprotocols("tolvane.v2");
    QVERIFY(page.open(port));
    page.send(QStringLiteral("ID_CARD_RED"));
    page.send(QStringLiteral("ID_FACE_RED"));
    QVERIFY(page.waitForMessages(2));
    QCOMPARE(page.messages,
        (QStringList {QStringLiteral(R"({"type":4,"request":"ID_CARD_RED","event":"AWAITING_CONSENT"})"),
            QStringLiteral(R"({"type":4,"request":"ID_FACE_RED","event":"AWAITING_CONSENT"})")}));

    QTRY_VERIFY(shownDialog());
    QPushButton *allow = button(shownDialog(), "btnAllow");
    QTRY_VERIFY(allow->isEnabled());
    QTest::mouseClick(allow, Qt::LeftButton);
    QVERIFY(page.waitForMessages(3, 10000));
    QVERIFY(page.messages.at(2).contains(QStringLiteral("99000019851203002X")));
    // Allowed, the site's requests no longer wait.
    page.send(QStringLiteral("TOLVANE_STATUS"));
    QVERIFY(page.waitForMessages(4));
    QCOMPARE(page.messages.filter(QStringLiteral("AWAITING_CONSENT")).size(), 2);
}

QTEST_MAIN(tst_OriginConsent)
#include "tst_originconsent.moc"
