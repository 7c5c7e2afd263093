#ifndef TOLVANE_TEST_RAWWSCLIENT_H
#define TOLVANE_TEST_RAWWSCLIENT_H

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>

// A WebSocket client written frame by frame on a plain TCP socket: for what a
// browser page would never do (no Origin, a handshake left half done, pings by
// the thousand, replies never read) and to see the server's handshake answer
// as it is.
class RawWsClient
{
public:
    // Opens the TCP connection. With a receiveBuffer the kernel keeps at most
    // about that much unread for this socket, and the socket reads nothing by
    // itself: replies stay with the server until readAll(). What it sends then
    // goes out at once, however large.
    bool connectTo(const QHostAddress &address, quint16 port, int receiveBuffer = 0);
    // Opens the TCP connection from the address `from` of this machine.
    bool connectFrom(const QHostAddress &from, const QHostAddress &address, quint16 port);
    // Sends the upgrade request, with an Origin header unless `origin` is null.
    void sendRequest(const QString &origin = QString(), const QByteArray &host = "127.0.0.1",
        const QByteArray &extraHeaders = QByteArray());
    // Waits for the server's answer to the request; its header, empty on none.
    QByteArray waitForAnswer(int timeoutMs = 5000);
    // The answer's status code, 0 before one arrived.
    int status() const;
    bool isUpgraded() const { return status() == 101; }

    // Masked frames, as a client sends them.
    void sendText(const QByteArray &text);
    void sendPing(const QByteArray &payload);
    void sendFrame(quint8 opcode, const QByteArray &payload);
    // A frame's bytes, masked as a client's must be, or not.
    static QByteArray frameBytes(quint8 opcode, const QByteArray &payload, bool masked = true);

    // Whether the server has ended the connection (EOF or reset), reading
    // whatever is still there into received().
    bool waitForEnd(int timeoutMs);
    // What came after the answer's header, as far as waitForEnd read it.
    QByteArray received() const { return input; }
    // Ends the connection with a reset.
    void reset();

    QTcpSocket &socket() { return tcp; }

private:
    QTcpSocket tcp;
    QByteArray answer;
    QByteArray input;
};

#endif
