// "ID_CARD_RED" from several pages at once, answered by a reader stand-in that
// takes about 200 ms per read: when each page has its reply, against the ideal
// of reads one after the other with no wait besides them (k reads for the k-th
// reply).
#include "bench/bridge/AskAtOnce.h"
#include "bench/bridge/RoundTripClient.h"
#include "bench/bridge/Samples.h"
#include "bridge/WebSocketServerThread.h"
#include "idcard/SdtApiLibrary.h"
#include "shell/base/SharedRecords.h"
#include "tests/bridge/BridgeThread.h"
#include "tests/testlib/FreePort.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The stand-in waits this long in each of a read's three calls.
constexpr int callDelayMs = 67;
constexpr double readMs = 3.0 * callDelayMs;
// Each page count is asked this many times, and the median of each reply rank is reported.
constexpr int rounds = 3;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Keeps the bridge's debug and info lines from mixing with the printed table.
    qInstallMessageHandler(quietMessages);
    tolvane::registerSharedRecords();

    // The reader library is loaded from the program folder set at build time, and the bench stops
    // if it cannot be used.
    SdtApiLibrary::setProgramFolder(QStringLiteral(BENCH_PROGRAM_FOLDER));
    if (!SdtApiLibrary::instance().isUsable()) {
        std::fprintf(
            stderr, "reader stand-in not usable: %s\n", qPrintable(SdtApiLibrary::instance().problem()));
        return 1;
    }
    QTemporaryDir temp;
    const QString work = temp.path() + QStringLiteral("/work");
    // A temporary working directory with its cardphoto folder becomes the current directory, so
    // paths relative to it stay below the temporary directory.
    if (!temp.isValid() || !QDir().mkpath(work + QStringLiteral("/cardphoto")) || !QDir::setCurrent(work)) {
        std::fprintf(stderr, "cannot set up a working directory below %s\n", qPrintable(temp.path()));
        return 1;
    }
    const QString simulation = temp.path() + QStringLiteral("/reader.json");
    {
        QFile file(simulation);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(QStringLiteral(R"({"reader": "ok", "card": "present", "delayMs": %1})")
                              .arg(callDelayMs)
                              .toUtf8())
                < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(simulation));
            return 1;
        }
    }
    qputenv("SDTAPI_SIM", simulation.toLocal8Bit());

    BridgeThread bridge;
    const quint16 port = freePort();
    if (!bridge.start(port)) {
        std::fprintf(stderr, "the bridge did not listen on port %u\n", unsigned(port));
        return 1;
    }

    std::printf("\"ID_CARD_RED\" through WebSocketServerThread; the reader stand-in takes %d ms in each of\n"
                "a read's three calls (%.0f ms a read). All pages ask at once, %d times; the median time\n"
                "from the requests to the k-th reply, against the ideal k x %.0f ms.\n",
        callDelayMs, readMs, rounds, readMs);

    bool ok = true;
    // Pages are opened anew for each page count and destroyed at the end of that pass.
    for (const int pageCount : {1, 5, 20}) {
        std::vector<std::unique_ptr<RoundTripClient>> pages;
        for (int i = 0; ok && i < pageCount; ++i) {
            pages.push_back(std::make_unique<RoundTripClient>());
            ok = pages.back()->open(port);
        }
        // byRank[k] collects the (k+1)-th arrival of every round, for example the second reply of
        // each of the three rounds.
        std::vector<Samples> byRank(static_cast<size_t>(pageCount));
        std::vector<double> arrivals;
        for (int round = 0; ok && round < rounds; ++round) {
            // The timeout grows with the number of pages: five times the ideal for all reads plus
            // 5 s, so 20 pages allow 20 x 201 x 5 + 5000 = 25100 ms.
            ok = askAtOnce(
                pages, QStringLiteral("ID_CARD_RED"), int(pages.size() * readMs * 5 + 5000), &arrivals);
            // Arrivals are in the order they came, so index k is the reply of rank k + 1,
            // whichever page it went to.
            for (size_t k = 0; ok && k < arrivals.size(); ++k)
                byRank[k].add(arrivals[k] * 1000.0);
        }
        if (!ok) {
            std::fprintf(stderr, "%d pages: not every page had its reply\n", pageCount);
            break;
        }
        std::printf("\n%d page%s asking at once:\n  %5s %12s %12s %12s\n", pageCount,
            pageCount == 1 ? "" : "s", "reply", "measured", "ideal", "difference");
        for (int k = 1; k <= pageCount; ++k) {
            // Samples hold microseconds, and the median is shown in milliseconds.
            const double measuredMs = byRank[size_t(k - 1)].median() / 1000.0;
            // The ideal assumes reads one after another: with 5 pages, the fifth reply is due at 5
            // x 201 = 1005 ms.
            const double idealMs = k * readMs;
            // A positive difference is time spent beyond the reads themselves.
            std::printf("  %5d %9.1f ms %9.1f ms %+9.1f ms\n", k, measuredMs, idealMs, measuredMs - idealMs);
        }
    }

    // Reached after the loop whether it succeeded or broke off early.
    bridge.stop();
    return ok ? 0 : 1;
}
