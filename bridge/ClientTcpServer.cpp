/*
 * Admits browser connections in two steps. incomingConnection refuses peers owned by another or an
 * unknown user, sets up the ClientTcpSocket and arms its handshake timer. judgeRequest runs once
 * the request header is in; it checks the origin, and only then queues the socket as pending and
 * emits newConnection. Accept errors set acceptFailing and start a single-shot retry, and the next
 * accepted connection clears the flag. connectionLines throttles the per-peer warning lines and is
 * shared with each socket.
 */
#include "bridge/ClientTcpServer.h"

#include "bridge/ClientTcpSocket.h"
#include "bridge/PeerUser.h"
#include "shell/base/RunLog.h"

#include <QDebug>

ClientTcpServer::ClientTcpServer(QObject *parent)
    : QTcpServer(parent)
{
    acceptRetry.setSingleShot(true);
    acceptRetry.setInterval(acceptRetryMs);
    connect(&acceptRetry, &QTimer::timeout, this, [this] {
        // A retry that fires after the server has stopped listening does nothing.
        if (isListening())
            resumeAccepting();
    });
    connect(this, &QTcpServer::acceptError, this, &ClientTcpServer::acceptFailed);
}

ClientTcpServer::~ClientTcpServer() = default;

void ClientTcpServer::incomingConnection(qintptr descriptor)
{
    // The first success after a failure logs once that accepting works again.
    if (acceptFailing) {
        acceptFailing = false;
        qInfo() << TOLVANE_SOURCE << "Port" << serverPort() << "accepts connections again";
    }
    auto *socket = new ClientTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    QString who;
    const PeerUser::Owner owner = PeerUser::ofConnection(
        socket->peerAddress(), socket->peerPort(), socket->localAddress(), socket->localPort(), &who);
    if (owner == PeerUser::Owner::Other || owner == PeerUser::Owner::Unknown) {
        // Another user's program on this machine, or maybe so: the card is not theirs to read.
        const QString peer = socket->peerAddress().toString();
        // Keyed by the peer address plus a fixed suffix, so these refusals are throttled apart
        // from other lines about the same peer.
        connectionLines.warn(peer + QStringLiteral(" (other users)"),
            TOLVANE_SOURCE_TEXT
                + (owner == PeerUser::Owner::Other
                        ? QStringLiteral("Refused the connection from %1 %2: it comes from a program of %3")
                        : QStringLiteral("Refused the connection from %1 %2: whose program it comes from "
                                         "cannot be told (%3)"))
                      .arg(peer)
                      .arg(socket->peerPort())
                      .arg(who));
        socket->abort();
        delete socket;
        return;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setOutputLimit(outputLimit);
    socket->setLogThrottle(&connectionLines);
    // Until the WebSocket layer has the connection, it is ours to delete.
    connect(socket, &QAbstractSocket::disconnected, this, [socket] {
        if (!socket->isAdmitted())
            socket->deleteLater();
    });
    connect(socket, &ClientTcpSocket::requestReceived, this, [this, socket] { judgeRequest(socket); });
    connect(socket, &ClientTcpSocket::outputOverflow, this, [this, socket] { emit outputOverflow(socket); });
    // Started last, once every handler is connected: startHandshakeTimer may find the request
    // already in and emit requestReceived at once.
    socket->startHandshakeTimer(handshakeTimeoutMs);
}

void ClientTcpServer::judgeRequest(ClientTcpSocket *socket)
{
    const QString origin = socket->origin();
    if (!originPolicy.admitsHandshake(origin)) {
        // Never a client: the bridge does not learn of it.
        const QString peer = socket->peerAddress().toString();
        const QString site = origin.isNull() ? QStringLiteral("no origin") : tolvane::logQuoted(origin);
        connectionLines.warn(peer + QLatin1Char(' ') + site,
            TOLVANE_SOURCE_TEXT
                + QStringLiteral("Refused the page of %1 from %2 %3 with 403: %4")
                      .arg(origin.isNull() ? site : QStringLiteral("origin %1").arg(site), peer)
                      .arg(socket->peerPort())
                      .arg(origin.isNull() ? QStringLiteral("allowedOrigins requires one")
                                           : QStringLiteral("not among allowedOrigins")));
        socket->refuse();
        return;
    }
    // The echo flag is set only for origins listed by name, so only their answers keep the
    // Access-Control-Allow-Origin header.
    socket->admit(originPolicy.isListed(origin));
    addPendingConnection(socket);
    emit newConnection();
}

Protocol::Version ClientTcpServer::versionOf(const QString &ip, quint16 port) const
{
    // Scans the sockets this server created and matches them by address text and port; the first
    // admitted match wins.
    const QList<ClientTcpSocket *> connections
        = findChildren<ClientTcpSocket *>(QString(), Qt::FindDirectChildrenOnly);
    for (const ClientTcpSocket *connection : connections) {
        if (connection->isAdmitted() && connection->peerPort() == port
            && connection->peerAddress().toString() == ip)
            return connection->version();
    }
    return Protocol::Version::One;
}

void ClientTcpServer::acceptFailed(QAbstractSocket::SocketError error)
{
    // QTcpServer has paused accepting; nothing would ever resume it.
    if (!acceptFailing) {
        acceptFailing = true;
        qWarning() << TOLVANE_SOURCE << "Port" << serverPort() << "could not accept a connection:" << error
                   << errorString() << "; trying again every" << acceptRetryMs << "ms";
    }
    // Restarted on every error, so retries go on every acceptRetryMs while accepting keeps
    // failing; only the first failure is logged.
    acceptRetry.start();
}
