/*
 * Tests WebSocketServerManager on loopback: start and stop, listening on several addresses,
 * routing replies to one client by ip and port, origin checks at the handshake, size and backlog
 * limits, handshake timeouts, error reporting and recovery after running out of descriptors. Each
 * test builds its own manager through newManager and mostly drives it from the test thread; one
 * runs it on a separate QThread and replies from a std::thread. WsTestClient, RawWsClient and
 * QTcpServer act as peers, and a run-wide LogCapture, cleared in init before each test, lets tests
 * count the manager's log lines by substring. cleanup runs deferred deletions so the server and
 * closed sockets do not outlive their test.
 */
#include "bridge/OriginPolicy.h"
#include "bridge/WebSocketServerManager.h"
#include "tests/testlib/LogCapture.h"
#include "tests/testlib/RawWsClient.h"
#include "tests/testlib/WsTestClient.h"

#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// Log messages of the code under test, from every thread, for the whole run.
LogCapture &log()
{
    // Function-local static, so it is built once on first use, safely even if several threads call
    // first.
    static LogCapture capture;
    return capture;
}

// Tests compare this count exactly, so each matching line captured since init counts.
int capturedCount(const QString &needle)
{
    return log().linesWith(needle).size();
}

} // namespace

class tst_WebSocketServerManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void eachClientGetsOnlyItsOwnReplies();
    void secondStartKeepsListening();
    void failedListenLeavesManagerStopped_data();
    void failedListenLeavesManagerStopped();
    void addressHeldElsewhereFailsThePort();
    void stopClosesEveryClientWithNormalClosure();
    void restartAfterStop();
    void destructionSaysGoodbyeToClients();
    void replyForGoneClientCausesNothing();
    void oversizedMessageClosesOnlyItsConnection_data();
    void oversizedMessageClosesOnlyItsConnection();
    void startAndSendFromOtherThreadsWhileClientsComeAndGo();
    void severalAddressesOnOnePort();
    void originsDecideAtTheHandshake_data();
    void originsDecideAtTheHandshake();
    void floodOfRefusedPagesLeavesFewLines();
    void halfOpenConnectionsAreClosed();
    void clientThatNeverReadsIsClosed_data();
    void clientThatNeverReadsIsClosed();
    void onlyAbnormalEndsAreErrors_data();
    void onlyAbnormalEndsAreErrors();
    void listenerRecoversWhenDescriptorsAreFreeAgain();

private:
    // Heap-allocated and held by a QScopedPointer in each test, which lets a test destroy it at a
    // chosen point with reset().
    static WebSocketServerManager *newManager()
    {
        return new WebSocketServerManager(QStringLiteral("myServer"), QWebSocketServer::NonSecureMode);
    }
};

void tst_WebSocketServerManager::initTestCase()
{
    // Builds the capture before any manager exists so no early line is missed.
    log();
}

void tst_WebSocketServerManager::init()
{
    log().clear();
}

// The server goes by deferred deletion; so do the sockets it closed.
void tst_WebSocketServerManager::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Two clients on one port must each get only replies addressed to their own ip and port, and a
// port outside 0..65535 must reach nobody.
void tst_WebSocketServerManager::eachClientGetsOnlyItsOwnReplies()
{
    QScopedPointer<WebSocketServerManager> manager(newManager());
    QSignalSpy connected(manager.data(), &WebSocketServerManager::signal_conncted);
    QSignalSpy received(manager.data(), &WebSocketServerManager::signal_textMessageReceived);
    // Every interface, as the bridge starts it: IPv4 peers may appear in mapped form.
    manager->slot_start(QHostAddress::Any, 0);
    QVERIFY(manager->isRunning());
    QCOMPARE(capturedCount(QStringLiteral("WebSocketServer start success in: address:")), 1);

    WsTestClient first, second;
    QVERIFY(first.open(manager->serverPort()));
    QVERIFY(second.open(manager->serverPort()));
    QTRY_COMPARE(connected.count(), 2);
    QVERIFY(capturedCount(QStringLiteral("__newConnection__")) >= 1);

    first.send(QStringLiteral("from first"));
    second.send(QStringLiteral("from second"));
    QTRY_COMPARE(received.count(), 2);

    // Each received message is matched to its sender by its text; the reported port must equal
    // that client's local port, and the reply goes back by the same ip and port.
    for (const QList<QVariant> &args : qAsConst(received)) {
        const QString ip = args.at(0).toString();
        const uint port = args.at(1).toUInt();
        const QString message = args.at(2).toString();
        WsTestClient &sender = message == QLatin1String("from first") ? first : second;
        QCOMPARE(port, uint(sender.localPort()));
        QVERIFY2(QHostAddress(ip).isLoopback(), qPrintable(ip));
        manager->slot_sendData(ip, int(port), QStringLiteral("reply to ") + message);
    }
    QVERIFY(first.waitForMessages(1));
    QVERIFY(second.waitForMessages(1));
    // A port outside the TCP range names no client, not the one it wraps around to.
    const QList<QVariant> &fromFirst = received.first().at(2).toString() == QLatin1String("from first")
        ? received.first()
        : received.last();
    // Cut to 16 bits, port + 65536 and port - 65536 would both name the same port again; for
    // example 50000 + 65536 = 115536, whose low 16 bits are 50000. Neither call may deliver
    // "wrapped".
    manager->slot_sendData(
        fromFirst.at(0).toString(), fromFirst.at(1).toInt() + 65536, QStringLiteral("wrapped"));
    manager->slot_sendData(
        fromFirst.at(0).toString(), fromFirst.at(1).toInt() - 65536, QStringLiteral("wrapped"));
    // A further round trip proves no stray reply was still on its way.
    first.send(QStringLiteral("again"));
    QTRY_COMPARE(received.count(), 3);
    manager->slot_sendData(
        received.last().at(0).toString(), received.last().at(1).toInt(), QStringLiteral("done"));
    QVERIFY(first.waitForMessages(2));
    // first sees exactly its own reply and "done", never "wrapped"; second sees only its own
    // reply.
    QCOMPARE(first.messages, QStringList({QStringLiteral("reply to from first"), QStringLiteral("done")}));
    QCOMPARE(second.messages, QStringList({QStringLiteral("reply to from second")}));
}

