#ifndef TOLVANE_LOGTHROTTLE_H
#define TOLVANE_LOGTHROTTLE_H

#include <QElapsedTimer>
#include <QHash>
#include <QString>

// Lets one log line through per key (a peer's address) and interval, and counts
// the ones it holds back, so that a flood of connections cannot wash the run
// log's history away. Used on one thread.
class LogThrottle
{
public:
    static constexpr qint64 defaultIntervalMs = 1000;
    // Keys remembered at most; older ones are forgotten first.
    static constexpr int maxKeys = 1024;

    explicit LogThrottle(qint64 intervalMs = defaultIntervalMs);

    // Whether a line for `key` may be logged now. When it may, `heldBack` (if
    // given) gets how many lines for it were held back since its last one.
    bool admit(const QString &key, int *heldBack = nullptr);

    // " (N more such lines from KEY held back)" for a count above 0, else empty.
    static QString heldBackNote(const QString &key, int heldBack);

private:
    struct Entry
    {
        qint64 loggedAtMs = 0;
        int heldBack = 0;
    };
    void forgetOld(qint64 nowMs);

    qint64 intervalMs;
    QElapsedTimer clock;
    QHash<QString, Entry> entries;
};

#endif
