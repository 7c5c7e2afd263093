/*
 * Winsock form of the same two calls. The descriptor is cast to SOCKET, and setsockopt takes its
 * option as a char pointer.
 */
#include "bridge/SocketShutdown.h"

#include <winsock2.h>

bool tolvane::shutdownSending(qintptr descriptor)
{
    return ::shutdown(SOCKET(descriptor), SD_SEND) == 0;
}

bool tolvane::resetOnClose(qintptr descriptor)
{
    const linger immediately {1, 0};
    return ::setsockopt(SOCKET(descriptor), SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char *>(&immediately), sizeof immediately)
        == 0;
}