// Repeated starts, with or without arguments, must only log and keep the first listener and its
// port.
void tst_WebSocketServerManager::secondStartKeepsListening()
{
    QScopedPointer<WebSocketServerManager> manager(newManager());
    manager->slot_start(QHostAddress::LocalHost, 0);
    const quint16 port = manager->serverPort();
    manager->slot_start(QHostAddress::LocalHost, 0);
    manager->slot_start();
    // Two lines for the two extra calls; the overload without arguments counts as a start too.
    QCOMPARE(capturedCount(QStringLiteral("it's already running...")), 2);
    QCOMPARE(capturedCount(QStringLiteral("WebSocketServer start success in:")), 1);
    QCOMPARE(manager->serverPort(), port);

    WsTestClient client;
    QVERIFY(client.open(port));
}

void tst_WebSocketServerManager::failedListenLeavesManagerStopped_data()
{
    // The port is one held by another socket, or a free one shifted out of the
    // TCP range (it must not wrap around to the free one).
    QTest::addColumn<int>("shift");
    QTest::newRow("port held by another socket") << 0;
    // For example a free port 40000 becomes 105536, whose low 16 bits are 40000 again.
    QTest::newRow("port above 65535") << 65536;
    QTest::newRow("negative port") << -65536;
}

// Each row must leave the manager stopped, with exactly one failure line and no success line; a
// later stop then only logs.
void tst_WebSocketServerManager::failedListenLeavesManagerStopped()
{
    QFETCH(int, shift);
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    int port = holder.serverPort();
    if (shift != 0) {
        // Closing frees the port before it is shifted, so a manager that cut the value to 16 bits
        // would find it free and succeed, and the test would notice.
        holder.close();
        port += shift;
    }
    QScopedPointer<WebSocketServerManager> manager(newManager());
    manager->slot_start(QHostAddress::LocalHost, port);
    QVERIFY(!manager->isRunning());
    QCOMPARE(capturedCount(QStringLiteral("start success")), 0);
    QCOMPARE(capturedCount(QStringLiteral("WebSocketServer failed to listen on address:")), 1);
    // Stop on a manager that never listened takes the not-running path and logs once.
    manager->slot_stop();
    QCOMPARE(capturedCount(QStringLiteral(", it's not running...")), 1);
}

// An address of the port held by another program fails the whole port: a page
// asking that address would reach the other program, so none is served.
void tst_WebSocketServerManager::addressHeldElsewhereFailsThePort()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    QScopedPointer<WebSocketServerManager> manager(newManager());
    // Only the IPv4 address is held; the IPv6 one, listed first, may well be free, yet the manager
    // must end stopped with port 0.
    manager->slot_startOn({QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress(QHostAddress::LocalHost)},
        holder.serverPort());
    QVERIFY(!manager->isRunning());
    QCOMPARE(manager->serverPort(), quint16(0));
    QCOMPARE(capturedCount(QStringLiteral("WebSocketServer failed to listen on address: \"127.0.0.1\"")), 1);
    // The probe shows that no listener on ::1 at that port stayed open after the IPv4 address
    // failed.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHostIPv6, holder.serverPort());
    QVERIFY(!probe.waitForConnected(5000));
}

