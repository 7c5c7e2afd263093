#ifndef TOLVANE_CLIENTTCPSERVER_H
#define TOLVANE_CLIENTTCPSERVER_H

#include "bridge/OriginPolicy.h"
#include "bridge/Protocol.h"
#include "shell/base/LogThrottle.h"

#include <QTcpServer>
#include <QTimer>

class ClientTcpSocket;

// Accepts browser connections as ClientTcpSocket, with Nagle's algorithm off:
// otherwise a reply of tens of kilobytes (a photo in Base64) waits for the
// client's delayed ACK.
//
// A connection becomes a pending connection only once its request header is
// in and its origin is allowed; one that does not get that far within the
// handshake time-out is closed. When accepting fails (no file descriptors
// left), the listener pauses, says so once and tries again until it succeeds.
class ClientTcpServer : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr int acceptRetryMs = 250;

    explicit ClientTcpServer(QObject *parent = nullptr);
    ~ClientTcpServer() override;

    // Both take effect for connections accepted afterwards.
    void setOriginPolicy(const OriginPolicy &policy) { originPolicy = policy; }
    void setHandshakeTimeout(int timeoutMs) { handshakeTimeoutMs = timeoutMs; }
    void setOutputLimit(qint64 bytes) { outputLimit = bytes; }
    // The protocol version of the admitted connection of this peer, if any;
    // version 1 for one it does not hold.
    Protocol::Version versionOf(const QString &ip, quint16 port) const;

signals:
    // A connection's unread output went past the limit.
    void outputOverflow(ClientTcpSocket *socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void judgeRequest(ClientTcpSocket *socket);
    void acceptFailed(QAbstractSocket::SocketError error);

    OriginPolicy originPolicy;
    int handshakeTimeoutMs = 10000;
    qint64 outputLimit = 0;
    QTimer acceptRetry;
    bool acceptFailing = false;
    // Lines about single connections, per peer address; shared with the connections.
    LogThrottle connectionLines {this};
};

#endif
