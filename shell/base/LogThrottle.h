#ifndef TOLVANE_LOGTHROTTLE_H
#define TOLVANE_LOGTHROTTLE_H

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

// Lets one log line through per key (a peer's address, a web site) and
// interval, and counts the ones it holds back, so that a flood of connections
// or requests cannot wash the run log's history away. While a key's flood
// goes on, its interval doubles with each line up to maxIntervalMs; a key
// that was quiet for its interval starts again at the shortest. A count held
// back is written with the key's next line, or in a line of its own at the
// end of the key's interval, or once the key has been quiet for the shortest
// interval, and at the latest when the throttle ends (at exit). Used on the
// thread it lives in; an owner that moves to another thread takes it along as
// its child.
class LogThrottle : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 defaultIntervalMs = 1000;
    static constexpr qint64 maxIntervalMs = 64 * 1000;
    // Keys remembered at most; older ones are forgotten first.
    static constexpr int maxKeys = 1024;

    explicit LogThrottle(QObject *parent = nullptr, qint64 intervalMs = defaultIntervalMs);
    ~LogThrottle() override;

    // Whether a line for `key` may be logged now. When it may, `heldBack` (if
    // given) gets how many lines for it were held back since its last one.
    bool admit(const QString &key, int *heldBack = nullptr);

    // Logs `line` as a warning (or information) when `key` is admitted, with
    // the count held back before it; whether it did.
    bool warn(const QString &key, const QString &line) { return log(QtWarningMsg, key, line); }
    bool info(const QString &key, const QString &line) { return log(QtInfoMsg, key, line); }
    bool log(QtMsgType type, const QString &key, const QString &line);

    // " (N more such lines from KEY held back)" for a count above 0, else empty.
    static QString heldBackNote(const QString &key, int heldBack);

private:
    struct Entry
    {
        qint64 loggedAtMs = 0; // its last line or count
        qint64 intervalMs = 0;
        qint64 lastHeldMs = 0; // its last line held back
        int heldBack = 0;
    };
    // When the count held back for `entry` is due.
    qint64 dueMs(const Entry &entry) const;
    void forgetOld(qint64 nowMs);
    // Writes the counts that are due (all of them with `all`).
    void reportHeldBack(bool all);
    void scheduleReport(qint64 nowMs);
    static void logHeldBack(const QString &key, int heldBack);

    qint64 baseIntervalMs;
    QElapsedTimer clock;
    QHash<QString, Entry> entries;
    QTimer reportTimer;
};

#endif
