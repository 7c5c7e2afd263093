/*
 * Tests WebSocketClientManager against a WebSocketServerManager on a loopback port and against a
 * bare QWebSocketServer, checking its run state, its log lines and its signals. Each slot is
 * called on the test thread, and results are awaited with QTRY macros because connects, frames and
 * closes arrive through the event loop. A run-wide LogCapture, created in initTestCase before any
 * manager exists, collects the log lines that wasLogged searches by substring. cleanup runs
 * pending deferred deletions so sockets closed in one test are gone before the next one starts.
 */
#include "bridge/WebSocketClientManager.h"
#include "bridge/WebSocketServerManager.h"
#include "tests/testlib/LogCapture.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {

// Function-local static: one capture for the whole run, built on first call, so initTestCase's
// call makes it exist before any manager logs.
LogCapture &log()
{
    static LogCapture capture;
    return capture;
}

// True when at least one captured line contains needle; lines from earlier tests also match unless
// log().clear() ran in between.
bool wasLogged(const QString &needle)
{
    return !log().linesWith(needle).isEmpty();
}

} // namespace

class tst_WebSocketClientManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { log(); }
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    void callsWhileNotRunningOnlyLog_data();
    void callsWhileNotRunningOnlyLog();
    void talksToTheServerManager();
    void stopClosesWithNormalClosure();
    void connectionErrorIsReported();
};

// Each row names the slot by the exact prefix the manager logs, so one string both selects the
// call below and builds the expected message.
void tst_WebSocketClientManager::callsWhileNotRunningOnlyLog_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("stop") << "WebSocketClientManager::slot_stop";
    QTest::newRow("connectedTo") << "WebSocketClientManager::slot_connectedTo";
    QTest::newRow("sendTextMessage") << "WebSocketClientManager::slot_sendTextMessage";
    QTest::newRow("sendBinaryMessage") << "WebSocketClientManager::slot_sendBinaryMessage";
}

// Without slot_start, every slot must only log and emit nothing. The dispatch matches the row's
// suffix, and the last branch covers sendBinaryMessage. For the stop row the expected line is
// "Failed to WebSocketClientManager::slot_stop , it's not running...".
void tst_WebSocketClientManager::callsWhileNotRunningOnlyLog()
{
    QFETCH(QString, call);
    // Cleared so a line left by an earlier row cannot satisfy this row's check.
    log().clear();
    WebSocketClientManager client;
    QSignalSpy textResult(&client, &WebSocketClientManager::signal_sendTextMessageResult);
    QSignalSpy binaryResult(&client, &WebSocketClientManager::signal_sendBinaryMessageResult);
    if (call.endsWith(QLatin1String("slot_stop")))
        client.slot_stop();
    else if (call.endsWith(QLatin1String("slot_connectedTo")))
        client.slot_connectedTo(QStringLiteral("ws://127.0.0.1:1"));
    else if (call.endsWith(QLatin1String("slot_sendTextMessage")))
        client.slot_sendTextMessage(QStringLiteral("x"));
    else
        client.slot_sendBinaryMessage(QByteArray("x"));
    QVERIFY(wasLogged(QStringLiteral("Failed to ") + call + QStringLiteral(" , it's not running...")));
    QVERIFY(textResult.isEmpty());
    QVERIFY(binaryResult.isEmpty());
    QVERIFY(!client.isRunning());
}

