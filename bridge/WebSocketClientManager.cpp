/*
 * Drives one outgoing WebSocket connection through slots and re-emits its events as the manager's
 * own signals. slot_start creates and wires the socket once. slot_connectedTo opens a URL, the
 * send slots write to the socket, and slot_stop closes it. Every slot except slot_start checks the
 * running flag, which slot_start sets and slot_stop clears, so slot_start must come first.
 * Separately, the connected flag follows the socket's own connected and disconnected signals.
 */
#include "bridge/WebSocketClientManager.h"

#include "shell/base/RunLog.h"

#include <QDebug>
#include <QUrl>
#include <QWebSocket>

WebSocketClientManager::WebSocketClientManager(QObject *parent)
    : QObject(parent)
{
}

WebSocketClientManager::~WebSocketClientManager() = default;

void WebSocketClientManager::slot_start()
{
    if (running) {
        qDebug() << TOLVANE_SOURCE << "Failed to"
                 << "WebSocketClientManager::slot_start"
                 << "it's already running...";
        return;
    }
    // The socket is kept across stop and start, so a restart reuses it without wiring its signals
    // a second time.
    if (!socket) {
        // Parented to this manager, so it is deleted with the manager.
        socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        connect(socket, &QWebSocket::connected, this, &WebSocketClientManager::slot_connected);
        connect(socket, &QWebSocket::disconnected, this, &WebSocketClientManager::slot_disconnected);
        // QOverload picks the error signal out of the overloaded name error.
        connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &WebSocketClientManager::slot_error);
        connect(
            socket, &QWebSocket::textFrameReceived, this, &WebSocketClientManager::slot_textFrameReceived);
        connect(socket, &QWebSocket::textMessageReceived, this,
            &WebSocketClientManager::slot_textMessageReceived);
    }
    running = true;
}

void WebSocketClientManager::slot_stop()
{
    if (!running) {
        qDebug() << TOLVANE_SOURCE << "Failed to"
                 << "WebSocketClientManager::slot_stop"
                 << ", it's not running...";
        return;
    }
    // running is cleared first, so sends made while the close is under way are refused. The
    // disconnected signal arrives later through slot_disconnected.
    running = false;
    socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void WebSocketClientManager::slot_connectedTo(QString url)
{
    if (!running) {
        qDebug() << TOLVANE_SOURCE << "Failed to"
                 << "WebSocketClientManager::slot_connectedTo"
                 << ", it's not running...";
        return;
    }
    // TolerantMode lets QUrl accept and correct loosely written URLs rather than rejecting them.
    socket->open(QUrl(url, QUrl::TolerantMode));
}

void WebSocketClientManager::slot_sendTextMessage(QString message)
{
    if (!running) {
        qDebug() << TOLVANE_SOURCE << "Failed to"
                 << "WebSocketClientManager::slot_sendTextMessage"
                 << ", it's not running...";
        return;
    }
    socket->sendTextMessage(message);
    emit signal_sendTextMessageResult(true);
}

void WebSocketClientManager::slot_sendBinaryMessage(QByteArray data)
{
    if (!running) {
        qDebug() << TOLVANE_SOURCE << "Failed to"
                 << "WebSocketClientManager::slot_sendBinaryMessage"
                 << ", it's not running...";
        return;
    }
    socket->sendBinaryMessage(data);
    emit signal_sendBinaryMessageResult(true);
}

void WebSocketClientManager::slot_connected()
{
    // connected follows the socket's actual link, while running only says whether the manager
    // accepts calls.
    connected = true;
    qDebug() << TOLVANE_SOURCE << "connected";
    emit signal_connected();
}

void WebSocketClientManager::slot_disconnected()
{
    connected = false;
    qDebug() << TOLVANE_SOURCE << "disconnected";
    emit signal_disconnected();
}

void WebSocketClientManager::slot_error(QAbstractSocket::SocketError error)
{
    // The error's number is logged, but only the socket's error text is passed on.
    qDebug() << TOLVANE_SOURCE << int(error) << socket->errorString();
    emit signal_error(socket->errorString());
}

void WebSocketClientManager::slot_textFrameReceived(QString frame, bool isLastFrame)
{
    // Frames are relayed as they arrive. The whole message is also relayed by the slot below, so a
    // listener of both signals sees the same text twice.
    emit signal_textFrameReceived(frame, isLastFrame);
}

void WebSocketClientManager::slot_textMessageReceived(QString message)
{
    emit signal_textMessageReceived(message);
}
