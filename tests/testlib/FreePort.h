#ifndef TOLVANE_TEST_FREEPORT_H
#define TOLVANE_TEST_FREEPORT_H

#include <QtGlobal>

// A TCP port on 127.0.0.1 that was free a moment ago, for a server that cannot
// take port 0 itself (a program started with the port in its settings, a
// second listener on the first one's port); 0 when none could be found.
quint16 freePort();

#endif
