#ifndef TOLVANE_PAGEREQUEST_H
#define TOLVANE_PAGEREQUEST_H

#include "bridge/ClientId.h"
#include "bridge/Protocol.h"

#include <QString>

// One request of a page, as it came.
struct PageRequest
{
    ClientId client;
    QString origin; // as the page's handshake named it
    QString message;
    Protocol::Version version = Protocol::Version::One;
};

#endif
