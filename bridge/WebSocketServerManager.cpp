#include "bridge/WebSocketServerManager.h"

#include "bridge/ClientTcpServer.h"
#include "bridge/ClientTcpSocket.h"
#include "shell/base/RunLog.h"

#include <QDebug>
#include <QMetaEnum>
#include <QPointer>
#include <QThread>
#include <QWebSocket>

#include <memory>

namespace {
// Each client socket's protocol version.
const char *const versionProperty = "tolvaneProtocolVersion";
// The connection's ClientId serial.
const char *const serialProperty = "tolvaneClientSerial";
} // namespace

namespace {

// Runs `call` on the thread that owns `target`: at once when that is this
// thread, otherwise blocking until it has run there (or queued, when that
// thread has no running event loop to run it).
template<typename Call> void runOnOwnerThread(QObject *target, Call call)
{
    QThread *owner = target->thread();
    if (owner == QThread::currentThread()) {
        call();
    } else if (owner && owner->isRunning()) {
        QMetaObject::invokeMethod(target, call, Qt::BlockingQueuedConnection);
    } else {
        QMetaObject::invokeMethod(target, call, Qt::QueuedConnection);
    }
}

} // namespace

WebSocketServerManager::WebSocketServerManager(
    const QString &serverName, QWebSocketServer::SslMode secureMode, QObject *parent)
    : QObject(parent)
    , webSocketServerName(serverName)
    , sslMode(secureMode)
{
}

WebSocketServerManager::~WebSocketServerManager()
{
    {
        QMutexLocker locker(&clientsMutex);
        clients.clear();
    }
    if (server) {
        server->disconnect(this);
        // The client sockets go first: the listener, a child of the server too,
        // holds their TCP connections.
        QWebSocketServer *doomed = server;
        const auto release = [doomed] {
            const QList<QWebSocket *> sockets
                = doomed->findChildren<QWebSocket *>(QString(), Qt::FindDirectChildrenOnly);
            // A thread that is ending (the worker's destruction at the program's
            // end) processes no more deferred deletions.
            if (!QThread::currentThread()->isRunning()) {
                qDeleteAll(sockets);
                delete doomed;
                return;
            }
            for (QWebSocket *socket : sockets)
                socket->deleteLater();
            doomed->deleteLater();
        };
        // Never waits for the server's thread, which may be waiting for this one.
        if (doomed->thread() == QThread::currentThread())
            release();
        else
            QMetaObject::invokeMethod(doomed, release, Qt::QueuedConnection);
        server = nullptr;
        listeners.clear();
    }
}

quint16 WebSocketServerManager::serverPort() const
{
    if (!running)
        return 0;
    for (const ClientTcpServer *listener : listeners) {
        if (listener->isListening())
            return listener->serverPort();
    }
    return 0;
}

bool WebSocketServerManager::hasClient(const QString &ip, int port) const
{
    QMutexLocker locker(&clientsMutex);
    return clients.contains(clientKey(ip, port));
}

QString WebSocketServerManager::clientOrigin(const QString &ip, int port) const
{
    QMutexLocker locker(&clientsMutex);
    const QWebSocket *socket = clients.value(clientKey(ip, port));
    return socket ? socket->origin() : QString();
}

void WebSocketServerManager::closeClient(
    const QString &ip, int port, QWebSocketProtocol::CloseCode code, const QString &reason)
{
    QWebSocket *socket = nullptr;
    {
        QMutexLocker locker(&clientsMutex);
        socket = clients.value(clientKey(ip, port));
    }
    if (socket)
        socket->close(code, reason);
}

void WebSocketServerManager::closeClientsOf(
    const QString &origin, QWebSocketProtocol::CloseCode code, const QString &reason)
{
    QList<QWebSocket *> closing;
    {
        QMutexLocker locker(&clientsMutex);
        for (QWebSocket *socket : qAsConst(clients)) {
            if (OriginPolicy::normalised(socket->origin()) == origin)
                closing << socket;
        }
    }
    // Closing emits nothing that changes the table before the event loop comes round.
    for (QWebSocket *socket : qAsConst(closing))
        socket->close(code, reason);
}

Protocol::Version WebSocketServerManager::clientVersion(const QString &ip, int port) const
{
    QMutexLocker locker(&clientsMutex);
    const QWebSocket *socket = clients.value(clientKey(ip, port));
    return socket && socket->property(versionProperty).toInt() == int(Protocol::Version::Two)
        ? Protocol::Version::Two
        : Protocol::Version::One;
}

// One arg() for both: a scoped IPv6 address ("fe80::1%2") would lose its scope to a second.
QString WebSocketServerManager::clientKey(const QString &ip, int port)
{
    return QStringLiteral("%1-%2").arg(ip, QString::number(port));
}

void WebSocketServerManager::slot_start(QHostAddress hostAddress, int port)
{
    slot_startOn({hostAddress}, port);
}

