/*
 * Speaks the client side of a WebSocket by hand on a QTcpSocket. The upgrade request is written as
 * raw text, the answer header is read byte by byte into `answer`, and frames are built by
 * frameBytes and written straight to the socket. A test calls connectTo or connectFrom, then
 * sendRequest, then waitForAnswer; status and isUpgraded mean something only after that.
 * waitForEnd then drains whatever follows into `input` until the server closes.
 */
#include "tests/testlib/RawWsClient.h"

#include <QTest>

bool RawWsClient::connectTo(const QHostAddress &address, quint16 port, int receiveBuffer)
{
    if (receiveBuffer > 0) {
        // Qt then buffers at most receiveBuffer bytes itself, so the rest of the server's data
        // waits in the kernel and backs up toward the server.
        tcp.setReadBufferSize(receiveBuffer);
        tcp.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
    }
    tcp.connectToHost(address, port);
    if (!tcp.waitForConnected(5000))
        return false;
    if (receiveBuffer > 0) {
        tcp.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
        // What it writes goes out in one burst: once its receive buffer is full,
        // the acknowledgements riding on the server's data are dropped with it.
        tcp.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 1024 * 1024);
    }
    return true;
}

bool RawWsClient::connectFrom(const QHostAddress &from, const QHostAddress &address, quint16 port)
{
    if (!tcp.bind(from))
        return false;
    tcp.connectToHost(address, port);
    return tcp.waitForConnected(5000);
}

void RawWsClient::sendRequest(const QString &origin, const QByteArray &host, const QByteArray &extraHeaders)
{
    QByteArray request = "GET / HTTP/1.1\r\nHost: " + host
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    // A null origin leaves the header out, but an empty non-null QString still sends "Origin: "
    // with nothing after it.
    if (!origin.isNull())
        request += "Origin: " + origin.toLatin1() + "\r\n";
    // Each line of extraHeaders must already end in CRLF, because the CRLF added here is the blank
    // line that closes the header block.
    tcp.write(request + extraHeaders + "\r\n");
}

QByteArray RawWsClient::waitForAnswer(int timeoutMs)
{
    const bool done = QTest::qWaitFor(
        [this] {
            if (!answer.contains("\r\n\r\n")) {
                // Only the answer: frames after it stay in the socket.
                while (tcp.bytesAvailable() > 0 && !answer.contains("\r\n\r\n"))
                    answer += tcp.read(1);
            }
            // A disconnect also ends the wait, and then `answer` holds whatever partial header
            // arrived before the close.
            return answer.contains("\r\n\r\n") || tcp.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    // On timeout the result is empty, but `answer` keeps what was read, so status() can still
    // parse a partial header.
    return done ? answer : QByteArray();
}

int RawWsClient::status() const
{
    if (!answer.startsWith("HTTP/1.1 "))
        return 0;
    // This takes the three characters after "HTTP/1.1 ", so "HTTP/1.1 101 Switching Protocols"
    // gives 101 and "HTTP/1.1 403 Forbidden" gives 403.
    return answer.mid(9, 3).toInt();
}

void RawWsClient::sendText(const QByteArray &text)
{
    sendFrame(0x1, text);
}

void RawWsClient::sendPing(const QByteArray &payload)
{
    sendFrame(0x9, payload);
}

void RawWsClient::sendFrame(quint8 opcode, const QByteArray &payload)
{
    tcp.write(frameBytes(opcode, payload));
}

QByteArray RawWsClient::frameBytes(quint8 opcode, const QByteArray &payload, bool masked)
{
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    // The high bit of the second byte marks the payload as masked, and it is combined with the
    // length below.
    const char maskBit = masked ? char(0x80) : char(0);
    QByteArray frame;
    // The FIN bit is always set, so every frame built here is a whole message with no fragments.
    frame.append(char(0x80 | opcode));
    if (payload.size() < 126) {
        frame.append(char(maskBit | payload.size()));
    } else {
        // Lengths of 126 or more use the marker 126 and then a 16-bit big-endian length; for
        // example, 300 bytes give 126, 0x01, 0x2C.
        frame.append(char(maskBit | 126));
        frame.append(char((payload.size() >> 8) & 0xff)).append(char(payload.size() & 0xff));
    }
    if (!masked)
        return frame + payload;
    frame.append(mask, 4);
    // Each payload byte is XORed with the mask byte at its index modulo 4, so byte 5 uses 0x22.
    for (int i = 0; i < payload.size(); ++i)
        frame.append(char(payload.at(i) ^ mask[i % 4]));
    return frame;
}

bool RawWsClient::waitForEnd(int timeoutMs)
{
    // Zero lifts the read limit that connectTo set, so readAll can take everything still queued in
    // the kernel.
    tcp.setReadBufferSize(0);
    return QTest::qWaitFor(
        [this] {
            input += tcp.readAll();
            return tcp.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
}

void RawWsClient::reset()
{
    // Closing with unread input makes the kernel send a reset instead of a FIN.
    tcp.abort();
}
