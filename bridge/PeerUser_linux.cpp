#include "bridge/PeerUser.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// An address of /proc/net/tcp(6) as the kernel writes it: the address's 32-bit
// words as the machine holds them, in hex, then ":" and the port in hex.
bool parseEndpoint(const QByteArray &text, QHostAddress *address, quint16 *port)
{
    const int colon = text.indexOf(':');
    bool ok = false;
    *port = text.mid(colon + 1).toUShort(&ok, 16);
    if (colon <= 0 || !ok)
        return false;
    QByteArray bytes = QByteArray::fromHex(text.left(colon));
    if ((bytes.size() != 4 && bytes.size() != 16) || bytes.size() * 2 != colon)
        return false;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    char *data = bytes.data();
    for (int word = 0; word < bytes.size(); word += 4) {
        std::swap(data[word], data[word + 3]);
        std::swap(data[word + 1], data[word + 2]);
    }
#endif
    if (bytes.size() == 4) {
        const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
        address->setAddress(quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3]);
    } else {
        address->setAddress(reinterpret_cast<const quint8 *>(bytes.constData()));
    }
    return true;
}

bool sameEndpoint(const QHostAddress &a, quint16 aPort, const QHostAddress &b, quint16 bPort)
{
    return aPort == bPort && a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

enum class Asked
{
    Found,
    Missing,
    Failed, // the kernel could not be asked
};

// The kernel's answer for the one TCP socket of `family` whose local end is
// `peer`:`peerPort` and whose remote end is `local`:`localPort`: no table to
// read and parse, so that a flood of connections costs each the same.
Asked askKernel(int family, const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
    quint16 localPort, uint *owner)
{
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = quint8(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = htons(peerPort);
    message.request.id.idiag_dport = htons(localPort);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (family == AF_INET) {
        message.request.id.idiag_src[0] = htonl(peer.toIPv4Address());
        message.request.id.idiag_dst[0] = htonl(local.toIPv4Address());
    } else {
        const Q_IPV6ADDR peerBytes = peer.toIPv6Address();
        const Q_IPV6ADDR localBytes = local.toIPv6Address();
        std::memcpy(message.request.id.idiag_src, peerBytes.c, 16);
        std::memcpy(message.request.id.idiag_dst, localBytes.c, 16);
    }

    const int socket = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (socket < 0)
        return Asked::Failed;
    // The kernel answers at once; never wait long on the bridge's thread.
    const timeval timeout {1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    Asked asked = Asked::Failed;
    if (::sendto(socket, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel)
        == ssize_t(sizeof message)) {
        alignas(nlmsghdr) char answer[8192];
        const ssize_t size = ::recv(socket, answer, sizeof answer, 0);
        const auto *reply = reinterpret_cast<const nlmsghdr *>(answer);
        if (size >= ssize_t(sizeof(nlmsghdr)) && NLMSG_OK(reply, quint32(size))) {
            if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY
                && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                *owner = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply))->idiag_uid;
                asked = Asked::Found;
            } else if (reply->nlmsg_type == NLMSG_ERROR && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))
                && static_cast<const nlmsgerr *>(NLMSG_DATA(reply))->error == -ENOENT) {
                asked = Asked::Missing;
            }
        }
    }
    ::close(socket);
    return asked;
}

} // namespace

PeerUser::Row PeerUser::findPeerEnd(
    const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort, QString *who)
{
    // The peer's own socket is the one whose local end is the peer and whose
    // remote end is us; the kernel says which user owns it.
    bool isIpv4 = false;
    const quint32 peerIpv4 = peer.toIPv4Address(&isIpv4);
    const QHostAddress localIpv4(local.toIPv4Address());
    uint owner = 0;
    // An IPv4 peer may have an IPv4 socket, or an IPv6 one holding the mapped address.
    Asked asked = isIpv4 ? askKernel(AF_INET, QHostAddress(peerIpv4), peerPort, localIpv4, localPort, &owner)
                         : Asked::Missing;
    if (asked == Asked::Missing)
        asked = askKernel(AF_INET6, peer, peerPort, local, localPort, &owner);
    if (asked == Asked::Found) {
        if (owner == uint(::geteuid()))
            return Row::Same;
        *who = QStringLiteral("user id %1").arg(owner);
        return Row::Other;
    }
    if (asked == Asked::Missing)
        return Row::Missing;

    // Without the kernel's answer (an older kernel, a sandbox), the tables.
    bool unreadable = false;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly)) {
            // Without IPv6 in the kernel there is no tcp6, and no connection of it.
            unreadable = unreadable || file.exists() || qstrcmp(table, "/proc/net/tcp") == 0;
            continue;
        }
        file.readLine(); // the heading
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 8)
                continue;
            QHostAddress endAddress, otherAddress;
            quint16 endPort = 0, otherPort = 0;
            if (!parseEndpoint(fields.at(1), &endAddress, &endPort)
                || !parseEndpoint(fields.at(2), &otherAddress, &otherPort))
                continue;
            if (!sameEndpoint(endAddress, endPort, peer, peerPort)
                || !sameEndpoint(otherAddress, otherPort, local, localPort))
                continue;
            bool ok = false;
            const uint rowOwner = fields.at(7).toUInt(&ok);
            if (!ok) {
                *who = QStringLiteral("%1 names no owner").arg(QLatin1String(table));
                return Row::Unknown;
            }
            if (rowOwner == uint(::geteuid()))
                return Row::Same;
            *who = QStringLiteral("user id %1").arg(rowOwner);
            return Row::Other;
        }
    }
    if (unreadable) {
        *who = QStringLiteral("the system's tables of TCP connections (/proc/net/tcp, /proc/net/tcp6) "
                              "cannot be read");
        return Row::Unknown;
    }
    return Row::Missing;
}
