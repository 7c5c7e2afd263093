#ifndef TOLVANE_PEERUSER_H
#define TOLVANE_PEERUSER_H

#include <QHostAddress>
#include <QString>

// Who runs the program at the other end of a TCP connection. Any local user
// can connect to our ports, from a loopback address or from any other address
// of this machine; only the clerk's own programs (the browser) are served.
//
// A connection comes from this machine when the system's table of TCP
// connections holds the peer's end of it (its address and port on one side,
// ours on the other); that row's owner then decides. A peer at one of this
// machine's own addresses without such a row, or a table that cannot be read,
// cannot be told and is not served. Any other peer is another machine's (the
// deployer opened listenAddress to them).
class PeerUser
{
public:
    enum class Owner
    {
        Same, // runs as this program's user
        Other, // runs as another user; `who` names it
        Unknown, // on this machine, or maybe so, but whose cannot be told; `who` says why
        Remote, // another machine's
    };

    // The owner of the peer's end of the connection from `peer`:`peerPort` to
    // our `local`:`localPort`.
    static Owner ofConnection(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
        quint16 localPort, QString *who);

    // Whether `address` is one of this machine's: a loopback address or one of its interfaces'.
    static bool isOwnAddress(const QHostAddress &address);

private:
    enum class Row
    {
        Same,
        Other,
        Missing, // the table holds no such connection
        Unknown, // the table cannot be read, or its owner cannot be told
    };
    // The row of the system's table for the peer's end; platform code.
    static Row findPeerEnd(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
        quint16 localPort, QString *who);
};

#endif
