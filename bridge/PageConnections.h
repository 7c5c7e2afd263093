#ifndef TOLVANE_PAGECONNECTIONS_H
#define TOLVANE_PAGECONNECTIONS_H

#include "bridge/ClientId.h"
#include "bridge/PageRequest.h"
#include "bridge/Protocol.h"

#include <QList>
#include <QString>
#include <QWebSocketProtocol>

class WebSocketServerManager;

// The pages' connections on every port the bridge serves, addressed by their
// ClientId. The program's own page has no connection: what is sent to it goes
// nowhere.
class PageConnections
{
public:
    explicit PageConnections(QList<WebSocketServerManager *> managers);

    bool isConnected(const ClientId &client) const;
    QString origin(const ClientId &client) const;
    Protocol::Version version(const ClientId &client) const;
    void send(const ClientId &client, const QString &text) const;
    // A version 2 page's final answer `code` to its request (or to `requestName`);
    // version 1 pages are never told.
    void answer(
        const PageRequest &request, const QString &code, const QString &requestName = QString()) const;
    void close(const ClientId &client, QWebSocketProtocol::CloseCode code, const QString &reason) const;
    // Every page whose handshake named `site` (normalised).
    void closeSite(const QString &site, QWebSocketProtocol::CloseCode code, const QString &reason) const;

private:
    WebSocketServerManager *managerOf(const ClientId &client) const;

    QList<WebSocketServerManager *> managers;
};

#endif
