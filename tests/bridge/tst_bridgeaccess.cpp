/*
 * Checks which connections the bridge serves, judged by the listen address and by the page's
 * origin, plus the cases of IPv6 switched off and of a port already held by another listener. main
 * first moves the process into a private Linux network namespace so that a non-loopback address
 * can be added; where that fails, isolationProblem holds the reason and the rows that need the
 * address skip. Each test writes Setup.ini in a temporary folder, loads it, and starts the bridge
 * on two free ports; cleanup stops the bridge before dropping the reader fixture.
 */
#include "bridge/WebSocketServerThread.h"
#include "config/Settings.h"
#include "idcard/SdtApiLibrary.h"
#include "shell/base/SharedRecords.h"
#include "tests/bridge/BridgeThread.h"
#include "tests/idcard/ReaderFixture.h"
#include "tests/testlib/FreePort.h"
#include "tests/testlib/LocalHttpServer.h"
#include "tests/testlib/LogCapture.h"
#include "tests/testlib/WsTestClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdlib>
#include <cstring>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

namespace {

// An address of this machine that is not a loopback address: added to `lo`
// in the test's own network namespace.
const QString otherAddress = QStringLiteral("10.77.0.1");
// Why otherAddress is not there; empty when it is.
QString isolationProblem;

// Before any thread starts: a namespace is entered by one thread only.
void enterPrivateNetwork()
{
#ifdef Q_OS_LINUX
    // In the new namespace the test sees only its own interfaces. A failure records the errno text
    // and leaves the network as it was.
    if (::unshare(CLONE_NEWNET) != 0) {
        isolationProblem = QStringLiteral("no network namespace can be made here (%1)")
                               .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // Brings lo up and adds otherAddress to it as a /32, so it is local without being loopback.
    // Either command returning nonzero, including when it cannot run at all, records a problem.
    if (std::system("ip link set lo up") != 0
        || std::system(qPrintable(QStringLiteral("ip addr add %1/32 dev lo").arg(otherAddress))) != 0)
        isolationProblem = QStringLiteral("the ip tool could not set up the private network");
#else
    // Elsewhere every row through otherAddress skips for this reason.
    isolationProblem = QStringLiteral("network namespaces are Linux only");
#endif
}

bool hasIPv6Loopback()
{
    // Port 0 lets the system pick any free port; listen succeeds only where ::1 can be bound, and
    // the probe closes when it goes out of scope.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

// IPv6 on or off in the test's own namespace; false where it cannot be switched.
bool switchIPv6(bool on)
{
    // Both the all and the lo settings are written: "0\n" switches IPv6 on and "1\n" switches it
    // off. A file that cannot be opened, or that takes fewer than its two bytes, makes the result
    // false.
    for (const char *path :
        {"/proc/sys/net/ipv6/conf/all/disable_ipv6", "/proc/sys/net/ipv6/conf/lo/disable_ipv6"}) {
        QFile setting(QString::fromLatin1(path));
        if (!setting.open(QIODevice::WriteOnly) || setting.write(on ? "0\n" : "1\n") != 2)
            return false;
    }
    return true;
}

QString urlHost(const QString &address)
{
    return QHostAddress(address).protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + address + ']'
        : address;
}

} // namespace

// Who reaches the card: by the address a page connects through (listenAddress)
// and by the page's origin (allowedOrigins), as the settings file says.
class tst_BridgeAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void listenAddressDecidesWhoIsServed_data();
    void listenAddressDecidesWhoIsServed();
    void allowedOriginsDecideWhoIsServed();
    void bothPortsServedWithIPv6Off();
    void addressHeldElsewhereFailsItsPort();

private:
    // `heldExtraPort` names the second port; a free one when 0.
    void startBridge(const QByteArray &baseSettings, quint16 heldExtraPort = 0);
    QString status();

    // Lives for the whole test case; each startBridge rewrites the Setup.ini inside it.
    QTemporaryDir settingsDir;
    QScopedPointer<ReaderFixture> fixture;
    BridgeThread bridge;
    // Borrowed from bridge; it is valid only between startBridge and cleanup.
    WebSocketServerThread *worker = nullptr;
    quint16 port = 0;
    quint16 extraPort = 0;
};

void tst_BridgeAccess::initTestCase()
{
    tolvane::registerSharedRecords();
    // The reader library is taken from the build's program folder; the whole case fails at once,
    // with the library's own reason, when it is not usable.
    SdtApiLibrary::setProgramFolder(QStringLiteral(TOLVANE_BIN_DIR));
    QVERIFY2(SdtApiLibrary::instance().isUsable(), qPrintable(SdtApiLibrary::instance().problem()));
    QVERIFY(settingsDir.isValid());
    // Set before any loadSettings, so every later load reads the file in settingsDir.
    Settings::setSettingsFilePath(settingsDir.filePath(QStringLiteral("Setup.ini")));
}

void tst_BridgeAccess::init()
{
    // A fresh fixture for each test, holding a card with the standard fields and an empty photo
    // path.
    fixture.reset(new ReaderFixture);
    QVERIFY(fixture->isValid());
    fixture->setReader(ReaderFixture::card(ReaderFixture::standardFields(), QString()));
}

void tst_BridgeAccess::cleanup()
{
    // The bridge, and its worker with it, ends before the reader fixture is dropped.
    bridge.stop();
    worker = nullptr;
    fixture.reset();
}

void tst_BridgeAccess::startBridge(const QByteArray &baseSettings, quint16 heldExtraPort)
{
    // Truncate replaces the file each time, so settings from an earlier row never carry over. An
    // empty baseSettings leaves only the [base] heading, which means defaults.
    QFile file(Settings::settingsFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[base]\n" + baseSettings + "\n");
    file.close();
    // Loaded after the write and before the start, so the new worker sees these values.
    Settings::loadSettings();

    port = freePort();
    // A nonzero heldExtraPort is a port another listener already holds, as in
    // addressHeldElsewhereFailsItsPort.
    extraPort = heldExtraPort ? heldExtraPort : freePort();
    // Whether it listens on the first port is up to the rows.
    bridge.start(port, extraPort);
    worker = bridge.worker();
}

void tst_BridgeAccess::listenAddressDecidesWhoIsServed_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("served");

    QTest::newRow("default: 127.0.0.1") << QByteArray() << "127.0.0.1" << true;
    QTest::newRow("default: ::1") << QByteArray() << "::1" << true;
    QTest::newRow("default: another address of the machine") << QByteArray() << otherAddress << false;
    QTest::newRow("0.0.0.0: another address") << QByteArray("listenAddress=0.0.0.0") << otherAddress << true;
    QTest::newRow("0.0.0.0: 127.0.0.1") << QByteArray("listenAddress=0.0.0.0") << "127.0.0.1" << true;
    QTest::newRow("that address only: 127.0.0.1")
        << QByteArray("listenAddress=") + otherAddress.toLatin1() << "127.0.0.1" << false;
    QTest::newRow("a list") << QByteArray("listenAddress=127.0.0.1, ") + otherAddress.toLatin1()
                            << otherAddress << true;
    QTest::newRow("no address in it: stays on loopback")
        << QByteArray("listenAddress=localnet") << otherAddress << false;
    QTest::newRow("no address in it: 127.0.0.1")
        << QByteArray("listenAddress=localnet") << "127.0.0.1" << true;
}

void tst_BridgeAccess::listenAddressDecidesWhoIsServed()
{
    QFETCH(QByteArray, setting);
    QFETCH(QString, address);
    QFETCH(bool, served);

    // Rows through otherAddress need the private namespace, and rows through ::1 need an IPv6
    // loopback.
    if (address == otherAddress && !isolationProblem.isEmpty())
        QSKIP(qPrintable(isolationProblem));
    if (address == QLatin1String("::1") && !hasIPv6Loopback())
        QSKIP("No IPv6 loopback here");
    startBridge(setting);

    // Both ports must behave the same. Each page closes as it leaves scope, before the next port
    // is tried; a refused open gives up after 3000 ms.
    for (const quint16 onPort : {port, extraPort}) {
        WsTestClient page;
        const bool opened
            = page.open(QUrl(QStringLiteral("ws://%1:%2").arg(urlHost(address)).arg(onPort)), 3000);
        QCOMPARE(opened, served);
        if (!served)
            continue;
        // A served page must also get a card reply carrying the fixture's ID number, not just a
        // handshake.
        page.send(QStringLiteral("ID_CARD_RED"));
        QVERIFY(page.waitForMessages(1));
        QVERIFY(page.messages.first().contains(QStringLiteral("99000019851203002X")));
    }
}

// Listed origins are served; others and pages without an origin are refused at
// the handshake, logged, and never reach the bridge.
void tst_BridgeAccess::allowedOriginsDecideWhoIsServed()
{
    LogCapture log;
    // The listed origin carries a trailing slash, yet the page's origin without it is served. The
    // literal null is listed as an origin of its own.
    startBridge("allowedOrigins=\"https://platform.example.gov.cn/, null\"");

    struct Page
    {
        QString origin;
        bool served;
    };
    // An empty QString is a page that sends no origin. Refused pages try the extra port, so
    // refusal is checked on both ports.
    const QList<Page> pages {{QStringLiteral("https://platform.example.gov.cn"), true},
        {QStringLiteral("null"), true}, {QStringLiteral("https://evil.example"), false}, {QString(), false}};
    for (const Page &expected : pages) {
        WsTestClient page(expected.origin);
        QCOMPARE(page.open(expected.served ? port : extraPort), expected.served);
        if (!expected.served)
            continue;
        page.send(QStringLiteral("ID_CARD_RED"));
        QVERIFY(page.waitForMessages(1));
        QVERIFY(page.messages.first().contains(QStringLiteral("99000019851203002X")));
    }

    // Exactly one refusal line for that origin.
    QCOMPARE(log.linesWith(QStringLiteral("Refused the page of origin \"https://evil.example\"")).size(), 1);
    QVERIFY(!log.linesWith(QStringLiteral("__newConnection__")).isEmpty());
    // Two InitComm calls: one for each served card request, so no refused page reached the reader.
    QCOMPARE(fixture->trace().filter(QStringLiteral("InitComm")).size(), 2);
}

QString tst_BridgeAccess::status()
{
    QString reply;
    // Runs statusReply on the worker's thread; the blocking call returns only after the lambda has
    // filled reply.
    QMetaObject::invokeMethod(
        worker, [&] { reply = worker->statusReply(); }, Qt::BlockingQueuedConnection);
    return reply;
}

// Without IPv6 the machine has no ::1: both ports are served on 127.0.0.1,
// with one line for each address left out.
void tst_BridgeAccess::bothPortsServedWithIPv6Off()
{
    // IPv6 is switched only inside the private namespace, so this test needs it.
    if (!isolationProblem.isEmpty())
        QSKIP(qPrintable(isolationProblem));
    if (!switchIPv6(false))
        QSKIP("IPv6 cannot be switched off here");
    LogCapture log;
    startBridge(QByteArray());
    // Switched back right after the start, before any check can end the test; the result is
    // verified at the end.
    const bool switchedBack = switchIPv6(true);

    // Two lines, one for each port whose ::1 address was left out.
    QCOMPARE(log.linesWith(QStringLiteral("leaves out address: \"::1\"")).size(), 2);
    // The status still lists both ports, in order.
    QVERIFY(status().contains(QStringLiteral("\"ports\":[%1,%2]").arg(port).arg(extraPort)));
    for (const quint16 onPort : {port, extraPort}) {
        WsTestClient page;
        QVERIFY(page.open(onPort));
        page.send(QStringLiteral("ID_CARD_RED"));
        QVERIFY(page.waitForMessages(1));
        QVERIFY(page.messages.first().contains(QStringLiteral("99000019851203002X")));
    }
    QVERIFY(switchedBack);
}

// Another program on 127.0.0.1 of the second port: pages asking for it would
// reach that program, so the port is not served on ::1 either, and the status
// does not list it.
void tst_BridgeAccess::addressHeldElsewhereFailsItsPort()
{
    QTcpServer otherProgram;
    QVERIFY(otherProgram.listen(QHostAddress::LocalHost, 0));
    LogCapture log;
    startBridge(QByteArray(), otherProgram.serverPort());

    QCOMPARE(log.linesWith(QStringLiteral("failed to listen on address: \"127.0.0.1\"")).size(), 1);
    QVERIFY(status().contains(QStringLiteral("\"ports\":[%1]").arg(port)));
    // Where ::1 exists, the extra port must be refused there too.
    if (hasIPv6Loopback()) {
        WsTestClient page;
        QVERIFY(!page.open(QUrl(QStringLiteral("ws://[::1]:%1").arg(extraPort)), 3000));
    }
    WsTestClient served;
    // The first port is still served despite the failure on the second.
    QVERIFY(served.open(port));
}

int main(int argc, char **argv)
{
    // isolationProblem, set here, is what the rows and the line below read later.
    enterPrivateNetwork();
    QCoreApplication app(argc, argv);
    tst_BridgeAccess test;
    if (!isolationProblem.isEmpty())
        qInfo("Rows through another address skip: %s", qPrintable(isolationProblem));
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bridgeaccess.moc"
