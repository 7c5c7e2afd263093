#ifndef TOLVANE_WEBSOCKETSERVERMANAGER_H
#define TOLVANE_WEBSOCKETSERVERMANAGER_H

#include "bridge/ClientId.h"
#include "bridge/OriginPolicy.h"
#include "bridge/Protocol.h"
#include "shell/base/LogThrottle.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QWebSocketProtocol>
#include <QWebSocketServer>

#include <atomic>

class QWebSocket;
class ClientTcpServer;
class ClientTcpSocket;

// Serves the browser pages: one table entry per connected client, keyed
// "address-port"; every text message becomes one signal naming its client, and
// replies are sent to a client named the same way. It may listen on several
// addresses at once (127.0.0.1 and ::1, say), all on one port.
class WebSocketServerManager : public QObject
{
    Q_OBJECT

public:
    // Messages above this size (text or binary) close their connection with 1009.
    static constexpr qint64 maxMessageSize = 64 * 1024;
    // A connection that has not completed its WebSocket handshake by then is closed.
    static constexpr int defaultHandshakeTimeoutMs = 10000;
    // A client whose unread replies pass this many bytes is closed with 1008.
    static constexpr qint64 maxUnreadOutput = 4 * 1024 * 1024;

    WebSocketServerManager(
        const QString &serverName, QWebSocketServer::SslMode secureMode, QObject *parent = nullptr);
    ~WebSocketServerManager() override;

    bool isRunning() const { return running; }
    // Port the server listens on (useful after a start on port 0); 0 when not listening.
    quint16 serverPort() const;
    // Whether the client named so is connected, from any thread.
    bool hasClient(const QString &ip, int port) const;
    // The web origin the client's handshake named ("null" for a page of the
    // file system, empty without one); empty for a client not connected. On
    // the manager's thread.
    QString clientOrigin(const QString &ip, int port) const;
    // The protocol version the client's handshake settled; version 1 for a
    // client not connected. On the manager's thread.
    Protocol::Version clientVersion(const QString &ip, int port) const;

    // Closes the connection of the client named so, or of every client whose
    // handshake named `origin` (normalised), with `code` and `reason`. On the
    // manager's thread.
    void closeClient(const QString &ip, int port, QWebSocketProtocol::CloseCode code, const QString &reason);
    void closeClientsOf(const QString &origin, QWebSocketProtocol::CloseCode code, const QString &reason);

    // The same, for one connection: a page that has gone is not another page
    // that the system gave its address and port. From any thread, except the
    // origin, version and close (the manager's thread).
    bool hasClient(const ClientId &client) const;
    QString clientOrigin(const ClientId &client) const;
    Protocol::Version clientVersion(const ClientId &client) const;
    void closeClient(const ClientId &client, QWebSocketProtocol::CloseCode code, const QString &reason);
    void send(const ClientId &client, const QString &message);

    // Both apply from the next start on.
    void setOriginPolicy(const OriginPolicy &policy) { originPolicy = policy; }
    void setHandshakeTimeout(int timeoutMs) { handshakeTimeoutMs = timeoutMs; }

signals:
    void signal_conncted(QString ip, int port);
    void signal_disconncted(QString ip, int port);
    void signal_sendTextMessageResult(QString ip, uint port, bool result);
    void signal_sendBinaryMessageResult(QString ip, uint port, bool result);
    void signal_error(QString ip, uint port, QString errorString);
    void signal_textFrameReceived(QString ip, uint port, QString frame, bool isLastFrame);
    void signal_textMessageReceived(QString ip, uint port, QString message);
    void signal_close();
    // The same events, naming the connection by its id.
    void clientConnected(ClientId client);
    void clientDisconnected(ClientId client);
    void clientMessage(ClientId client, QString message);

public slots:
    void slot_start(QHostAddress hostAddress = QHostAddress(QHostAddress::Any), int port = 10080);
    // Listens on every address given, on one port: with port 0 the first
    // address's port is taken for the others. An address the machine does not
    // have (IPv6 switched off) is left out with a line in the log; one that
    // cannot be listened on otherwise (another program holds it) fails the
    // whole port, which then does not run.
    void slot_startOn(QList<QHostAddress> hostAddresses, int port);
    void slot_stop();
    void slot_sendData(QString ip, int port, QString message);

protected slots:
    void slot_newConnection();
    void slot_serverError(QWebSocketProtocol::CloseCode closeCode);
    void slot_closed();
    void slot_disconnected();
    void slot_error(QAbstractSocket::SocketError error);
    void slot_textFrameReceived(QString frame, bool isLastFrame);
    void slot_textMessageReceived(QString message);

private:
    static QString clientKey(const QString &ip, int port);
    static ClientId idOf(const QWebSocket *socket);
    // The socket of the connection, if it is still there; under clientsMutex.
    QWebSocket *socketOf(const ClientId &client) const;
    void sendTo(QWebSocket *socket, QMutexLocker &locker, const QString &message);
    void listen();
    // Closes every client with 1000, empties the table and emits signal_close.
    void closeClients(bool withoutEventLoop);
    void socketDisconnected(QWebSocket *socket);
    void clientError(QWebSocket *socket, QAbstractSocket::SocketError error);
    void clientTextMessage(QWebSocket *socket, const QString &message);
    void clientOverflowed(ClientTcpSocket *connection);

    QString webSocketServerName;
    QWebSocketServer::SslMode sslMode;
    std::atomic<bool> running {false};
    QWebSocketServer *server = nullptr;
    // One per address; each listens for the server and hands it the accepted
    // connections. Children of server, and parents of the TCP connections
    // under the client sockets.
    QList<ClientTcpServer *> listeners;
    OriginPolicy originPolicy;
    int handshakeTimeoutMs = defaultHandshakeTimeoutMs;
    // The table is written on the thread that owns the server and its sockets
    // (new client, disconnect, close) and read by slot_sendData from whichever
    // thread the caller runs on; a mutex guards every insertion, removal,
    // clearing and look-up. No socket call is made while it is held, so the
    // lock can never wait on an event loop.
    mutable QMutex clientsMutex;
    QHash<QString, QWebSocket *> clients;
    QList<QHostAddress> listenAddresses;
    int listeningPort = 0;
    // "__newConnection__" lines, per peer address; on the manager's thread.
    LogThrottle connectionLines {this};
};

#endif
