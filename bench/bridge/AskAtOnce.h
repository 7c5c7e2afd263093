#ifndef TOLVANE_BENCH_ASKATONCE_H
#define TOLVANE_BENCH_ASKATONCE_H

#include <QString>

#include <memory>
#include <vector>

class RoundTripClient;

// Every client sends `request` at once; `arrivalsMs` receives the milliseconds
// from the first send until each reply, in the order they came. False when not
// every client had its reply within `timeoutMs`.
bool askAtOnce(const std::vector<std::unique_ptr<RoundTripClient>> &clients, const QString &request,
    int timeoutMs, std::vector<double> *arrivalsMs);

// A message handler for the benchmarks: warnings and errors on standard error,
// nothing else (the bridge's connection lines would drown the figures).
void quietMessages(QtMsgType type, const QMessageLogContext &context, const QString &message);

#endif
