#include "bridge/PeerUser.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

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

} // namespace

PeerUser::Owner PeerUser::ofConnection(
    const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort, QString *who)
{
    if (!peer.isLoopback())
        return Owner::Unknown;
    // The peer's own socket is the one whose local end is the peer and whose
    // remote end is us; the file says which user owns it.
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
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
            const uint owner = fields.at(7).toUInt(&ok);
            if (!ok)
                return Owner::Unknown;
            if (owner == uint(::geteuid()))
                return Owner::Same;
            *who = QStringLiteral("user id %1").arg(owner);
            return Owner::Other;
        }
    }
    return Owner::Unknown;
}
