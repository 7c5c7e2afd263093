#include "shell/base/LogThrottle.h"

LogThrottle::LogThrottle(qint64 interval)
    : intervalMs(interval)
{
    clock.start();
}

bool LogThrottle::admit(const QString &key, int *heldBack)
{
    const qint64 now = clock.elapsed();
    auto entry = entries.find(key);
    if (entry != entries.end() && now - entry->loggedAtMs < intervalMs) {
        ++entry->heldBack;
        return false;
    }
    if (entry == entries.end()) {
        if (entries.size() >= maxKeys)
            forgetOld(now);
        entry = entries.insert(key, {});
    }
    if (heldBack)
        *heldBack = entry->heldBack;
    entry->heldBack = 0;
    entry->loggedAtMs = now;
    return true;
}

QString LogThrottle::heldBackNote(const QString &key, int heldBack)
{
    return heldBack > 0 ? QStringLiteral(" (%1 more such lines from %2 held back)").arg(heldBack).arg(key)
                        : QString();
}

void LogThrottle::forgetOld(qint64 nowMs)
{
    // A key past its interval has nothing held back that matters more than the room.
    for (auto it = entries.begin(); it != entries.end();) {
        if (nowMs - it->loggedAtMs >= intervalMs)
            it = entries.erase(it);
        else
            ++it;
    }
    // Within one interval from this many keys: start afresh rather than grow.
    if (entries.size() >= maxKeys)
        entries.clear();
}
