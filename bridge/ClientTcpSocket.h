#ifndef TOLVANE_CLIENTTCPSOCKET_H
#define TOLVANE_CLIENTTCPSOCKET_H

#include "bridge/Protocol.h"

#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

class LogThrottle;

// The TCP connection under one browser client's WebSocket.
//
// Before the WebSocket layer sees it, the connection must deliver its request
// header within the handshake time-out; the header's Origin is then judged by
// the server that accepted it (admit or refuse). The WebSocket layer's answer
// passes through here, without Access-Control-Allow-Origin unless the origin
// was admitted by name.
//
// Closing a TCP socket that still has unread input makes the kernel answer with
// a reset, and a reset can destroy the close frame before the browser reads it:
// a client refused for an oversized message would see an abnormal closure
// instead of 1009. So close() sends what is queued, ends the sending direction
// and discards further input until the peer closes too (or a short linger
// expires); only then is the socket really closed.
//
// Output that the peer does not read piles up in the socket's buffer; past a
// limit outputOverflow is emitted once, for the WebSocket to be closed.
class ClientTcpSocket : public QTcpSocket
{
    Q_OBJECT

public:
    static constexpr int lingerMs = 2000;
    // The longest request header taken; a longer one closes the connection.
    static constexpr int maxRequestHeaderSize = 16 * 1024;

    explicit ClientTcpSocket(QObject *parent = nullptr);
    ~ClientTcpSocket() override;

    // Drops the connection unless the handshake has been answered within timeoutMs.
    void startHandshakeTimer(int timeoutMs);
    // The request's Origin once requestReceived: a null string without one, an
    // empty one when the request named several.
    QString origin() const { return requestOrigin; }
    // Version 2 once requestReceived when the request offered it; its answer
    // then confirms it.
    Protocol::Version version() const { return protocolVersion; }
    // The request goes on to the WebSocket layer; its answer keeps
    // Access-Control-Allow-Origin only when echoOrigin.
    void admit(bool echoOrigin);
    bool isAdmitted() const { return admitted; }
    // Answers the request with 403 Forbidden and closes.
    void refuse();
    // Unread output (bytes) above which outputOverflow is emitted; 0 for no limit.
    void setOutputLimit(qint64 bytes) { outputLimit = bytes; }
    // Where lines about this connection are held back in a flood; the server's,
    // which outlives it. None: every line is logged.
    void setLogThrottle(LogThrottle *throttle) { logThrottle = throttle; }
    bool isClosing() const { return closing; }

    void close() override;
    // The WebSocket layer waits here for the rest of a frame; what arrives is
    // checked as in readyRead.
    bool waitForReadyRead(int msecs = 30000) override;

signals:
    // The request header is complete: admit() or refuse() it.
    void requestReceived();
    void outputOverflow();

protected:
    qint64 writeData(const char *data, qint64 length) override;

private:
    enum class Stage
    {
        Request, // reading the request header
        Answer, // the WebSocket layer has the request; its answer is on the way
        Open // the answer is out; frames pass untouched
    };

    void readRequest();
    // A page must mask every frame it sends; one that does not is closed with
    // 1002 before the WebSocket layer reads any of it. Every byte the page
    // sends is looked at once, as it arrives: at readyRead, before the
    // WebSocket layer's queued reader, and while that reader waits for the
    // rest of a frame it has begun.
    void checkFrames(const QByteArray &fresh);
    bool framesAreMasked(const char *data, qint64 size);
    void refuseUnmasked();
    // Logs `text` about this connection unless its peer has had a line this moment.
    void logClosing(const QString &text);
    void handshakeTimedOut();
    qint64 writeAnswer(const char *data, qint64 length);
    void drop();
    void endSending();
    void discardInput();
    void finishClose();

    Stage stage = Stage::Request;
    bool closing = false;
    bool admitted = false;
    bool echoOrigin = false;
    bool overflowed = false;
    qint64 outputLimit = 0;
    QString requestOrigin;
    Protocol::Version protocolVersion = Protocol::Version::One;
    QByteArray answer;
    QTimer linger;
    QTimer handshakeTimer;
    LogThrottle *logThrottle = nullptr;
    // Where the page's frames stand, across reads.
    enum class FrameField
    {
        First,
        Second, // mask bit and length
        Length, // 2 or 8 bytes
        Mask,
        Payload,
    };
    FrameField frameField = FrameField::First;
    // Unread bytes at the front of the input that have been looked at.
    qint64 inspectedLeft = 0;
    int fieldBytesLeft = 0;
    quint64 payloadLeft = 0;
};

#endif
