#include "bridge/PeerUser.h"

#include <QNetworkInterface>

namespace {

// An address without its IPv6 scope, IPv4 for an IPv4-mapped one.
QHostAddress plain(const QHostAddress &address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4)
        return QHostAddress(ipv4);
    QHostAddress copy(address);
    copy.setScopeId(QString());
    return copy;
}

} // namespace

bool PeerUser::isOwnAddress(const QHostAddress &address)
{
    const QHostAddress wanted = plain(address);
    if (wanted.isLoopback())
        return true;
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    for (const QHostAddress &candidate : own) {
        if (plain(candidate) == wanted)
            return true;
    }
    return false;
}

PeerUser::Owner PeerUser::ofConnection(
    const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort, QString *who)
{
    switch (findPeerEnd(peer, peerPort, local, localPort, who)) {
    case Row::Same:
        return Owner::Same;
    case Row::Other:
        return Owner::Other;
    case Row::Unknown:
        return Owner::Unknown;
    case Row::Missing:
        break;
    }
    // A program of this machine always has its row: one at our own address
    // without it cannot be told (it closed at once, or the table lies).
    if (isOwnAddress(peer)) {
        *who = QStringLiteral("no connection of that address and port is known to the system");
        return Owner::Unknown;
    }
    return Owner::Remote;
}
