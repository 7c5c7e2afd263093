#ifndef TOLVANE_SOCKETSHUTDOWN_H
#define TOLVANE_SOCKETSHUTDOWN_H

#include <QtGlobal>

namespace tolvane {

// Ends the sending direction of a connected native socket (sends FIN) while
// it stays open for reading. Returns false on failure.
bool shutdownSending(qintptr descriptor);

// Makes the coming close of a native socket reset the connection, dropping
// what the peer has not taken yet instead of keeping it for delivery.
// Returns false on failure.
bool resetOnClose(qintptr descriptor);

} // namespace tolvane

#endif
