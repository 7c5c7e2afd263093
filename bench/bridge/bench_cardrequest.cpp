// "ID_CARD_RED" round trips through the bridge worker on its own thread, served
// from the reader stand-in of the build without delay: what a page waits for a
// card besides the reader itself.
#include "bench/bridge/AskAtOnce.h"
#include "bench/bridge/RoundTripClient.h"
#include "bench/bridge/Samples.h"
#include "bridge/WebSocketServerThread.h"
#include "idcard/IdCardHelper.h"
#include "idcard/SdtApiLibrary.h"
#include "shell/base/ImageBase64.h"
#include "shell/base/SharedRecords.h"
#include "tests/bridge/BridgeThread.h"
#include "tests/testlib/FreePort.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopedPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int warmUpRequests = 20;
constexpr int sequentialRequests = 500;
// As many as may wait for the reader from one site; more are answered "false" at once.
constexpr int clientCount = WebSocketServerThread::maxWaitingPerOrigin;
constexpr int bursts = 10;
constexpr int directReads = 200;
constexpr int photoRounds = 500;
// The reader stand-in's built-in card.
const QString builtInCardId = QStringLiteral("99000019900101001X");

const QString cardRequest = QStringLiteral("ID_CARD_RED");

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// A card reply as the bridge sends it: type 1 with the card photo.
bool isCardReply(const QString &reply)
{
    const QJsonObject card = QJsonDocument::fromJson(reply.toUtf8()).object();
    return card.value(QStringLiteral("type")).toInt() == 1
        && !card.value(QStringLiteral("IDCard")).toString().isEmpty()
        && !card.value(QStringLiteral("ImgCode")).toString().isEmpty();
}

