#include "bridge/PeerUser.h"

// Without a table of connections and their owners a peer of this machine
// cannot be told; another machine's keeps its rules.
PeerUser::Row PeerUser::findPeerEnd(const QHostAddress &, quint16, const QHostAddress &, quint16, QString *)
{
    return Row::Missing;
}
