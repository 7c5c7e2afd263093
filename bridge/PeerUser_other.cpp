#include "bridge/PeerUser.h"

// Without a table of connections and their owners the peer cannot be told.
PeerUser::Owner PeerUser::ofConnection(
    const QHostAddress &, quint16, const QHostAddress &, quint16, QString *)
{
    return Owner::Unknown;
}
