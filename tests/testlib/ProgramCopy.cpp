/*
 * Gives each test a disposable copy of the built program: the constructor copies bin/'s files into
 * a temporary folder, environment() points the program's temporary and sanitizer files into that
 * copy, and start() launches it there. waitUntilServing combines the run log written since the
 * last start with a TCP probe of port 10080. stop(), the destructor and takeSanitizerReports share
 * the list of report files already told, so each report fails a test only once.
 */
#include "tests/testlib/ProgramCopy.h"

#include "tests/testlib/EndRequest.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace {

// `options` ("a=1:b=2") with `option` added; a later option wins over an earlier one.
QString withOption(const QString &options, const QString &option)
{
    return options.isEmpty() ? option : options + QLatin1Char(':') + option;
}

} // namespace

ProgramCopy::ProgramCopy()
{
    if (!dir.isValid())
        return;
    QDir().mkpath(binDir());
    QDir().mkpath(tmpDir());
    QDir().mkpath(sanitizerDir());
    // Only the files of bin/: a developer's run leaves log/ and photo folders there.
    const QDir source(QStringLiteral(TOLVANE_BIN_DIR));
    // valid stays false when the temporary folder could not be made; otherwise it ends false if
    // any file failed to copy, while the remaining files are still copied.
    valid = true;
    for (const QFileInfo &info : source.entryInfoList(QDir::Files)) {
        const QString target = binDir() + QLatin1Char('/') + info.fileName();
        if (!QFile::copy(info.absoluteFilePath(), target)) {
            valid = false;
            continue;
        }
        // Copies the mode bits too, so the program keeps its executable bit.
        QFile::setPermissions(target, info.permissions());
    }
}

// Runs before the QTemporaryDir member is destroyed, so reports in its sanitizer folder can still
// be read.
ProgramCopy::~ProgramCopy()
{
    stop();
    failOnSanitizerReports();
}

QString ProgramCopy::programPath() const
{
#ifdef Q_OS_WIN
    return binDir() + QStringLiteral("/Tolvane.exe");
#else
    return binDir() + QStringLiteral("/Tolvane");
#endif
}

bool ProgramCopy::removeFromBin(const QString &fileName)
{
    return QFile::remove(binDir() + QLatin1Char('/') + fileName);
}

QProcessEnvironment ProgramCopy::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmpDir());
    // The single-instance guard then lives in the copy's own temporary folder,
    // apart from a copy the developer runs (make run) in the session's.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
#ifdef Q_OS_WIN
    // Windows' own platform: a program without windows could not be told that
    // the session ends (stop()). Wine draws them on the tests' X server.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
#else
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
#endif
    env.remove(QStringLiteral("SDTAPI_SIM"));
    // A report on standard error would pass unnoticed; in a file of the copy's it is checked.
    const QString logPath = QStringLiteral("log_path=") + sanitizerDir() + QStringLiteral("/report");
    for (const QString &name :
        {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS"), QStringLiteral("LSAN_OPTIONS")})
        env.insert(name, withOption(env.value(name), logPath));
    return env;
}

QProcess *ProgramCopy::start(
    const QString &workDir, const QStringList &arguments, const QProcessEnvironment &env)
{
    stop();
    // Remembers how long the run log already is, so waitUntilServing looks only at text this start
    // produces.
    logSizeAtStart = runLog().size();
    proc.reset(new QProcess);
    // An empty environment means environment(); a caller passing its own gets no sanitizer log
    // path unless it built it from environment().
    proc->setProcessEnvironment(env.isEmpty() ? environment() : env);
    proc->setWorkingDirectory(workDir.isEmpty() ? binDir() : workDir);
    proc->setProcessChannelMode(channelMode);
    if (launcher.isEmpty())
        proc->start(programPath(), arguments);
    else
        proc->start(launcher.first(), launcher.mid(1) + QStringList {programPath()} + arguments);
    proc->waitForStarted(5000);
    return proc.data();
}

bool ProgramCopy::waitForPort(quint16 port, int timeoutMs)
{
    // qWaitFor keeps processing events and retries; each probe waits at most 500 ms for its
    // connection.
    return QTest::qWaitFor(
        [port] {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), port);
            return probe.waitForConnected(500);
        },
        timeoutMs);
}

bool ProgramCopy::waitUntilServing(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    const auto ended = [this] { return !proc || proc->state() != QProcess::Running; };
    const auto serving = [this] {
        const QString log = runLog().mid(logSizeAtStart);
        return log.contains(QStringLiteral("WebSocketServer start success"))
            && log.contains(QStringLiteral("port is : 10080"));
    };
    // Stops as soon as the program exits; ended() is asked again because the last poll may have
    // seen the log lines and the exit together.
    if (!QTest::qWaitFor([&] { return ended() || serving(); }, timeoutMs) || ended())
        return false;
    // The port check gets what is left of the deadline but at least a second: log lines seen at
    // 14.5 s of 15 s still leave 1000 ms.
    return waitForPort(10080, int(qMax<qint64>(deadline.remainingTime(), 1000)));
}

QString ProgramCopy::runLog() const
{
    QFile file(binDir() + QStringLiteral("/log/RunLog.log"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(file.readAll());
}

int ProgramCopy::stop(int timeoutMs)
{
    // Nothing running: reports are still checked, and the last exit code is returned, or -1 when
    // no program was ever started.
    if (!proc || proc->state() == QProcess::NotRunning) {
        failOnSanitizerReports();
        return proc ? proc->exitCode() : -1;
    }
    requestEnd(*proc);
    int code = -1;
    // Past the timeout the program is killed and the result stays -1, as it does after a crash.
    if (!proc->waitForFinished(timeoutMs)) {
        proc->kill();
        proc->waitForFinished(timeoutMs);
    } else if (proc->exitStatus() == QProcess::NormalExit) {
        code = proc->exitCode();
    }
    failOnSanitizerReports();
    return code;
}

QString ProgramCopy::takeSanitizerReports()
{
    QString reports;
    const QDir folder(sanitizerDir());
    // Files are taken in name order and remembered by name, so a report told by stop() is not told
    // again by the destructor.
    for (const QFileInfo &info : folder.entryInfoList(QDir::Files, QDir::Name)) {
        if (toldReports.contains(info.fileName()))
            continue;
        toldReports.append(info.fileName());
        QFile file(info.absoluteFilePath());
        file.open(QIODevice::ReadOnly);
        reports += QStringLiteral("==== %1\n").arg(info.fileName()) + QString::fromLocal8Bit(file.readAll());
    }
    return reports;
}

void ProgramCopy::failOnSanitizerReports()
{
    const QString reports = takeSanitizerReports();
    if (reports.isEmpty())
        return;
    std::fprintf(stderr, "The program wrote a sanitizer report:\n%s\n", qPrintable(reports));
    // Inside a test function the failure is recorded against that function and the caller carries
    // on.
    if (QTest::currentTestFunction()) {
        QTest::qFail("the program wrote no sanitizer report", __FILE__, __LINE__);
        return;
    }
    // Past the test functions nothing else would mark the run as failed.
    std::fflush(stderr);
    // std::_Exit runs no destructors and flushes no stdio streams, which is why standard error was
    // flushed just before.
    std::_Exit(1);
}
