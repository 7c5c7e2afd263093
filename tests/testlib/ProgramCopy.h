#ifndef TOLVANE_TEST_PROGRAMCOPY_H
#define TOLVANE_TEST_PROGRAMCOPY_H

#include <QProcess>
#include <QProcessEnvironment>
#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A private copy of the build's bin/ folder in a temporary folder, so that a
// test's program has its own Setup.ini, run log and single-instance socket
// (TMPDIR points into the copy), and never meets a developer's `make run`.
// Tests that start it take the CTest RESOURCE_LOCK "port10080".
//
// In sanitizer builds the programs started with environment() write their
// sanitizer reports into the copy's folder; once a program has ended (stop(),
// and the copy's end for programs a test started itself), a report fails the
// running test function, or ends a test run that has none with exit code 1.
class ProgramCopy
{
public:
    ProgramCopy();
    ~ProgramCopy();

    bool isValid() const { return valid; }
    QString root() const { return dir.path(); }
    QString binDir() const { return dir.path() + QStringLiteral("/bin"); }
    QString tmpDir() const { return dir.path() + QStringLiteral("/tmp"); }
    QString programPath() const;

    // Removes a file of the copied bin folder (a library, for example).
    bool removeFromBin(const QString &fileName);

    // TMPDIR, offscreen platform (Windows' own on Windows) and nothing of the
    // developer's own session.
    QProcessEnvironment environment() const;

    // Starts the copied program; workDir defaults to the copy's bin folder.
    QProcess *start(const QString &workDir = QString(), const QStringList &arguments = QStringList(),
        const QProcessEnvironment &env = QProcessEnvironment());
    QProcess *process() const { return proc.data(); }
    // How later starts treat the program's output; ForwardedChannels unless set
    // (SeparateChannels lets a test read what the program says).
    void setChannelMode(QProcess::ProcessChannelMode mode) { channelMode = mode; }
    // A command that later starts run the program through, with the program and
    // its arguments after it (setpriv, to start it as another user); one that
    // ends in the program itself (exec), so that stop() reaches the program.
    void setLauncher(const QStringList &command) { launcher = command; }

    // True once something accepts TCP connections on 127.0.0.1:port.
    static bool waitForPort(quint16 port, int timeoutMs = 10000);

    // True once the program started last has logged that it listens on 10080
    // and the port accepts connections: a port alone may belong to another
    // program on this machine.
    bool waitUntilServing(int timeoutMs = 15000);

    // The copy's run log ("bin/log/RunLog.log"), empty when there is none.
    QString runLog() const;

    // Ends the program (requestEnd(), then kill) and returns its exit code.
    int stop(int timeoutMs = 5000);

    // Where the sanitizers write "report.<pid>".
    QString sanitizerDir() const { return dir.path() + QStringLiteral("/sanitizer"); }
    // The reports not yet told, each after its file name; empty when none.
    QString takeSanitizerReports();

private:
    void failOnSanitizerReports();

    QTemporaryDir dir;
    bool valid = false;
    QScopedPointer<QProcess> proc;
    int logSizeAtStart = 0;
    QProcess::ProcessChannelMode channelMode = QProcess::ForwardedChannels;
    QStringList toldReports;
    QStringList launcher;
};

#endif
