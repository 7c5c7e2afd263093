// What a clerk's session pays for the tray agent, in one run, taking turns:
//   floor    - a bare Qt Widgets program with a WebSocket server on 10080;
//   Tolvane  - the program from a private copy of the build's bin folder.
// For each start: milliseconds from exec until 127.0.0.1:10080 accepts, and
// the resident memory then and after a card's round trip; for the program,
// also once a page's face request has loaded the face page (the camera is
// missing here, so that is where it stops). In the first starts the program
// also starts twice more with the demo clip as its camera, its preview
// running: with localCheck=0, and with localCheck=1 once the run log says the
// local face check's landmark model was loaded (on the check's thread, as the
// preview first starts). Qt's offscreen platform, so that no display server
// takes part. Linux only (/proc).
#include "bench/bridge/RoundTripClient.h"
#include "bench/bridge/Samples.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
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
constexpr int cameraRuns = 5; // of the runs, those with the camera starts as well
constexpr int previewSettleMs = 1500; // the preview's buffers, after its start
const QByteArray modelLoaded = "Local face check: the landmark models were loaded";
constexpr quint16 port = 10080;
const QString cardRequest = QStringLiteral("ID_CARD_RED");

struct Start
{
    double serveMs = 0;
    double rssAtServeMb = 0;
    double rssAfterCardMb = 0;
    double rssWithFacePageMb = 0;
    bool modelLoaded = false; // by the time the face page's figure was taken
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

// The run log's length now, and whether `text` was logged after `from`.
qint64 logLength(const QString &log)
{
    return QFileInfo(log).size();
}

bool logged(const QString &log, qint64 from, const QByteArray &text)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(std::min(from, file.size())))
        return false;
    return file.readAll().contains(text);
}

// A version 2 page's face request with the demo clip as the camera: the
// figure once the preview has run a while, and with the local check once its
// landmark model was loaded.
bool facePageWithCamera(qint64 pid, const QString &log, qint64 logFrom, bool localCheck, double *rssMb)
{
    QWebSocket socket;
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    request.setRawHeader("Sec-WebSocket-Protocol", "tolvane.v2");
    QObject::connect(&socket, &QWebSocket::connected, &socket,
        [&socket] { socket.sendTextMessage(QStringLiteral("ID_FACE_RED")); });
    socket.open(request);
    QElapsedTimer waited;
    waited.start();
    bool loaded = !localCheck;
    while (!loaded && waited.elapsed() < 20000) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        loaded = logged(log, logFrom, modelLoaded);
    }
    QEventLoop loop;
    QTimer::singleShot(previewSettleMs, &loop, &QEventLoop::quit);
    loop.exec();
    *rssMb = residentMb(pid);
    return loaded && socket.state() == QAbstractSocket::ConnectedState;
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
    return true;
}

// The settings of a start: no camera, or the clip with the local check on or off.
bool writeSetup(const QString &folder, const QString &clip = QString(), bool localCheck = false)
{
    QByteArray text = "[base]\nextraPort=0\n";
    if (!clip.isEmpty())
        text += "videoSource=" + QFile::encodeName(clip) + "\nlocalCheck=" + (localCheck ? "1" : "0") + "\n";
    QFile setup(folder + QStringLiteral("/Setup.ini"));
    return setup.open(QIODevice::WriteOnly | QIODevice::Truncate) && setup.write(text) == text.size();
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

// A program started from `bin`; what it prints (the camera's complaints) is no figure.
void prepare(QProcess &process, const QProcessEnvironment &env, const QString &bin)
{
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(bin);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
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
    // The demo clip, beside the build's program folder.
    const QString clip = dir.filePath(QStringLiteral("facedemo.avi"));
    if (!dir.isValid() || !QDir().mkpath(bin) || !QDir().mkpath(tmp) || !copyProgram(bin)
        || !QFile::copy(
            QDir(QStringLiteral(BENCH_PROGRAM_FOLDER)).filePath(QStringLiteral("../demo/facedemo.avi")),
            clip)) {
        std::fprintf(stderr, "cannot copy the program and the demo clip into %s\n", qPrintable(dir.path()));
        return 1;
    }
    const QString runLog = bin + QStringLiteral("/log/RunLog.log");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp);
    QFile::setPermissions(tmp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    std::vector<double> serve[2], rssServe[2], rssCard[2], rssFace, rssCamera[2];
    int modelBeforeFigure = 0;
    for (int i = 0; i < runs; ++i) {
        for (int which = 0; which < 2; ++which) {
            if (!writeSetup(bin)) {
                std::fprintf(stderr, "cannot write the settings\n");
                return 1;
            }
            const qint64 logFrom = logLength(runLog);
            QProcess process;
            prepare(process, env, bin);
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
            if (program) {
                rssFace.push_back(start.rssWithFacePageMb);
                modelBeforeFigure += logged(runLog, logFrom, modelLoaded) ? 1 : 0;
            }
        }
        for (int localCheck = 0; i < cameraRuns && localCheck < 2; ++localCheck) {
            if (!writeSetup(bin, clip, localCheck == 1)) {
                std::fprintf(stderr, "cannot write the settings\n");
                return 1;
            }
            const qint64 logFrom = logLength(runLog);
            QProcess process;
            prepare(process, env, bin);
            Start start;
            double rssMb = 0;
            const bool ok = startAndTime(process, bin + QStringLiteral("/Tolvane"), {}, &start)
                && facePageWithCamera(process.processId(), runLog, logFrom, localCheck == 1, &rssMb);
            stop(process);
            if (!ok) {
                std::fprintf(stderr, "run %d of Tolvane with the camera, localCheck=%d, failed%s\n", i + 1,
                    localCheck, localCheck ? " (or the landmark model was not loaded)" : "");
                return 1;
            }
            rssCamera[localCheck].push_back(rssMb);
        }
    }

    std::printf(
        "Medians of %d starts each, taking turns (offscreen, Release figures vary by build type):\n", runs);
    printRow("exec until 10080 accepts", serve[1], serve[0], "ms");
    printRow("resident memory then", rssServe[1], rssServe[0], "MB");
    printRow("after a card's round trip", rssCard[1], rssCard[0], "MB");
    printRow("once the face page is loaded", rssFace, rssCard[0], "MB");
    std::printf("    (the landmark model was loaded by then in %d of %d starts)\n", modelBeforeFigure, runs);
    std::printf(
        "Medians of %d starts each, with the demo clip as the camera, the preview running:\n", cameraRuns);
    printRow("face page, localCheck=0", rssCamera[0], rssCard[0], "MB");
    printRow("face page, landmark model loaded", rssCamera[1], rssCamera[0], "MB");
    std::printf("    (its floor: the same with localCheck=0; the model and the check add %.1f MB)\n",
        median(rssCamera[1]) - median(rssCamera[0]));
    return 0;
}
