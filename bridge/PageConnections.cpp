/*
 * Routes each page operation to the WebSocketServerManager that holds the page's connection, found
 * by asking every manager in turn whether it has the ClientId. For a client that no manager holds,
 * the queries give empty answers (not connected, a null origin, version One), and sends and closes
 * do nothing. closeSite goes to every manager, so pages of that site are closed on all the ports
 * served.
 */
#include "bridge/PageConnections.h"

#include "bridge/WebSocketServerManager.h"

PageConnections::PageConnections(QList<WebSocketServerManager *> serving)
    : managers(std::move(serving))
{
}

WebSocketServerManager *PageConnections::managerOf(const ClientId &client) const
{
    // A client that is not a page is never looked up, so everything sent to it goes nowhere.
    if (!client.isPage())
        return nullptr;
    // The first manager that claims the client wins.
    for (WebSocketServerManager *manager : managers) {
        if (manager->hasClient(client))
            return manager;
    }
    return nullptr;
}

bool PageConnections::isConnected(const ClientId &client) const
{
    return managerOf(client) != nullptr;
}

QString PageConnections::origin(const ClientId &client) const
{
    const WebSocketServerManager *manager = managerOf(client);
    return manager ? manager->clientOrigin(client) : QString();
}

Protocol::Version PageConnections::version(const ClientId &client) const
{
    const WebSocketServerManager *manager = managerOf(client);
    return manager ? manager->clientVersion(client) : Protocol::Version::One;
}

void PageConnections::send(const ClientId &client, const QString &text) const
{
    if (WebSocketServerManager *manager = managerOf(client))
        manager->send(client, text);
}

void PageConnections::answer(
    const PageRequest &request, const QString &code, const QString &requestName) const
{
    // The version comes from the request as it came, not from the connection now; a null
    // requestName names the request by its message, e.g. "ID_CARD_RED".
    if (request.version == Protocol::Version::Two)
        send(request.client,
            Protocol::finalAnswer(requestName.isNull() ? request.message : requestName, code));
}

void PageConnections::close(
    const ClientId &client, QWebSocketProtocol::CloseCode code, const QString &reason) const
{
    if (WebSocketServerManager *manager = managerOf(client))
        manager->closeClient(client, code, reason);
}

void PageConnections::closeSite(
    const QString &site, QWebSocketProtocol::CloseCode code, const QString &reason) const
{
    for (WebSocketServerManager *manager : managers)
        manager->closeClientsOf(site, code, reason);
}