// Full round trip with the server manager: start twice, connect, send both kinds of frame, get a
// reply, stop twice, then start and connect again.
void tst_WebSocketClientManager::talksToTheServerManager()
{
    WebSocketServerManager server(QStringLiteral("myServer"), QWebSocketServer::NonSecureMode);
    QSignalSpy serverReceived(&server, &WebSocketServerManager::signal_textMessageReceived);
    QSignalSpy serverGone(&server, &WebSocketServerManager::signal_disconncted);
    // Port 0 lets the system pick a free port; serverPort() then reports it for the client's URL.
    server.slot_start(QHostAddress::LocalHost, 0);

    WebSocketClientManager client;
    QSignalSpy connected(&client, &WebSocketClientManager::signal_connected);
    QSignalSpy disconnected(&client, &WebSocketClientManager::signal_disconnected);
    QSignalSpy received(&client, &WebSocketClientManager::signal_textMessageReceived);
    QSignalSpy sent(&client, &WebSocketClientManager::signal_sendTextMessageResult);
    QSignalSpy sentBinary(&client, &WebSocketClientManager::signal_sendBinaryMessageResult);

    client.slot_start();
    // A second start on a running manager must only log that it is already running.
    client.slot_start();
    QVERIFY(wasLogged(QStringLiteral("WebSocketClientManager::slot_start it's already running...")));
    client.slot_connectedTo(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort()));
    // Spins the event loop until the handshake finishes or the default QTRY timeout passes.
    QTRY_COMPARE(connected.count(), 1);
    QVERIFY(client.isConnected());

    // The server reports text messages only, so this binary frame must not appear in
    // serverReceived.
    client.slot_sendBinaryMessage(QByteArray("ignored by the server"));
    client.slot_sendTextMessage(QStringLiteral("ID_CARD_RED"));
    // Both result signals are checked right after the calls without waiting, so the send slots
    // must emit them synchronously.
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.first().first().toBool(), true);
    QCOMPARE(sentBinary.count(), 1);
    QTRY_COMPARE(serverReceived.count(), 1);
    // The server's signal carries ip, port and message at indexes 0, 1 and 2; the first two
    // address the reply below.
    QCOMPARE(serverReceived.first().at(2).toString(), QStringLiteral("ID_CARD_RED"));

    server.slot_sendData(serverReceived.first().at(0).toString(), serverReceived.first().at(1).toInt(),
        QStringLiteral("false"));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toString(), QStringLiteral("false"));

    client.slot_stop();
    // Stop must produce a close that both sides see: the client's signal_disconnected and the
    // server's signal_disconncted.
    QTRY_COMPARE(disconnected.count(), 1);
    QVERIFY(!client.isConnected());
    QTRY_COMPARE(serverGone.count(), 1);
    // Stopping a stopped manager must only log.
    client.slot_stop();
    QVERIFY(wasLogged(QStringLiteral("WebSocketClientManager::slot_stop , it's not running...")));

    // A stopped manager starts again with the same socket.
    client.slot_start();
    client.slot_connectedTo(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort()));
    QTRY_COMPARE(connected.count(), 2);
}

// The server manager does not show a client's close code; a bare server does.
void tst_WebSocketClientManager::stopClosesWithNormalClosure()
{
    // A bare QWebSocketServer lets the test hold the accepted socket and read the close code the
    // client sent.
    QWebSocketServer server(QStringLiteral("peer"), QWebSocketServer::NonSecureMode);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QSignalSpy accepted(&server, &QWebSocketServer::newConnection);

    WebSocketClientManager client;
    client.slot_start();
    client.slot_connectedTo(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort()));
    QTRY_COMPARE(accepted.count(), 1);
    // The caller owns the returned socket; the scoped pointer, declared after the server, deletes
    // it first at scope exit.
    QScopedPointer<QWebSocket> peer(server.nextPendingConnection());
    QVERIFY(peer);
    QSignalSpy peerGone(peer.data(), &QWebSocket::disconnected);

    client.slot_stop();
    QTRY_COMPARE(peerGone.count(), 1);
    // CloseCodeNormal is 1000, the code for an intended end of the connection.
    QCOMPARE(peer->closeCode(), QWebSocketProtocol::CloseCodeNormal);
    QVERIFY(!client.isRunning());
}

// A server is started only to learn a free port and stopped at once, so the client's connect meets
// a closed port and must emit signal_error with a non-empty message.
void tst_WebSocketClientManager::connectionErrorIsReported()
{
    WebSocketServerManager server(QStringLiteral("myServer"), QWebSocketServer::NonSecureMode);
    server.slot_start(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.slot_stop();

    WebSocketClientManager client;
    QSignalSpy errors(&client, &WebSocketClientManager::signal_error);
    client.slot_start();
    client.slot_connectedTo(QStringLiteral("ws://127.0.0.1:%1").arg(port));
    QTRY_VERIFY(!errors.isEmpty());
    QVERIFY(!errors.first().first().toString().isEmpty());
}

QTEST_GUILESS_MAIN(tst_WebSocketClientManager)
#include "tst_websocketclientmanager.moc"
