/*
 * POSIX form: SHUT_WR ends only the sending side, and SO_LINGER with a zero timeout makes close
 * reset.
 */
#include "bridge/SocketShutdown.h"

#include <sys/socket.h>

bool tolvane::shutdownSending(qintptr descriptor)
{
    return ::shutdown(int(descriptor), SHUT_WR) == 0;
}

bool tolvane::resetOnClose(qintptr descriptor)
{
    // Lingering is switched on with a zero-second wait, so close() drops unsent data and sends a
    // reset.
    const linger immediately {1, 0};
    return ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately) == 0;
}