void printFigures(const char *what, const Samples &samples)
{
    std::printf("  %-44s median %10s   p99 %10s   max %10s\n", what,
        qPrintable(Samples::format(samples.median())), qPrintable(Samples::format(samples.percentile(99))),
        qPrintable(Samples::format(samples.max())));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietMessages);
    tolvane::registerSharedRecords();

    // The reader library is the stand-in beside the program, loaded as the program loads it.
    SdtApiLibrary::setProgramFolder(QStringLiteral(BENCH_PROGRAM_FOLDER));
    if (!SdtApiLibrary::instance().isUsable()) {
        std::fprintf(
            stderr, "reader stand-in not usable: %s\n", qPrintable(SdtApiLibrary::instance().problem()));
        return 1;
    }

    // A working directory of our own, as the program's, with its "cardphoto" folder.
    QTemporaryDir temp;
    const QString work = temp.path() + QStringLiteral("/work");
    if (!temp.isValid() || !QDir().mkpath(work + QStringLiteral("/cardphoto")) || !QDir::setCurrent(work)) {
        std::fprintf(stderr, "cannot set up a working directory below %s\n", qPrintable(temp.path()));
        return 1;
    }
    // The stand-in's built-in card and photo, answered at once.
    const QString simulation = temp.path() + QStringLiteral("/reader.json");
    {
        QFile file(simulation);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(R"({"reader": "ok", "card": "present", "delayMs": 0})") < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(simulation));
            return 1;
        }
    }
    qputenv("SDTAPI_SIM", simulation.toLocal8Bit());

    BridgeThread bridge;
    const quint16 port = freePort();
    if (!bridge.start(port, freePort())) {
        std::fprintf(stderr, "the bridge did not listen on port %u\n", unsigned(port));
        return 1;
    }

    bool ok = true;
    {
        RoundTripClient one;
        Samples warmUp;
        ok = one.open(port) && one.run(cardRequest, 1, -1, &warmUp) && isCardReply(one.lastReply());
        if (!ok)
            std::fprintf(stderr, "no card reply: \"%s\"\n", qPrintable(one.lastReply().left(200)));
        const QString expected = one.lastReply();
        const int replyLength = expected.size();

        std::printf("\"ID_CARD_RED\" through WebSocketServerThread on its own QThread; the reader stand-in\n"
                    "answers at once (delayMs 0) with its built-in card; the reply is %d characters.\n"
                    "Clients on the main thread, over 127.0.0.1.\n\n",
            replyLength);

        Samples sequential;
        ok = ok && one.run(cardRequest, warmUpRequests, replyLength, &warmUp)
            && one.run(cardRequest, sequentialRequests, replyLength, &sequential);
        if (ok) {
            std::printf("One client, %d requests one after the other:\n", sequential.count());
            printFigures("request to reply", sequential);
        } else {
            std::fprintf(stderr, "the series of one client failed\n");
        }

        std::vector<std::unique_ptr<RoundTripClient>> clients;
        for (int i = 0; ok && i < clientCount; ++i) {
            clients.push_back(std::make_unique<RoundTripClient>());
            ok = clients.back()->open(port);
        }
        Samples all;
        Samples ignored;
        // All clients ask at once; the time until the last of them has its card.
        const auto burst = [&](Samples *samples) {
            std::vector<double> arrivals;
            const bool done = askAtOnce(clients, cardRequest, 30000, &arrivals);
            if (done)
                samples->add(arrivals.back() * 1000.0);
            for (const auto &client : clients)
                if (client->lastReply() != expected)
                    return false;
            return done;
        };
        ok = ok && burst(&ignored);
        for (int i = 0; ok && i < bursts; ++i)
            ok = burst(&all);
        if (ok) {
            std::printf("\n%d connected clients asking at once, %d times:\n", clientCount, all.count());
            std::printf("  %-44s median %10s   worst %10s\n", "until every client has its reply",
                qPrintable(Samples::format(all.median())), qPrintable(Samples::format(all.max())));
            std::printf("  %-44s median %10s\n", "that time divided by the requests",
                qPrintable(Samples::format(all.median() / clientCount)));
        } else {
            std::fprintf(stderr, "a burst of %d clients failed (wrong reply or timeout)\n", clientCount);
        }
    }

    // The bridge's own work for one request without the WebSocket: the read and
    // the photo's encoding, on this thread while the bridge is idle.
    if (ok) {
        IdCardHelper helper;
        Samples direct;
        QObject::connect(&helper, &IdCardHelper::show_message, &helper, [](int, IDCardReadData &card) {
            tolvane::imageFileToBase64(
                QDir::currentPath() + QStringLiteral("/cardphoto/") + card.idCard + QStringLiteral(".jpg"));
        });
        for (int i = 0; i < directReads; ++i) {
            const Clock::time_point start = Clock::now();
            helper.readCardForClient(QStringLiteral("127.0.0.1"), 1);
            direct.add(microsecondsSince(start));
        }
        std::printf("\nFor reference, the card read and the photo's Base64 called directly, %d times:\n",
            direct.count());
        printFigures("readCardForClient + imageFileToBase64", direct);
    }

    // The photo's part of a reply: the stored JPEG sent as it is, against the
    // decode and encode that every reply took before, beside the floor of
    // reading the file alone.
    if (ok) {
        const QString photo
            = QDir::currentPath() + QStringLiteral("/cardphoto/") + builtInCardId + QStringLiteral(".jpg");
        Samples stored;
        Samples reencoded;
        Samples floor;
        for (int i = 0; i < photoRounds; ++i) {
            Clock::time_point start = Clock::now();
            const QString ours = tolvane::imageFileToBase64(photo);
            stored.add(microsecondsSince(start));
            start = Clock::now();
            const QString before = tolvane::imageToBase64(QImage(photo));
            reencoded.add(microsecondsSince(start));
            start = Clock::now();
            QFile file(photo);
            const bool read = file.open(QIODevice::ReadOnly) && !file.readAll().isEmpty();
            floor.add(microsecondsSince(start));
            ok = ok && read && !ours.isEmpty() && !before.isEmpty();
        }
        std::printf("\nThe card photo's Base64 (%lld bytes stored), %d times each, in turn:\n",
            QFileInfo(photo).size(), stored.count());
        printFigures("as stored (imageFileToBase64)", stored);
        printFigures("decoded and encoded again (before)", reencoded);
        printFigures("floor: reading the file", floor);
    }

    bridge.stop();
    return ok ? 0 : 1;
}
