#include "bridge/ClientTcpSocket.h"

#include "bridge/Protocol.h"
#include "bridge/SocketShutdown.h"
#include "shell/base/LogThrottle.h"
#include "shell/base/RunLog.h"

#include <QDebug>
#include <QHostAddress>
#include <QList>
#include <QStringList>

namespace {

const QByteArray endOfHeader = QByteArrayLiteral("\r\n\r\n");

bool isHeader(const QByteArray &line, const char *name)
{
    const int colon = line.indexOf(':');
    return colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0;
}

} // namespace

ClientTcpSocket::ClientTcpSocket(QObject *parent)
    : QTcpSocket(parent)
{
    // Connected before the WebSocket layer connects its own reader, so that a
    // closing socket's input is gone before that reader looks.
    connect(this, &QIODevice::readyRead, this, &ClientTcpSocket::discardInput);
    connect(this, &QIODevice::readyRead, this, &ClientTcpSocket::readRequest);
    connect(this, &QIODevice::readyRead, this, [this] {
        if (stage != Stage::Open || closing)
            return;
        // The WebSocket layer reads later (its reader is queued): what is here
        // beyond what was looked at before is new.
        const qint64 available = bytesAvailable();
        checkFrames(peek(available).mid(int(qMin(inspectedLeft, available))));
        inspectedLeft = bytesAvailable();
    });
    linger.setSingleShot(true);
    linger.setInterval(lingerMs);
    connect(&linger, &QTimer::timeout, this, [this] {
        // The peer neither read nor closed: what it left is dropped with a reset,
        // rather than kept by the system for a peer that never takes it.
        if (state() == ConnectedState)
            tolvane::resetOnClose(socketDescriptor());
        finishClose();
    });
    handshakeTimer.setSingleShot(true);
    connect(&handshakeTimer, &QTimer::timeout, this, &ClientTcpSocket::handshakeTimedOut);
    connect(this, &QAbstractSocket::disconnected, this, [this] {
        if (closing)
            QMetaObject::invokeMethod(this, &ClientTcpSocket::finishClose, Qt::QueuedConnection);
    });
}

ClientTcpSocket::~ClientTcpSocket()
{
    // ~QAbstractSocket still emits disconnected, when this is no longer a ClientTcpSocket.
    disconnect(this, nullptr, this, nullptr);
}

void ClientTcpSocket::startHandshakeTimer(int timeoutMs)
{
    handshakeTimer.start(timeoutMs);
    // The request may be in already.
    if (bytesAvailable() > 0)
        readRequest();
}

void ClientTcpSocket::readRequest()
{
    if (stage != Stage::Request || closing)
        return;
    // Only looked at: the WebSocket layer reads the request itself.
    const QByteArray head = peek(maxRequestHeaderSize + endOfHeader.size());
    const int end = head.indexOf(endOfHeader);
    if (end < 0) {
        if (head.size() > maxRequestHeaderSize) {
            logClosing(QStringLiteral("its request header is over %1 bytes").arg(maxRequestHeaderSize));
            drop();
        }
        return;
    }
    QStringList origins;
    const QList<QByteArray> lines = head.left(end).split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (isHeader(line, "Origin"))
            origins << QString::fromLatin1(line.mid(line.indexOf(':') + 1).trimmed());
        else if (isHeader(line, "Sec-WebSocket-Protocol")
            && Protocol::offersVersionTwo(line.mid(line.indexOf(':') + 1)))
            protocolVersion = Protocol::Version::Two;
    }
    // Several origins name none: joined, they match no entry of an allow-list.
    requestOrigin = origins.isEmpty() ? QString() : origins.join(QStringLiteral(", "));
    stage = Stage::Answer;
    emit requestReceived();
}

void ClientTcpSocket::admit(bool echo)
{
    admitted = true;
    echoOrigin = echo;
}

void ClientTcpSocket::refuse()
{
    stage = Stage::Open;
    handshakeTimer.stop();
    write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    close();
}

void ClientTcpSocket::handshakeTimedOut()
{
    if (stage == Stage::Open || closing)
        return;
    logClosing(QStringLiteral("no WebSocket handshake within %1 ms").arg(handshakeTimer.interval()));
    drop();
}

bool ClientTcpSocket::waitForReadyRead(int msecs)
{
    // What is here now has been looked at already.
    const qint64 before = bytesAvailable();
    const bool arrived = QTcpSocket::waitForReadyRead(msecs);
    if (arrived && stage == Stage::Open && !closing) {
        checkFrames(peek(bytesAvailable()).mid(int(before)));
        if (closing)
            return false;
        inspectedLeft = bytesAvailable();
    }
    return arrived;
}

void ClientTcpSocket::checkFrames(const QByteArray &fresh)
{
    if (!framesAreMasked(fresh.constData(), fresh.size()))
        refuseUnmasked();
}