void WebSocketServerManager::slot_startOn(QList<QHostAddress> hostAddresses, int port)
{
    if (running) {
        qDebug() << TOLVANE_SOURCE << "Failed to"
                 << "WebSocketServerManager::slot_start"
                 << "it's already running...";
        return;
    }
    if (!server) {
        // Created on the caller's thread: the server and every socket it accepts
        // belong to that thread's event loop.
        server = new QWebSocketServer(webSocketServerName, sslMode);
        // Direct connections: each new socket is wired and limited on its own
        // thread before that thread's event loop can deliver its first message.
        connect(server, &QWebSocketServer::newConnection, this, &WebSocketServerManager::slot_newConnection,
            Qt::DirectConnection);
        connect(server, &QWebSocketServer::closed, this, &WebSocketServerManager::slot_closed,
            Qt::DirectConnection);
        connect(server, &QWebSocketServer::serverError, this, &WebSocketServerManager::slot_serverError,
            Qt::DirectConnection);
    }
    listenAddresses = hostAddresses;
    listeningPort = port;
    runOnOwnerThread(server, [this] { listen(); });
}

void WebSocketServerManager::listen()
{
    // On the server's thread. A listener of an earlier start is used again: the
    // connections of its clients may still be closing below it.
    while (listeners.size() < listenAddresses.size()) {
        auto *listener = new ClientTcpServer(server);
        QWebSocketServer *upgrader = server;
        connect(listener, &QTcpServer::newConnection, server, [upgrader, listener] {
            while (QTcpSocket *socket = listener->nextPendingConnection())
                upgrader->handleConnection(socket);
        });
        const QPointer<WebSocketServerManager> self(this);
        connect(listener, &ClientTcpServer::outputOverflow, listener, [self](ClientTcpSocket *connection) {
            if (self)
                self->clientOverflowed(connection);
        });
        listeners << listener;
    }

    // A port outside the TCP range must not wrap around to another port.
    const bool isTcpPort = listeningPort >= 0 && listeningPort <= 65535;
    int listenPort = listeningPort;
    bool portFailed = !isTcpPort;
    for (int i = 0; isTcpPort && i < listenAddresses.size(); ++i) {
        ClientTcpServer *listener = listeners.at(i);
        const QHostAddress &address = listenAddresses.at(i);
        listener->setOriginPolicy(originPolicy);
        listener->setHandshakeTimeout(handshakeTimeoutMs);
        listener->setOutputLimit(maxUnreadOutput);
        if (!listener->listen(address, quint16(listenPort))) {
            const QAbstractSocket::SocketError error = listener->serverError();
            if (error == QAbstractSocket::SocketAddressNotAvailableError
                || error == QAbstractSocket::UnsupportedSocketOperationError) {
                // IPv6 switched off, say: nothing can reach that address anyway.
                qInfo() << TOLVANE_SOURCE << "WebSocketServer leaves out address:" << address.toString()
                        << "port is :" << listenPort
                        << "this machine does not have it:" << listener->errorString();
                continue;
            }
            // Held by another program: a page that asks this address would
            // reach that program instead, so the port is not served at all.
            qWarning() << TOLVANE_SOURCE
                       << "WebSocketServer failed to listen on address:" << address.toString()
                       << "port is :" << listenPort << listener->errorString();
            portFailed = true;
            break;
        }
        // Every address on the one port: the first one chose it when none was given.
        listenPort = listener->serverPort();
        running = true;
        qInfo() << TOLVANE_SOURCE << "WebSocketServer start success in: address:" << address.toString()
                << "port is :" << listenPort;
    }
    for (int i = 0; !isTcpPort && i < listenAddresses.size(); ++i) {
        qWarning() << TOLVANE_SOURCE
                   << "WebSocketServer failed to listen on address:" << listenAddresses.at(i).toString()
                   << "port is :" << listeningPort << "no TCP port";
    }
    if (portFailed && running) {
        qWarning() << TOLVANE_SOURCE << "WebSocketServer does not serve port" << listenPort
                   << "on any address: it cannot be served on every address it should";
        for (ClientTcpServer *listener : qAsConst(listeners))
            listener->close();
        running = false;
    }
}

void WebSocketServerManager::slot_stop()
{
    if (!running) {
        qDebug() << TOLVANE_SOURCE << "Failed to"
                 << "WebSocketServerManager::slot_stop"
                 << ", it's not running...";
        return;
    }
    running = false;
    runOnOwnerThread(server, [this] {
        for (ClientTcpServer *listener : qAsConst(listeners))
            listener->close();
        server->close();
        // The server reports `closed` through its thread's event queue. A thread
        // that is ending (the worker's destruction at the program's end) runs no
        // event loop any more, so its clients are closed right here.
        if (!QThread::currentThread()->isRunning())
            closeClients(true);
    });
}

