#ifndef TOLVANE_CARDQUEUE_H
#define TOLVANE_CARDQUEUE_H

#include "bridge/ClientId.h"
#include "bridge/Protocol.h"
#include "shell/base/IDCardReadData.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QString>

#include <functional>

class CardReader;
class LogThrottle;

// The card reads the pages ask for, one at a time on the card reader's own
// thread. Pages of one origin share a read: their requests made while a read
// runs wait for one more read, which answers each of them once, and origins
// take turns, so that no page can hold the reader for another. A request
// whose page has gone before its turn is dropped unread.
class CardQueue : public QObject
{
    Q_OBJECT

public:
    // Card requests one origin may have waiting for its next read, and origins
    // that may wait for a read at once.
    static constexpr int maxWaitingPerOrigin = 32;
    static constexpr int maxWaitingOrigins = 32;

    // A page's card request; the null client is the program's own page.
    struct Request
    {
        ClientId client;
        Protocol::Version version = Protocol::Version::One;
    };
    // A read is done: it answers `answered`.
    using Answer = std::function<void(const QList<Request> &answered, int type, IDCardReadData &record)>;

    // `isConnected` tells whether a page is still there as its turn comes.
    CardQueue(std::function<bool(const ClientId &)> isConnected, LogThrottle *lines, Answer answer,
        QObject *parent = nullptr);
    ~CardQueue() override;

    // Queues the request for `origin`'s next read; false when too many wait,
    // which the caller answers at once.
    bool add(const Request &request, const QString &origin);
    // Every request not yet answered, taken out; at the program's end.
    QList<Request> takeAll();
    // See CardReader::finish.
    bool finish(QDeadlineTimer deadline);

private:
    void readNext();
    void cardRead(int type, IDCardReadData &record);

    CardReader *reader;
    std::function<bool(const ClientId &)> isConnected;
    LogThrottle *requestLines;
    Answer answer;
    // Per origin, the requests its next read answers; the origins in turn.
    QHash<QString, QList<Request>> waiting;
    QQueue<QString> turns;
    // Origins whose refused requests have been logged since their last read.
    QSet<QString> refusalsLogged;
    bool reading = false;
    QList<Request> answering; // the read in progress answers these
};

#endif
