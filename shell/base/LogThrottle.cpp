#include "shell/base/LogThrottle.h"

#include <QDebug>

LogThrottle::LogThrottle(QObject *parent, qint64 interval)
    : QObject(parent)
    , baseIntervalMs(interval)
    , reportTimer(this)
{
    clock.start();
    reportTimer.setSingleShot(true);
    connect(&reportTimer, &QTimer::timeout, this, [this] { reportHeldBack(false); });
}

LogThrottle::~LogThrottle()
{
    reportHeldBack(true);
}

bool LogThrottle::admit(const QString &key, int *heldBack)
{
    const qint64 now = clock.elapsed();
    auto entry = entries.find(key);
    if (entry != entries.end() && now - entry->loggedAtMs < entry->intervalMs) {
        ++entry->heldBack;
        entry->lastHeldMs = now;
        const qint64 wait = qMax<qint64>(1, dueMs(*entry) - now);
        if (!reportTimer.isActive() || reportTimer.remainingTime() > wait)
            reportTimer.start(int(wait));
        return false;
    }
    if (entry == entries.end()) {
        if (entries.size() >= maxKeys)
            forgetOld(now);
        entry = entries.insert(key, {});
    }
    if (heldBack)
        *heldBack = entry->heldBack;
    // A flood that goes on is given ever fewer lines; a key that was quiet
    // starts afresh.
    entry->intervalMs = entry->heldBack > 0 ? qMin(entry->intervalMs * 2, maxIntervalMs) : baseIntervalMs;
    entry->heldBack = 0;
    entry->loggedAtMs = now;
    return true;
}

bool LogThrottle::log(QtMsgType type, const QString &key, const QString &line)
{
    int heldBack = 0;
    if (!admit(key, &heldBack))
        return false;
    const QString text = line + heldBackNote(key, heldBack);
    if (type == QtWarningMsg)
        qWarning().noquote() << text;
    else
        qInfo().noquote() << text;
    return true;
}

QString LogThrottle::heldBackNote(const QString &key, int heldBack)
{
    return heldBack > 0 ? QStringLiteral(" (%1 more such lines from %2 held back)").arg(heldBack).arg(key)
                        : QString();
}

void LogThrottle::logHeldBack(const QString &key, int heldBack)
{
    qInfo().noquote() << QStringLiteral("%1 more such lines from %2 held back").arg(heldBack).arg(key);
}

qint64 LogThrottle::dueMs(const Entry &entry) const
{
    return qMin(entry.loggedAtMs + entry.intervalMs, entry.lastHeldMs + baseIntervalMs);
}

void LogThrottle::reportHeldBack(bool all)
{
    const qint64 now = clock.elapsed();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->heldBack == 0 || (!all && dueMs(*it) > now))
            continue;
        logHeldBack(it.key(), it->heldBack);
        it->heldBack = 0;
        // The count took the place of a line: a flood that goes on waits longer.
        it->intervalMs = qMin(it->intervalMs * 2, maxIntervalMs);
        it->loggedAtMs = now;
    }
    if (!all)
        scheduleReport(now);
}

void LogThrottle::scheduleReport(qint64 nowMs)
{
    qint64 next = -1;
    for (const Entry &entry : qAsConst(entries)) {
        if (entry.heldBack > 0 && (next < 0 || dueMs(entry) < next))
            next = dueMs(entry);
    }
    if (next >= 0)
        reportTimer.start(int(qBound<qint64>(1, next - nowMs, maxIntervalMs)));
}

void LogThrottle::forgetOld(qint64 nowMs)
{
    // A key past its interval has nothing held back that matters more than the
    // room; what it held back is written before it goes.
    for (auto it = entries.begin(); it != entries.end();) {
        if (nowMs - it->loggedAtMs >= it->intervalMs) {
            if (it->heldBack > 0)
                logHeldBack(it.key(), it->heldBack);
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    // Within one interval from this many keys: start afresh rather than grow,
    // saying in one line how much was held back.
    if (entries.size() >= maxKeys) {
        int heldBack = 0;
        for (const Entry &entry : qAsConst(entries))
            heldBack += entry.heldBack;
        if (heldBack > 0)
            logHeldBack(QStringLiteral("%1 addresses and sites").arg(entries.size()), heldBack);
        entries.clear();
    }
}