void WebSocketServerManager::closeClients(bool withoutEventLoop)
{
    QList<QWebSocket *> sockets;
    {
        QMutexLocker locker(&clientsMutex);
        sockets = clients.values();
        clients.clear();
    }
    for (QWebSocket *socket : qAsConst(sockets)) {
        socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
        if (withoutEventLoop) {
            // No event loop will send the close frame or wait for the answer: the
            // frame goes out now, followed by the end of the connection.
            socket->flush();
            socket->abort();
        }
    }
    emit signal_close();
}

void WebSocketServerManager::slot_sendData(QString ip, int port, QString message)
{
    QMutexLocker locker(&clientsMutex);
    // The key is made of the port as given: one outside the TCP range names no client.
    sendTo(clients.value(clientKey(ip, port)), locker, message);
}

void WebSocketServerManager::send(const ClientId &client, const QString &message)
{
    QMutexLocker locker(&clientsMutex);
    sendTo(socketOf(client), locker, message);
}

void WebSocketServerManager::sendTo(QWebSocket *socket, QMutexLocker &locker, const QString &message)
{
    if (!socket)
        return;
    if (socket->thread() == QThread::currentThread()) {
        locker.unlock();
        socket->sendTextMessage(message);
        return;
    }
    // Posted while the table still holds the socket: it is removed from the
    // table before it is deleted, and a posted call dies with its socket.
    QMetaObject::invokeMethod(
        socket, [socket, message] { socket->sendTextMessage(message); }, Qt::QueuedConnection);
}

void WebSocketServerManager::slot_newConnection()
{
    QWebSocket *socket = server->nextPendingConnection();
    if (!socket)
        return;
    socket->setMaxAllowedIncomingFrameSize(quint64(maxMessageSize));
    socket->setMaxAllowedIncomingMessageSize(quint64(maxMessageSize));
    // The server hands its sockets out without a parent; as its children they
    // are found and deleted with it, should they outlive this manager.
    socket->setParent(server);
    // The socket is the context of each connection: the handlers run on its
    // thread, which need not be this manager's (where sender() would be null).
    const QPointer<WebSocketServerManager> self(this);
    connect(socket, &QWebSocket::disconnected, socket, [self, socket] {
        if (self)
            self->socketDisconnected(socket);
    });
    // Once a close frame has gone either way, the end of the connection that
    // follows is the normal end of a page, not an error.
    const auto closing = std::make_shared<bool>(false);
    connect(socket, &QWebSocket::aboutToClose, socket, [closing] { *closing = true; });
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket,
        [self, socket, closing](QAbstractSocket::SocketError error) {
            if (*closing && error == QAbstractSocket::RemoteHostClosedError)
                return;
            if (self)
                self->clientError(socket, error);
        });
    connect(socket, &QWebSocket::textMessageReceived, socket, [self, socket](const QString &message) {
        if (self)
            self->clientTextMessage(socket, message);
    });

    const QString ip = socket->peerAddress().toString();
    const quint16 peerPort = socket->peerPort();
    // The connection under it confirmed the version in the handshake's answer.
    Protocol::Version version = Protocol::Version::One;
    for (const ClientTcpServer *listener : qAsConst(listeners)) {
        if (listener->versionOf(ip, peerPort) == Protocol::Version::Two)
            version = Protocol::Version::Two;
    }
    socket->setProperty(versionProperty, int(version));
    const ClientId id = ClientId::next(ip, peerPort);
    socket->setProperty(serialProperty, id.serial);
    {
        QMutexLocker locker(&clientsMutex);
        clients.insert(clientKey(ip, peerPort), socket);
    }
    connectionLines.info(
        ip, TOLVANE_SOURCE_TEXT + QStringLiteral("__newConnection__ %1 %2").arg(ip).arg(peerPort));
    emit signal_conncted(ip, peerPort);
    emit clientConnected(id);
}

void WebSocketServerManager::slot_serverError(QWebSocketProtocol::CloseCode closeCode)
{
    // A handshake error of the listening server names no client; it is noted only.
    qDebug() << TOLVANE_SOURCE << "WebSocketServerManager::slot_serverError" << int(closeCode)
             << server->errorString();
}

void WebSocketServerManager::slot_closed()
{
    closeClients(false);
}

void WebSocketServerManager::slot_disconnected()
{
    if (auto *socket = qobject_cast<QWebSocket *>(sender()))
        socketDisconnected(socket);
}

void WebSocketServerManager::slot_error(QAbstractSocket::SocketError error)
{
    if (auto *socket = qobject_cast<QWebSocket *>(sender()))
        clientError(socket, error);
}

void WebSocketServerManager::slot_textFrameReceived(QString frame, bool isLastFrame)
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
#ifndef QT_NO_DEBUG
    // Every frame of every page: for a developer's build only.
    qDebug() << TOLVANE_SOURCE << frame << isLastFrame;