bool ClientTcpSocket::framesAreMasked(const char *data, qint64 size)
{
    qint64 at = 0;
    while (at < size) {
        const quint8 byte = quint8(data[at]);
        switch (frameField) {
        case FrameField::First:
            frameField = FrameField::Second;
            ++at;
            break;
        case FrameField::Second:
            if (!(byte & 0x80))
                return false;
            payloadLeft = byte & 0x7f;
            fieldBytesLeft = payloadLeft == 126 ? 2 : payloadLeft == 127 ? 8 : 0;
            if (fieldBytesLeft > 0) {
                payloadLeft = 0;
                frameField = FrameField::Length;
            } else {
                fieldBytesLeft = 4;
                frameField = FrameField::Mask;
            }
            ++at;
            break;
        case FrameField::Length:
            payloadLeft = (payloadLeft << 8) | byte;
            if (--fieldBytesLeft == 0) {
                fieldBytesLeft = 4;
                frameField = FrameField::Mask;
            }
            ++at;
            break;
        case FrameField::Mask:
            if (--fieldBytesLeft == 0)
                frameField = payloadLeft > 0 ? FrameField::Payload : FrameField::First;
            ++at;
            break;
        case FrameField::Payload: {
            const quint64 taken = qMin<quint64>(payloadLeft, quint64(size - at));
            at += qint64(taken);
            payloadLeft -= taken;
            if (payloadLeft == 0)
                frameField = FrameField::First;
            break;
        }
        }
    }
    return true;
}

void ClientTcpSocket::refuseUnmasked()
{
    logClosing(QStringLiteral("it sent a frame without a mask; closed with 1002"));
    // Nothing of it reaches the WebSocket layer, which hears of the end only.
    skip(bytesAvailable());
    static const char protocolErrorClose[] = {char(0x88), char(0x02), char(0x03), char(0xEA)};
    QTcpSocket::writeData(protocolErrorClose, sizeof protocolErrorClose);
    close();
}

void ClientTcpSocket::logClosing(const QString &text)
{
    const QString peer = peerAddress().toString();
    const QString line = TOLVANE_SOURCE_TEXT
        + QStringLiteral("Closed the connection of %1 %2: %3").arg(peer).arg(peerPort()).arg(text);
    if (logThrottle)
        logThrottle->warn(peer + QStringLiteral(" (closed connections)"), line);
    else
        qWarning().noquote() << line;
}

void ClientTcpSocket::drop()
{
    closing = true;
    linger.stop();
    handshakeTimer.stop();
    QTcpSocket::abort();
}

void ClientTcpSocket::close()
{
    handshakeTimer.stop();
    if (closing || state() != ConnectedState) {
        QTcpSocket::close();
        return;
    }
    closing = true;
    linger.start();
    // The close frame goes out first, then the FIN.
    if (bytesToWrite() > 0)
        connect(this, &QIODevice::bytesWritten, this, &ClientTcpSocket::endSending);
    else
        endSending();
}

void ClientTcpSocket::endSending()
{
    if (bytesToWrite() > 0)
        return;
    disconnect(this, &QIODevice::bytesWritten, this, &ClientTcpSocket::endSending);
    tolvane::shutdownSending(socketDescriptor());
    discardInput();
}

void ClientTcpSocket::discardInput()
{
    if (!closing)
        return;
    while (bytesAvailable() > 0)
        skip(bytesAvailable());
}

void ClientTcpSocket::finishClose()
{
    // Either the peer has closed too, or it neither read nor closed within the
    // linger time. The device is closed for real, so later writes are refused
    // and what the peer never read is released.
    linger.stop();
    QTcpSocket::abort();
}

qint64 ClientTcpSocket::writeData(const char *data, qint64 length)
{
    // Nothing more goes out after the close frame.
    if (closing)
        return length;
    if (stage == Stage::Answer)
        return writeAnswer(data, length);
    const qint64 written = QTcpSocket::writeData(data, length);
    if (!overflowed && outputLimit > 0 && bytesToWrite() > outputLimit) {
        overflowed = true;
        // Not from within the write: the WebSocket layer is in the middle of a frame.
        QMetaObject::invokeMethod(
            this, [this] { emit outputOverflow(); }, Qt::QueuedConnection);
    }
    return written;
}

qint64 ClientTcpSocket::writeAnswer(const char *data, qint64 length)
{
    answer.append(data, int(length));
    const int end = answer.indexOf(endOfHeader);
    if (end < 0 && answer.size() <= maxRequestHeaderSize)
        return length;
    stage = Stage::Open;
    handshakeTimer.stop();
    // Once the WebSocket layer has connected its reader, which it does after
    // writing this answer: queued behind its reading, this learns what is
    // left unread then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            connect(
                this, &QIODevice::readyRead, this, [this] { inspectedLeft = bytesAvailable(); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    QByteArray out;
    if (end < 0) {
        out = answer;
    } else {
        // The WebSocket layer names every origin it was given as allowed; a page
        // of an origin not named in the settings hears nothing of the kind.
        const QList<QByteArray> lines = answer.left(end).split('\n');
        for (const QByteArray &line : lines) {
            const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
            if (!echoOrigin && isHeader(text, "Access-Control-Allow-Origin"))
                continue;
            // The WebSocket layer knows of no subprotocol; the version is confirmed here.
            if (isHeader(text, "Sec-WebSocket-Protocol"))
                continue;
            out += text + "\r\n";
        }
        if (protocolVersion == Protocol::Version::Two && answer.startsWith("HTTP/1.1 101"))
            out += "Sec-WebSocket-Protocol: " + Protocol::versionTwo + "\r\n";
        // The blank line that ends the header, and whatever follows it.
        out += answer.mid(end + 2);
    }
    answer.clear();
    QTcpSocket::writeData(out.constData(), out.size());
    return length;
}
