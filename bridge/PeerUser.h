#ifndef TOLVANE_PEERUSER_H
#define TOLVANE_PEERUSER_H

#include <QHostAddress>
#include <QString>

// Who runs the program at the other end of a TCP connection on this machine.
// Any local user can connect to a loopback port; only the clerk's own
// programs (the browser) are served.
class PeerUser
{
public:
    enum class Owner
    {
        Same, // runs as this program's user
        Other, // runs as another user; `who` names it
        Unknown // not to be told here (a remote peer, a system without the means)
    };

    // The owner of the peer's end of the connection from `peer`:`peerPort` to
    // our `local`:`localPort`.
    static Owner ofConnection(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
        quint16 localPort, QString *who);
};

#endif
