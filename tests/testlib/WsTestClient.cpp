/*
 * Wraps a QWebSocket for tests. Received text messages are appended to the public `messages` list
 * and re-emitted as messageReceived, and the socket's disconnected signal sets the public
 * `disconnected` flag. The open and wait methods run the event loop through QTest::qWaitFor until
 * their condition holds or the timeout passes.
 */
#include "tests/testlib/WsTestClient.h"

#include <QNetworkRequest>
#include <QTest>

WsTestClient::WsTestClient(QObject *parent)
    : WsTestClient(QString(), parent)
{
}

WsTestClient::WsTestClient(const QString &origin, QObject *parent)
    : QObject(parent)
    , socket(origin)
{
    connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString &message) {
        messages.append(message);
        emit messageReceived(message);
    });
    connect(&socket, &QWebSocket::disconnected, this, [this] { disconnected = true; });
}

WsTestClient::~WsTestClient() = default;

bool WsTestClient::open(const QUrl &url, int timeoutMs)
{
    // The flag is cleared first so that a disconnect left over from an earlier connection does not
    // end this wait at once.
    disconnected = false;
    QNetworkRequest request(url);
    if (!subprotocols.isEmpty())
        request.setRawHeader("Sec-WebSocket-Protocol", subprotocols);
    socket.open(request);
    // The wait stops early when the handshake is refused and then still returns false.
    return QTest::qWaitFor([this] { return isConnected() || disconnected; }, timeoutMs) && isConnected();
}

bool WsTestClient::open(quint16 port, int timeoutMs)
{
    return open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)), timeoutMs);
}

bool WsTestClient::waitForMessages(int count, int timeoutMs)
{
    return QTest::qWaitFor([this, count] { return messages.size() >= count; }, timeoutMs);
}

bool WsTestClient::waitForDisconnected(int timeoutMs)
{
    return QTest::qWaitFor([this] { return disconnected; }, timeoutMs);
}
