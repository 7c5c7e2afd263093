/*
 * Sends one request from every client at the same moment, then runs a local event loop until every
 * reply is in or the timeout fires, recording each arrival in milliseconds. Also holds the message
 * filter the benchmarks install.
 */
#include "bench/bridge/AskAtOnce.h"

#include "bench/bridge/RoundTripClient.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

bool askAtOnce(const std::vector<std::unique_ptr<RoundTripClient>> &clients, const QString &request,
    int timeoutMs, std::vector<double> *arrivalsMs)
{
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    // The timeout exits with 1 and the last reply exits with 0, and that exit code is the only
    // thing that tells success from failure.
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    QElapsedTimer clock;
    arrivalsMs->clear();
    std::vector<QMetaObject::Connection> connections;
    for (const auto &client : clients) {
        connections.push_back(QObject::connect(client.get(), &RoundTripClient::replyReceived, &loop, [&] {
            arrivalsMs->push_back(clock.nsecsElapsed() / 1e6);
            // Arrivals are counted, not clients, and kept in the order they came. With three
            // clients, the third entry is the last reply.
            if (arrivalsMs->size() == clients.size())
                loop.exit(0);
        }));
    }
    // The clock starts before the first send, so each arrival also includes the time spent sending
    // to the clients before it.
    clock.start();
    for (const auto &client : clients)
        client->send(request);
    timeout.start(timeoutMs);
    const bool done = loop.exec() == 0;
    // The handlers capture this function's locals by reference, so they are removed before those
    // locals go out of scope.
    for (const auto &connection : connections)
        QObject::disconnect(connection);
    return done;
}

void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Debug and info messages are dropped. Everything else is printed as the bare message text,
    // without type or context.
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fprintf(stderr, "%s\n", qPrintable(message));
}
