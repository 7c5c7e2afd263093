/*
 * Issues connection ids from an atomic counter and names connections for the log.
 */
#include "bridge/ClientId.h"

#include <atomic>

ClientId ClientId::next(const QString &ip, quint16 port)
{
    static std::atomic<quint64> lastSerial {0};
    // Pre-increment makes the first serial 1, so no page gets the null serial 0.
    return ClientId {++lastSerial, ip, port};
}

QString ClientId::describe() const
{
    return isPage() ? QStringLiteral("%1 %2").arg(ip).arg(port) : QStringLiteral("the program's own page");
}
