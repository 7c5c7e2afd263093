// What a clerk's session pays for the tray agent, in one run, taking turns:
//   floor    - a bare Qt Widgets program with a WebSocket server on 10080;
//   Tolvane  - the program from a private copy of the build's bin folder.
// For each start: milliseconds from exec until 127.0.0.1:10080 accepts, and
// the resident memory then and after a card's round trip; for the program,
// also once a page's face request has loaded the face page (the camera is
// missing here, so that is where it stops). Qt's offscreen platform, so that
// no display server takes part. Linux only (/proc).
#include "bench/bridge/RoundTripClient.h"
#include "bench/bridge/Samples.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkRequest>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int runs = 15;
constexpr quint16 port = 10080;
const QString cardRequest = QStringLiteral("ID_CARD_RED");

struct Start
{
    double serveMs = 0;
    double rssAtServeMb = 0;
    double rssAfterCardMb = 0;
    double rssWithFacePageMb = 0;
};

double residentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

bool portAccepts()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(100);
}

// Starts `program` and waits until the port accepts; false if it never does.
bool startAndTime(QProcess &process, const QString &program, const QStringList &arguments, Start *start)
{
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return false;
    while (!portAccepts()) {
        if (process.state() != QProcess::Running || clock.elapsed() > 20000)
            return false;
    }
    start->serveMs = clock.nsecsElapsed() / 1e6;
    start->rssAtServeMb = residentMb(process.processId());
    return true;
}

bool cardRoundTrip(qint64 pid, Start *start, bool expectCard)
{
    RoundTripClient client;
    Samples ignored;
    if (!client.open(port) || !client.run(cardRequest, 1, -1, &ignored))
        return false;
    start->rssAfterCardMb = residentMb(pid);
    return !expectCard || client.lastReply().contains(QStringLiteral("\"type\":1"));
}

// A version 2 page's face request: answered with a notice once the face page
// has tried the camera.
bool facePage(qint64 pid, Start *start)
{
    QWebSocket socket;
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    request.setRawHeader("Sec-WebSocket-Protocol", "tolvane.v2");
    QEventLoop loop;
    bool answered = false;
    QObject::connect(&socket, &QWebSocket::connected, &loop,
        [&socket] { socket.sendTextMessage(QStringLiteral("ID_FACE_RED")); });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &loop, [&](const QString &) {
        answered = true;
        loop.quit();
    });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    socket.open(request);
    loop.exec();
    start->rssWithFacePageMb = residentMb(pid);
    return answered;
}

void stop(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool copyProgram(const QString &into)
{
    const QDir from(QStringLiteral(BENCH_PROGRAM_FOLDER));
    for (const QString &name : from.entryList(QDir::Files)) {
        if (name != QLatin1String("Setup.ini")
            && !QFile::copy(from.filePath(name), into + QLatin1Char('/') + name))
            return false;
    }
    QFile setup(into + QStringLiteral("/Setup.ini"));
    return setup.open(QIODevice::WriteOnly) && setup.write("[base]\nextraPort=0\n") > 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void printRow(
    const char *what, const std::vector<double> &ours, const std::vector<double> &floor, const char *unit)
{
    const double a = median(ours);
    const double b = median(floor);
    std::printf(
        "  %-36s %9.1f %-2s   floor %9.1f %-2s   %5.1fx\n", what, a, unit, b, unit, b > 0 ? a / b : 0.0);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
#ifndef Q_OS_LINUX
    std::fprintf(stderr, "bench_startup reads /proc: Linux only\n");
    return 0;
#endif
    if (portAccepts()) {
        std::fprintf(stderr, "port %u is in use: stop what serves it first\n", unsigned(port));
        return 1;
    }
    QTemporaryDir dir;
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    if (!dir.isValid() || !QDir().mkpath(bin) || !QDir().mkpath(tmp) || !copyProgram(bin)) {
        std::fprintf(stderr, "cannot copy the program into %s\n", qPrintable(dir.path()));
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp);
    QFile::setPermissions(tmp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    std::vector<double> serve[2], rssServe[2], rssCard[2], rssFace;
    for (int i = 0; i < runs; ++i) {
        for (int which = 0; which < 2; ++which) {
            QProcess process;
            process.setProcessEnvironment(env);
            process.setWorkingDirectory(bin);
            // The camera's complaints (there is none here) are not figures.
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
            Start start;
            const bool program = which == 1;
            bool ok = program ? startAndTime(process, bin + QStringLiteral("/Tolvane"), {}, &start)
                              : startAndTime(process, QStringLiteral(BENCH_BARE_SERVER), {}, &start);
            // The bare server answers no request: its card round trip is its floor.
            ok = ok && (!program || cardRoundTrip(process.processId(), &start, true));
            if (!program)
                start.rssAfterCardMb = residentMb(process.processId());
            ok = ok && (!program || facePage(process.processId(), &start));
            stop(process);
            if (!ok) {
                std::fprintf(stderr, "run %d of %s failed\n", i + 1, program ? "Tolvane" : "the floor");
                return 1;
            }
            serve[which].push_back(start.serveMs);
            rssServe[which].push_back(start.rssAtServeMb);
            rssCard[which].push_back(start.rssAfterCardMb);
            if (program)
                rssFace.push_back(start.rssWithFacePageMb);
        }
    }

    std::printf(
        "Medians of %d starts each, taking turns (offscreen, Release figures vary by build type):\n", runs);
    printRow("exec until 10080 accepts", serve[1], serve[0], "ms");
    printRow("resident memory then", rssServe[1], rssServe[0], "MB");
    printRow("after a card's round trip", rssCard[1], rssCard[0], "MB");
    printRow("once the face page is loaded", rssFace, rssCard[0], "MB");
    return 0;
}
