/*
 * Queues card requests by origin and serves one read at a time. add files a request under its
 * origin and puts a new origin at the back of turns. readNext takes the front origin's whole
 * batch, drops requests of pages that have gone and starts one read for the rest. cardRead then
 * passes that batch to the answer callback. A new read starts only while reading is false.
 */
#include "bridge/CardQueue.h"
#include "bridge/OriginPolicy.h"

#include "bridge/CardReader.h"
#include "shell/base/LogThrottle.h"
#include "shell/base/RunLog.h"

#include <QDebug>

CardQueue::CardQueue(
    std::function<bool(const ClientId &)> connected, LogThrottle *lines, Answer answered, QObject *parent)
    : QObject(parent)
    , reader(new CardReader(this))
    , isConnected(std::move(connected))
    , requestLines(lines)
    , answer(std::move(answered))
{
    connect(reader, &CardReader::cardRead, this, &CardQueue::cardRead);
}

CardQueue::~CardQueue() = default;

bool CardQueue::add(const Request &request, const QString &origin)
{
    auto queued = waiting.find(origin);
    // A new origin is limited by how many origins already wait, a known one by the length of its
    // own list: with 32 origins waiting, a 33rd is refused.
    const bool full
        = queued == waiting.end() ? turns.size() >= maxWaitingOrigins : queued->size() >= maxWaitingPerOrigin;
    if (full) {
        // Logged once per origin; readNext clears the mark when that origin's turn comes.
        if (!refusalsLogged.contains(origin)) {
            refusalsLogged.insert(origin);
            qWarning().noquote() << QStringLiteral(
                "Card requests of %1 are answered \"false\" until its next "
                "read: too many wait for the reader")
                                        .arg(OriginPolicy::logName(origin));
        }
        return false;
    }
    if (queued == waiting.end()) {
        queued = waiting.insert(origin, {});
        turns.enqueue(origin);
    }
    queued->append(request);
    readNext();
    return true;
}

QList<CardQueue::Request> CardQueue::takeAll()
{
    QList<Request> all = answering;
    answering.clear();
    for (const QString &origin : qAsConst(turns))
        all += waiting.value(origin);
    waiting.clear();
    turns.clear();
    return all;
}

bool CardQueue::finish(QDeadlineTimer deadline)
{
    return reader->finish(deadline);
}

void CardQueue::readNext()
{
    while (!reading && !turns.isEmpty()) {
        const QString origin = turns.dequeue();
        refusalsLogged.remove(origin);
        QList<Request> batch = waiting.take(origin);
        for (auto request = batch.begin(); request != batch.end();) {
            // The program's own page is always kept; a page's request is kept only while
            // isConnected says yes.
            if (!request->client.isPage() || isConnected(request->client)) {
                ++request;
                continue;
            }
            requestLines->info(request->client.ip,
                QStringLiteral("Card request of %1 dropped: the page has gone")
                    .arg(request->client.describe()));
            request = batch.erase(request);
        }
        // An emptied batch starts no read; the loop moves on to the next origin.
        if (batch.isEmpty())
            continue;
        reading = true;
        answering = batch;
        const Request &first = batch.first();
        // Only the first client addresses the read; the rest of the batch shares its result.
        if (first.client.isPage())
            reader->readForClient(first.client.ip, first.client.port);
        else
            reader->readForPage();
    }
}

void CardQueue::cardRead(int type, IDCardReadData &record)
{
    // The reader goes on with the next origin's read while this one's replies are made.
    const QList<Request> answered = answering;
    answering.clear();
    reading = false;
    readNext();
    answer(answered, type, record);
}