// Stop must send every client a normal close, emit signal_close once and stop accepting new
// connections.
void tst_WebSocketServerManager::stopClosesEveryClientWithNormalClosure()
{
    QScopedPointer<WebSocketServerManager> manager(newManager());
    QSignalSpy closed(manager.data(), &WebSocketServerManager::signal_close);
    manager->slot_start(QHostAddress::LocalHost, 0);
    const quint16 port = manager->serverPort();
    WsTestClient first, second;
    QVERIFY(first.open(port));
    QVERIFY(second.open(port));

    manager->slot_stop();
    QVERIFY(!manager->isRunning());
    QVERIFY(first.waitForDisconnected());
    QVERIFY(second.waitForDisconnected());
    QCOMPARE(first.webSocket().closeCode(), QWebSocketProtocol::CloseCodeNormal);
    QCOMPARE(second.webSocket().closeCode(), QWebSocketProtocol::CloseCodeNormal);
    QCOMPARE(closed.count(), 1);

    WsTestClient late;
    // A 1 s limit keeps the expected failure short.
    QVERIFY(!late.open(port, 1000));
}

void tst_WebSocketServerManager::restartAfterStop()
{
    QScopedPointer<WebSocketServerManager> manager(newManager());
    // Stop then start on the same object must listen again and serve a new client.
    manager->slot_start(QHostAddress::LocalHost, 0);
    manager->slot_stop();
    manager->slot_start(QHostAddress::LocalHost, 0);
    QVERIFY(manager->isRunning());
    QSignalSpy received(manager.data(), &WebSocketServerManager::signal_textMessageReceived);
    WsTestClient client;
    QVERIFY(client.open(manager->serverPort()));
    client.send(QStringLiteral("hello"));
    QTRY_COMPARE(received.count(), 1);
}

