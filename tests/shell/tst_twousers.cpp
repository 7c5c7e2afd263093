#include "ProgramCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

// Two users of one machine, each with a copy of the program, sharing one
// temporary folder as two sessions do. Each has a single-instance guard of their
// own, and the second user's copy, finding the ports held by the first one's,
// says so and keeps running. Runs as root, which starts the second user's copy
// under another user id with setpriv.
class tst_TwoUsers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachUserHasAGuardAndTheSecondReportsThePorts();
};

namespace {

// "nobody" on Debian; no account is needed for a user id of its own.
constexpr int secondUser = 65534;

QStringList asSecondUser()
{
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(secondUser),
        QStringLiteral("--regid=%1").arg(secondUser), QStringLiteral("--clear-groups"), QStringLiteral("--")};
}

bool writeSettings(const ProgramCopy &copy)
{
    QFile settings(copy.binDir() + QStringLiteral("/Setup.ini"));
    return settings.open(QIODevice::WriteOnly)
        && settings.write("[base]\nfileUrl=http://127.0.0.1:1/none.json\n") > 0;
}

} // namespace

void tst_TwoUsers::initTestCase()
{
#ifndef Q_OS_UNIX
    QSKIP("a second user id is set up with setpriv, on Unix only");
#else
    if (geteuid() != 0)
        QSKIP("runs as root only: it starts a copy of the program as a second user");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is not installed (package util-linux)");
#endif
}

void tst_TwoUsers::eachUserHasAGuardAndTheSecondReportsThePorts()
{
#ifdef Q_OS_UNIX
    // The shared temporary folder, world-writable with the sticky bit as /tmp is.
    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);

    ProgramCopy first;
    QVERIFY(first.isValid());
    QVERIFY(writeSettings(first));
    QProcessEnvironment firstEnv = first.environment();
    firstEnv.insert(QStringLiteral("TMPDIR"), shared.path());
    first.start(QString(), {}, firstEnv);
    QVERIFY(first.waitUntilServing());

    ProgramCopy second;
    QVERIFY(second.isValid());
    QVERIFY(writeSettings(second));
    // The second user's own folder, as an installed copy in their home would be.
    QCOMPARE(QProcess::execute(QStringLiteral("chown"),
                 {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(secondUser), second.root()}),
        0);
    QProcessEnvironment secondEnv = second.environment();
    secondEnv.insert(QStringLiteral("TMPDIR"), shared.path());
    secondEnv.insert(QStringLiteral("HOME"), second.root());
    secondEnv.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    second.setLauncher(asSecondUser());
    second.setChannelMode(QProcess::SeparateChannels);
    QProcess *secondProgram = second.start(QString(), {}, secondEnv);

    // The first user's copy does not end the second one's start: it runs, and
    // names both ports it cannot serve.
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT(
        (errors += secondProgram->readAllStandardError(),
            errors.contains("Port 10080 cannot be served") && errors.contains("Port 10081 cannot be served")),
        20000);
    QCOMPARE(secondProgram->state(), QProcess::Running);
    QVERIFY2(
        second.runLog().contains(QStringLiteral("Port 10080 cannot be served")), qPrintable(second.runLog()));

    // Each user's guard, side by side.
    QVERIFY(QFileInfo::exists(shared.path() + QStringLiteral("/Tolvane-0")));
    QVERIFY(QFileInfo::exists(shared.path() + QStringLiteral("/Tolvane-%1").arg(secondUser)));

    // The second user's guard works for that user: a further start ends at once.
    QProcess again;
    again.setProcessEnvironment(secondEnv);
    again.setWorkingDirectory(second.binDir());
    again.setProcessChannelMode(QProcess::ForwardedChannels);
    const QStringList launcher = asSecondUser();
    again.start(launcher.first(), launcher.mid(1) + QStringList {second.programPath()});
    QVERIFY(again.waitForFinished(20000));
    QCOMPARE(again.exitStatus(), QProcess::NormalExit);
    QCOMPARE(again.exitCode(), 0);

    // Both copies still run; the first one never lost its ports.
    QCOMPARE(secondProgram->state(), QProcess::Running);
    QVERIFY(ProgramCopy::waitForPort(10080));
    QVERIFY(!first.runLog().contains(QStringLiteral("cannot be served")));
    QCOMPARE(second.stop(20000), 0);
    QCOMPARE(first.stop(20000), 0);
#endif
}

QTEST_GUILESS_MAIN(tst_TwoUsers)
#include "tst_twousers.moc"