#endif
    emit signal_textFrameReceived(socket->peerAddress().toString(), socket->peerPort(), frame, isLastFrame);
}

void WebSocketServerManager::slot_textMessageReceived(QString message)
{
    if (auto *socket = qobject_cast<QWebSocket *>(sender()))
        clientTextMessage(socket, message);
}

void WebSocketServerManager::socketDisconnected(QWebSocket *socket)
{
    const QString ip = socket->peerAddress().toString();
    const quint16 peerPort = socket->peerPort();
#ifndef QT_NO_DEBUG
    // A line per departing page would let a flood of pages wash the log away.
    qDebug() << TOLVANE_SOURCE << "WebSocketServerManager::slot_disconnected";
#endif
    if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
        connectionLines.warn(ip + QStringLiteral(" (messages too large)"),
            TOLVANE_SOURCE_TEXT
                + QStringLiteral("Refused a message over %1 bytes from %2 %3, connection closed with 1009")
                      .arg(maxMessageSize)
                      .arg(ip)
                      .arg(peerPort));
    }
    emit signal_disconncted(ip, peerPort);
    emit clientDisconnected(idOf(socket));
    {
        QMutexLocker locker(&clientsMutex);
        const QString key = clientKey(ip, peerPort);
        // A newer socket may have taken over the key; only this socket's entry goes.
        if (clients.value(key) == socket)
            clients.remove(key);
    }
    // Otherwise the socket would stay with the server until it is deleted.
    socket->deleteLater();
}

void WebSocketServerManager::clientError(QWebSocket *socket, QAbstractSocket::SocketError error)
{
    // The WebSocket often keeps no text of its connection's error.
    QString text = socket->errorString();
    if (text.isEmpty() || text == QLatin1String("Unknown error")) {
        text = QString::fromLatin1(QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(error));
        if (error == QAbstractSocket::RemoteHostClosedError)
            text += QStringLiteral(": the page's connection ended without a WebSocket close");
    }
    emit signal_error(socket->peerAddress().toString(), socket->peerPort(), text);
}

void WebSocketServerManager::clientOverflowed(ClientTcpSocket *connection)
{
    // On the connection's thread. The client is the WebSocket on this connection.
    const QString ip = connection->peerAddress().toString();
    const quint16 peerPort = connection->peerPort();
    QWebSocket *socket = nullptr;
    {
        QMutexLocker locker(&clientsMutex);
        socket = clients.value(clientKey(ip, peerPort));
    }
    connectionLines.warn(ip + QStringLiteral(" (replies unread)"),
        TOLVANE_SOURCE_TEXT
            + QStringLiteral("Closed the connection of %1 %2 with 1008: over %3 bytes of replies unread")
                  .arg(ip)
                  .arg(peerPort)
                  .arg(maxUnreadOutput));
    if (socket)
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Replies left unread"));
    // What the page never reads is released once the close has lingered.
    if (!connection->isClosing())
        connection->close();
}

void WebSocketServerManager::clientTextMessage(QWebSocket *socket, const QString &message)
{
    emit signal_textMessageReceived(socket->peerAddress().toString(), socket->peerPort(), message);
    emit clientMessage(idOf(socket), message);
}

ClientId WebSocketServerManager::idOf(const QWebSocket *socket)
{
    return ClientId {
        socket->property(serialProperty).toULongLong(), socket->peerAddress().toString(), socket->peerPort()};
}

QWebSocket *WebSocketServerManager::socketOf(const ClientId &client) const
{
    QWebSocket *socket = clients.value(clientKey(client.ip, client.port));
    return socket && socket->property(serialProperty).toULongLong() == client.serial ? socket : nullptr;
}

bool WebSocketServerManager::hasClient(const ClientId &client) const
{
    QMutexLocker locker(&clientsMutex);
    return socketOf(client) != nullptr;
}

QString WebSocketServerManager::clientOrigin(const ClientId &client) const
{
    QMutexLocker locker(&clientsMutex);
    const QWebSocket *socket = socketOf(client);
    return socket ? socket->origin() : QString();
}

Protocol::Version WebSocketServerManager::clientVersion(const ClientId &client) const
{
    QMutexLocker locker(&clientsMutex);
    const QWebSocket *socket = socketOf(client);
    return socket && socket->property(versionProperty).toInt() == int(Protocol::Version::Two)
        ? Protocol::Version::Two
        : Protocol::Version::One;
}

void WebSocketServerManager::closeClient(
    const ClientId &client, QWebSocketProtocol::CloseCode code, const QString &reason)
{
    QWebSocket *socket = nullptr;
    {
        QMutexLocker locker(&clientsMutex);
        socket = socketOf(client);
    }
    if (socket)
        socket->close(code, reason);
}