// The server's sockets do not belong to it in Qt; they must still go with the
// manager, with a close frame, not by losing their connection under them.
void tst_WebSocketServerManager::destructionSaysGoodbyeToClients()
{
    QScopedPointer<WebSocketServerManager> manager(newManager());
    manager->slot_start(QHostAddress::LocalHost, 0);
    WsTestClient first, second;
    QVERIFY(first.open(manager->serverPort()));
    QVERIFY(second.open(manager->serverPort()));
    // Waits until the manager has registered both clients, so its destruction has live sockets to
    // close.
    QTRY_VERIFY(manager->hasClient(QStringLiteral("127.0.0.1"), first.localPort())
        && manager->hasClient(QStringLiteral("127.0.0.1"), second.localPort()));

    // reset deletes the manager; the flush then runs any deleteLater it queued, after which both
    // clients must see 1001, going away, rather than the 1000 that stop sends.
    manager.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first.waitForDisconnected());
    QVERIFY(second.waitForDisconnected());
    QCOMPARE(first.webSocket().closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    QCOMPARE(second.webSocket().closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
}

// A reply for a client that left, and one with an empty ip and port 0, must be dropped without
// reaching anyone or breaking service to the client that stays.
void tst_WebSocketServerManager::replyForGoneClientCausesNothing()
{
    QScopedPointer<WebSocketServerManager> manager(newManager());
    QSignalSpy received(manager.data(), &WebSocketServerManager::signal_textMessageReceived);
    QSignalSpy gone(manager.data(), &WebSocketServerManager::signal_disconncted);
    manager->slot_start(QHostAddress::LocalHost, 0);
    WsTestClient leaving, staying;
    QVERIFY(leaving.open(manager->serverPort()));
    QVERIFY(staying.open(manager->serverPort()));

    leaving.send(QStringLiteral("ID_CARD_RED"));
    QTRY_COMPARE(received.count(), 1);
    const QString ip = received.first().at(0).toString();
    const int port = received.first().at(1).toInt();
    leaving.webSocket().close();
    QTRY_COMPARE(gone.count(), 1);
    // signal_disconncted carries the client's port at index 1, the same port its messages
    // reported.
    QCOMPARE(gone.first().at(1).toInt(), port);
#ifdef QT_NO_DEBUG
    // A release build keeps lines about single connections out of the log.
    QCOMPARE(capturedCount(QStringLiteral("WebSocketServerManager::slot_disconnected")), 0);
#else
    QCOMPARE(capturedCount(QStringLiteral("WebSocketServerManager::slot_disconnected")), 1);
#endif

    manager->slot_sendData(ip, port, QStringLiteral("late reply"));
    manager->slot_sendData(QString(), 0, QStringLiteral("reply for the program's own page"));

    staying.send(QStringLiteral("still here"));
    QTRY_COMPARE(received.count(), 2);
    manager->slot_sendData(
        received.last().at(0).toString(), received.last().at(1).toInt(), QStringLiteral("ok"));
    QVERIFY(staying.waitForMessages(1));
    QCOMPARE(staying.messages, QStringList {QStringLiteral("ok")});
    QVERIFY(leaving.messages.isEmpty());
}

// Rows put the limit at 64 KiB: 65536 single-byte characters pass as text, 65537 close the sender,
// and a small binary message is ignored rather than reported.
void tst_WebSocketServerManager::oversizedMessageClosesOnlyItsConnection_data()
{
    QTest::addColumn<bool>("binary");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("refused");
    QTest::newRow("text at the limit") << false << 64 * 1024 << false;
    QTest::newRow("text over the limit") << false << 64 * 1024 + 1 << true;
    QTest::newRow("text of a megabyte") << false << 1024 * 1024 << true;
    QTest::newRow("small binary, ignored") << true << 100 << false;
    QTest::newRow("binary over the limit") << true << 64 * 1024 + 1 << true;
}

// The sender sends the sized message and then "after". A refused one must be closed with 1009 and
// leave one log line; an accepted one must be followed by "after". The bystander is served in
// every case.
void tst_WebSocketServerManager::oversizedMessageClosesOnlyItsConnection()
{
    QFETCH(bool, binary);
    QFETCH(int, size);
    QFETCH(bool, refused);

    QScopedPointer<WebSocketServerManager> manager(newManager());
    QSignalSpy received(manager.data(), &WebSocketServerManager::signal_textMessageReceived);
    manager->slot_start(QHostAddress::LocalHost, 0);
    WsTestClient sender, bystander;
    QVERIFY(sender.open(manager->serverPort()));
    QVERIFY(bystander.open(manager->serverPort()));

    if (binary)
        sender.webSocket().sendBinaryMessage(QByteArray(size, 'x'));
    else
        sender.send(QString(size, QLatin1Char('x')));
    sender.send(QStringLiteral("after"));

    if (refused) {
        QVERIFY(sender.waitForDisconnected());
        // 1009 is the WebSocket close code for a message too big to process.
        QCOMPARE(int(sender.webSocket().closeCode()), int(QWebSocketProtocol::CloseCodeTooMuchData));
        QTRY_COMPARE(capturedCount(QStringLiteral("connection closed with 1009")), 1);
    } else {
        // The next message proves the first was handled (or ignored) before it.
        QTRY_VERIFY(!received.isEmpty() && received.last().at(2).toString() == QLatin1String("after"));
        // Binary messages are not reported, so only "after" appears; a text row adds the sized
        // message before it.
        QCOMPARE(received.count(), binary ? 1 : 2);
        if (!binary)
            QCOMPARE(received.first().at(2).toString().size(), size);
        QVERIFY(sender.isConnected());
    }

    // Counted here because in the refused case the sender contributed nothing.
    const int before = received.count();
    bystander.send(QStringLiteral("bystander"));
    QTRY_COMPARE(received.count(), before + 1);
    manager->slot_sendData(
        received.last().at(0).toString(), received.last().at(1).toInt(), QStringLiteral("served"));
    QVERIFY(bystander.waitForMessages(1));
}

// The server and its sockets live on a bridge thread; replies are sent from yet
// another thread, while clients keep connecting and leaving.
void tst_WebSocketServerManager::startAndSendFromOtherThreadsWhileClientsComeAndGo()
{
    QScopedPointer<WebSocketServerManager> manager(newManager());
    QThread bridge;
    bridge.start();
    QObject onBridge;
    onBridge.moveToThread(&bridge);
    // BlockingQueuedConnection runs the lambda on the bridge thread and waits for it, so the
    // listener is created there and isRunning can be read right after.
    QMetaObject::invokeMethod(
        &onBridge, [&] { manager->slot_start(QHostAddress::LocalHost, 0); }, Qt::BlockingQueuedConnection);
    QVERIFY(manager->isRunning());
    const quint16 port = manager->serverPort();

    QMutex keysMutex;
    // ip and port of each client that sent a message; keysMutex guards it because the handlers,
    // the replier thread and the bridge-thread lambda all touch it.
    QList<QPair<QString, int>> keys;
    // One round of replies for every message and every departure.
    QSemaphore rounds;
    // The handlers use this test's locals: their connections end with it, not
    // with the test object (the last disconnects arrive after the test).
    QObject receiver;
    connect(manager.data(), &WebSocketServerManager::signal_textMessageReceived, &receiver,
        [&](const QString &ip, uint clientPort, const QString &) {
            QMutexLocker locker(&keysMutex);
            // Each message adds its sender's key and lets the replier run one round.
            keys.append({ip, int(clientPort)});
            rounds.release();
        });
    // Keys of clients that left stay in the list for a while: replies to them
    // must be dropped quietly.
    connect(
        manager.data(), &WebSocketServerManager::signal_disconncted, &receiver, [&](const QString &, int) {
            QMutexLocker locker(&keysMutex);
            // Keeps only the three newest keys, so replies still go to a few clients that may
            // already have left.
            while (keys.size() > 3)
                keys.removeFirst();
            rounds.release();
        });

    std::atomic<bool> done {false};
    std::atomic<int> sends {0};
    // The replier waits on rounds, copies keys under the lock and sends to every copied key
    // without it, so slot_sendData runs on a thread that owns none of the sockets.
    std::thread replier([&] {
        // done is checked after each acquire, so the final release at shutdown wakes the loop only
        // to leave it.
        for (rounds.acquire(); !done; rounds.acquire()) {
            QList<QPair<QString, int>> snapshot;
            {
                QMutexLocker locker(&keysMutex);
                snapshot = keys;
            }
            for (const auto &key : qAsConst(snapshot)) {
                manager->slot_sendData(key.first, key.second, QStringLiteral("reply"));
                ++sends;
            }
        }
    });

    int answered = 0;
    // 30 short-lived clients in turn; each must get at least one reply before it closes.
    for (int round = 0; round < 30; ++round) {
        WsTestClient client;
        QVERIFY(client.open(port));
        client.send(QStringLiteral("hello"));
        if (client.waitForMessages(1))
            ++answered;
        // Every third round a send is made from the bridge thread while holding the lock, mixing
        // same-thread and cross-thread calls.
        if (round % 3 == 0) {
            // Also from the thread that owns the sockets.
            QMetaObject::invokeMethod(
                &onBridge,
                [&] {
                    QMutexLocker locker(&keysMutex);
                    if (!keys.isEmpty())
                        manager->slot_sendData(keys.last().first, keys.last().second, QStringLiteral("x"));
                },
                Qt::BlockingQueuedConnection);
        }
        client.webSocket().close();
        QVERIFY(client.waitForDisconnected());
    }
    // done is set before the last release so the woken replier exits instead of sending another
    // round.
    done = true;
    rounds.release();
    replier.join();
    QCOMPARE(answered, 30);
    QVERIFY(sends > 0);

    // The manager is destroyed on the thread it started on, before that thread quits.
    QMetaObject::invokeMethod(
        &onBridge, [&] { manager.reset(); }, Qt::BlockingQueuedConnection);
    bridge.quit();
    bridge.wait();
}

// 127.0.0.1 and ::1 share the port of the first; an address this machine does
// not have is left out with a line in the log, the others serve.
void tst_WebSocketServerManager::severalAddressesOnOnePort()
{
    QScopedPointer<WebSocketServerManager> manager(newManager());
    manager->slot_startOn({QHostAddress(QHostAddress::LocalHost), QHostAddress(QStringLiteral("192.0.2.1")),
                              QHostAddress(QHostAddress::LocalHostIPv6)},
        0);
    QVERIFY(manager->isRunning());
    const quint16 port = manager->serverPort();
    QCOMPARE(capturedCount(QStringLiteral("WebSocketServer leaves out address: \"192.0.2.1\"")), 1);
    QCOMPARE(capturedCount(QStringLiteral("failed to listen")), 0);
    QCOMPARE(capturedCount(QStringLiteral("port is : %1").arg(port)), 3);

    WsTestClient onIPv4;
    QVERIFY(onIPv4.open(port));
    // Skips only after the IPv4 client has already been served.
    if (capturedCount(QStringLiteral("start success in: address: \"::1\"")) == 0)
        QSKIP("No IPv6 loopback here; its failed listen was logged and the rest serves");
    WsTestClient onIPv6;
    QVERIFY(onIPv6.open(QUrl(QStringLiteral("ws://[::1]:%1").arg(port))));
}

void tst_WebSocketServerManager::originsDecideAtTheHandshake_data()
{
    // Columns: the allowed-origins setting, the page's Origin, the expected HTTP status, and
    // whether the answer must echo that origin in Access-Control-Allow-Origin.
    QTest::addColumn<QString>("allowedOrigins");
    QTest::addColumn<QString>("origin"); // a null string sends no Origin header
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("echoed");

    const QString platform = QStringLiteral("https://platform.example.gov.cn");
    const QString none;
    // Without a list the clerk decides later, once a page asks for something.
    QTest::newRow("no list: any origin, nothing echoed") << ""
                                                         << "https://evil.example" << 101 << false;
    QTest::newRow("no list: no origin") << "" << none << 101 << false;
    // "*" admits every origin but echoes none, also when it stands beside a list.
    QTest::newRow("every origin") << "*"
                                  << "https://evil.example" << 101 << false;
    QTest::newRow("every origin beside a list") << platform + ", *"
                                                << "null" << 101 << false;
    QTest::newRow("listed") << platform << platform << 101 << true;
    // Entries are matched after trimming, lowercasing and dropping a trailing slash, so this entry
    // admits the exact origin sent.
    QTest::newRow("listed with blanks, capitals and a slash")
        << " HTTPS://Platform.Example.gov.cn/ , null" << platform << 101 << true;
    QTest::newRow("unlisted") << platform << "https://evil.example" << 403 << false;
    QTest::newRow("no origin") << platform << none << 403 << false;
    // The port is part of the origin, so the listed host on another port is refused.
    QTest::newRow("listed host, other port")
        << platform << "https://platform.example.gov.cn:8443" << 403 << false;
    // "null" is the origin of a file page; it passes only when "null" itself is listed.
    QTest::newRow("file page, listed as null") << platform + ",null"
                                               << "null" << 101 << true;
    QTest::newRow("file page, not listed") << platform << "null" << 403 << false;
    QTest::newRow("extension") << platform << "chrome-extension://abcdefghijklmnop" << 403 << false;
    // An entry without a scheme matches no origin, so every page is refused.
    QTest::newRow("a list of mistakes serves no page")
        << "platform.example.gov.cn" << platform << 403 << false;
}

// A refused page gets 403 and never becomes a client; no answer names an
// origin that the settings do not name.
void tst_WebSocketServerManager::originsDecideAtTheHandshake()
{
    QFETCH(QString, allowedOrigins);
    QFETCH(QString, origin);
    QFETCH(int, status);
    QFETCH(bool, echoed);

    QScopedPointer<WebSocketServerManager> manager(newManager());
    manager->setOriginPolicy(OriginPolicy::fromSetting(allowedOrigins));
    QSignalSpy connected(manager.data(), &WebSocketServerManager::signal_conncted);
    manager->slot_start(QHostAddress::LocalHost, 0);

    RawWsClient page;
    QVERIFY(page.connectTo(QHostAddress::LocalHost, manager->serverPort()));
    page.sendRequest(origin);
    const QByteArray answer = page.waitForAnswer();
    QCOMPARE(page.status(), status);
    // The echo must be the sent origin followed by CRLF; when none is expected, no such header may
    // appear in any letter case.
    QCOMPARE(answer.contains("Access-Control-Allow-Origin: " + origin.toLatin1() + "\r\n"), echoed);
    if (!echoed)
        QVERIFY2(!answer.toLower().contains("access-control-allow-origin"), answer.constData());

    // An accepted page must become exactly one client.
    if (status == 101) {
        QTRY_COMPARE(connected.count(), 1);
        return;
    }
    // A refused connection must be closed by the server within 5 s.
    QVERIFY(page.waitForEnd(5000));
    // Exactly one refusal line, naming the origin or "no origin".
    const QStringList refusals = log().linesWith(QStringLiteral("Refused the page of"));
    QCOMPARE(refusals.size(), 1);
    QVERIFY2(refusals.first().contains(origin.isNull() ? QStringLiteral("no origin") : origin),
        qPrintable(refusals.first()));
    // A page that is served afterwards proves the refused one would have been seen by now.
    manager->setOriginPolicy(OriginPolicy());
    // After a restart with an empty policy, a fresh client must be the only connection reported
    // and the only __newConnection__ line, so the refused page never became a client.
    manager->slot_stop();
    manager->slot_start(QHostAddress::LocalHost, 0);
    WsTestClient later;
    QVERIFY(later.open(manager->serverPort()));
    QTRY_COMPARE(connected.count(), 1);
    QCOMPARE(capturedCount(QStringLiteral("__newConnection__")), 1);
}

// Connections that never complete the handshake are closed; a page that did
// complete it stays, though it came first.
// A local flood of refused handshakes leaves a few lines, not one a connection:
// the run log keeps its history.
void tst_WebSocketServerManager::floodOfRefusedPagesLeavesFewLines()
{
    // 60 refused handshakes whose origin holds a CR must leave at least one refusal line but fewer
    // than 30, and no captured line may contain CR or LF.
    QScopedPointer<WebSocketServerManager> manager(newManager());
    manager->setOriginPolicy(OriginPolicy::fromSetting(QStringLiteral("https://platform.example.gov.cn")));
    manager->slot_start(QHostAddress::LocalHost, 0);
    constexpr int pages = 60;
    for (int i = 0; i < pages; ++i) {
        RawWsClient page;
        QVERIFY(page.connectTo(QHostAddress::LocalHost, manager->serverPort()));
        page.sendRequest(QStringLiteral("https://evil.example\rforged"));
        page.waitForAnswer();
        QCOMPARE(page.status(), 403);
    }
    const QStringList lines = log().linesWith(QStringLiteral("Refused the page of"));
    QVERIFY2(!lines.isEmpty() && lines.size() < pages / 2, qPrintable(lines.join(QLatin1Char('\n'))));
    for (const QString &line : lines)
        QVERIFY2(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')), qPrintable(line));
}

// With a 300 ms handshake limit, a silent socket, a half-sent request and one adding a header
// every 50 ms must all be closed, while a page that finished its handshake keeps working.
void tst_WebSocketServerManager::halfOpenConnectionsAreClosed()
{
    QScopedPointer<WebSocketServerManager> manager(newManager());
    manager->setHandshakeTimeout(300);
    manager->slot_start(QHostAddress::LocalHost, 0);
    const quint16 port = manager->serverPort();

    WsTestClient page;
    QVERIFY(page.open(port));
    RawWsClient silent, halfway, dribbling;
    QVERIFY(silent.connectTo(QHostAddress::LocalHost, port));
    QVERIFY(halfway.connectTo(QHostAddress::LocalHost, port));
    halfway.socket().write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n");
    QVERIFY(dribbling.connectTo(QHostAddress::LocalHost, port));
    QTimer drip;
    // The drip keeps bytes arriving, so only a limit that incoming bytes do not renew can end this
    // connection in time.
    connect(&drip, &QTimer::timeout, this, [&dribbling] { dribbling.socket().write("X-Slow: 1\r\n"); });
    drip.start(50);

    QVERIFY(silent.waitForEnd(10000));
    QVERIFY(halfway.waitForEnd(10000));
    QVERIFY(dribbling.waitForEnd(10000));
    // Lines about one peer's connections are held back within a second.
    QVERIFY(capturedCount(QStringLiteral("no WebSocket handshake within 300 ms")) >= 1);
    QVERIFY(page.isConnected());
    QSignalSpy received(manager.data(), &WebSocketServerManager::signal_textMessageReceived);
    page.send(QStringLiteral("still here"));
    QTRY_COMPARE(received.count(), 1);
}

void tst_WebSocketServerManager::clientThatNeverReadsIsClosed_data()
{
    // The backlog comes either from replies the server sends or from pongs it owes for the
    // client's pings.
    QTest::addColumn<bool>("pongs");
    QTest::newRow("replies") << false;
    QTest::newRow("pongs") << true;
}

// Unread output is bounded per client: past the bound the client is closed
// with 1008 (and what it left unread released), while others are served.
void tst_WebSocketServerManager::clientThatNeverReadsIsClosed()
{
    QFETCH(bool, pongs);

    QScopedPointer<WebSocketServerManager> manager(newManager());
    QSignalSpy connected(manager.data(), &WebSocketServerManager::signal_conncted);
    QSignalSpy gone(manager.data(), &WebSocketServerManager::signal_disconncted);
    QSignalSpy received(manager.data(), &WebSocketServerManager::signal_textMessageReceived);
    manager->slot_start(QHostAddress::LocalHost, 0);
    const quint16 port = manager->serverPort();

    RawWsClient hoarder;
    QVERIFY(hoarder.connectTo(QHostAddress::LocalHost, port, 4096));
    hoarder.sendRequest(QStringLiteral("https://platform.example.gov.cn"));
    QVERIFY(hoarder.isUpgraded() || hoarder.waitForAnswer().startsWith("HTTP/1.1 101"));
    QTRY_COMPARE(connected.count(), 1);
    const QString ip = connected.first().at(0).toString();
    const int hoarderPort = connected.first().at(1).toInt();

    // Three times the bound, beyond what the system buffers.
    const qint64 total = 3 * WebSocketServerManager::maxUnreadOutput;
    if (pongs) {
        // 125 bytes is the largest payload a WebSocket control frame may carry.
        const QByteArray payload(125, 'p');
        for (qint64 sent = 0; sent < total; sent += payload.size())
            hoarder.sendPing(payload);
    } else {
        // 60 K characters per reply stays under the 64 KiB message limit, so each call is accepted
        // and only the unread total grows.
        const QString reply(60 * 1024, QLatin1Char('r'));
        for (qint64 sent = 0; sent < total; sent += reply.size())
            manager->slot_sendData(ip, hoarderPort, reply);
    }

    // Another client must be served while the hoarder's backlog grows.
    WsTestClient other;
    QVERIFY(other.open(port));
    other.send(QStringLiteral("served"));
    QTRY_COMPARE(received.count(), 1);
    manager->slot_sendData(received.first().at(0).toString(), received.first().at(1).toInt(), "reply");
    QVERIFY(other.waitForMessages(1));

    // Up to 20 s for exactly one close line; 1008 is the WebSocket close code for a policy
    // violation.
    QTRY_COMPARE_WITH_TIMEOUT(
        capturedCount(QStringLiteral("with 1008: over 4194304 bytes of replies unread")), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!gone.isEmpty(), 10000);
    QCOMPARE(gone.first().at(1).toInt(), hoarderPort);
    // Once gone, the hoarder's ip and port no longer name a client.
    QVERIFY(!manager->hasClient(ip, hoarderPort));
    QVERIFY(other.isConnected());
}

void tst_WebSocketServerManager::onlyAbnormalEndsAreErrors_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("error");
    QTest::newRow("the page closes") << "close" << false;
    QTest::newRow("the server closes") << "stop" << false;
    QTest::newRow("connection reset") << "reset" << true;
    QTest::newRow("connection ended without a close") << "fin" << true;
}

// A page that says goodbye is no error; a connection that breaks is.
void tst_WebSocketServerManager::onlyAbnormalEndsAreErrors()
{
    QFETCH(QString, end);
    QFETCH(bool, error);

    QScopedPointer<WebSocketServerManager> manager(newManager());
    QSignalSpy connected(manager.data(), &WebSocketServerManager::signal_conncted);
    QSignalSpy gone(manager.data(), &WebSocketServerManager::signal_disconncted);
    QSignalSpy errors(manager.data(), &WebSocketServerManager::signal_error);
    manager->slot_start(QHostAddress::LocalHost, 0);

    WsTestClient page;
    RawWsClient raw;
    // Graceful ends use a WsTestClient; broken ends use a RawWsClient, which can drop the TCP
    // connection without a close frame.
    if (end == QLatin1String("close") || end == QLatin1String("stop")) {
        QVERIFY(page.open(manager->serverPort()));
    } else {
        QVERIFY(raw.connectTo(QHostAddress::LocalHost, manager->serverPort()));
        raw.sendRequest();
        QVERIFY(raw.waitForAnswer().startsWith("HTTP/1.1 101"));
    }
    QTRY_COMPARE(connected.count(), 1);

    if (end == QLatin1String("close")) {
        page.webSocket().close();
    } else if (end == QLatin1String("stop")) {
        manager->slot_stop();
    } else if (end == QLatin1String("reset")) {
        // Input left unread makes the end a reset.
        manager->slot_sendData(connected.first().at(0).toString(), connected.first().at(1).toInt(), "unread");
        // Waits until the reply reaches the raw client's socket, so it is still unread when the
        // socket is reset.
        QTRY_VERIFY(raw.socket().bytesAvailable() > 0 || raw.socket().waitForReadyRead(10));
        raw.reset();
    } else {
        // A TCP FIN with no WebSocket close frame before it.
        raw.socket().disconnectFromHost();
    }
    QTRY_COMPARE(gone.count(), 1);
    if (error) {
        QTRY_COMPARE(errors.count(), 1);
        // The error text at index 2 must be a real description, not the default "Unknown error".
        QVERIFY(!errors.first().at(2).toString().contains(QStringLiteral("Unknown error")));
        return;
    }
    // The socket's own events are over once it is deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // After the flush, a graceful end must have produced no error at all.
    QCOMPARE(errors.count(), 0);
}

// Out of file descriptors, a listener pauses; it accepts again once there are
// some, and says so once each way.
void tst_WebSocketServerManager::listenerRecoversWhenDescriptorsAreFreeAgain()
{
#ifndef Q_OS_UNIX
    QSKIP("Lowers the descriptor limit the POSIX way");
#else
    QScopedPointer<WebSocketServerManager> manager(newManager());
    manager->slot_start(QHostAddress::LocalHost, 0);
    const quint16 port = manager->serverPort();

    // Saved so the limit can be restored after the test.
    rlimit original {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &original), 0);
    // Finds the highest open descriptor below 4096 by probing each with F_GETFD.
    int highest = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            highest = fd;
    }
    rlimit lowered = original;
    // Descriptors up to highest + 31 are allowed, leaving only a few free slots.
    lowered.rlim_cur = rlim_t(highest + 32);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> spare;
    // Fills every remaining slot with /dev/null until open fails.
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY))
        spare.push_back(fd);
    // One left: the page's own socket. The server has none for its end.
    ::close(spare.back());
    spare.pop_back();

    RawWsClient page;
    // The connect can complete at the system level even though the server has no descriptor to
    // accept it with.
    const bool connectedAtAll = page.connectTo(QHostAddress::LocalHost, port);
    const bool refused = QTest::qWaitFor(
        [] { return capturedCount(QStringLiteral("could not accept a connection")) > 0; }, 10000);
    // Descriptors and the limit are restored before the checks, so a failing QVERIFY does not
    // leave the process starved.
    for (int fd : spare)
        ::close(fd);
    setrlimit(RLIMIT_NOFILE, &original);
    QVERIFY(connectedAtAll);
    QVERIFY(refused);

    // With descriptors free again, the pending connection must be accepted and upgraded.
    page.sendRequest();
    QVERIFY(page.waitForAnswer(10000).startsWith("HTTP/1.1 101"));
    QCOMPARE(capturedCount(QStringLiteral("accepts connections again")), 1);
    // Not a line per retry. The system may refuse the accept that follows a
    // successful one at the limit, which makes a second episode.
    QVERIFY(capturedCount(QStringLiteral("could not accept a connection")) <= 2);
    // New clients must be accepted as well.
    WsTestClient another;
    QVERIFY(another.open(port));
#endif
}

QTEST_GUILESS_MAIN(tst_WebSocketServerManager)
#include "tst_websocketservermanager.moc"
