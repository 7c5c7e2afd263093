#include "tests/testlib/ProgramCopy.h"
#include "tests/testlib/WsTestClient.h"

#include <QFileInfo>
#include <QTest>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

// Single instance, with the program itself: private copies of its folder, each
// with its own temp folder and so its own guard folder in it (no runtime folder
// of the session's).
class tst_SingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void secondStartEndsAtOnceAndFirstKeepsServing();
    void startAfterKillBecomesRunningInstance();

private:
    static QProcessEnvironment environment(const ProgramCopy &copy);
    static QProcess *start(ProgramCopy &copy);
    static int startAgain(const ProgramCopy &copy, const QStringList &arguments = {});
    static bool answersCardRequest();
};

QProcessEnvironment tst_SingleInstance::environment(const ProgramCopy &copy)
{
    QProcessEnvironment env = copy.environment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    return env;
}

QProcess *tst_SingleInstance::start(ProgramCopy &copy)
{
    return copy.start(QString(), {}, environment(copy));
}

int tst_SingleInstance::startAgain(const ProgramCopy &copy, const QStringList &arguments)
{
    QProcess second;
    second.setProcessEnvironment(environment(copy));
    second.setWorkingDirectory(copy.binDir());
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(copy.programPath(), arguments);
    if (!second.waitForFinished(20000)) {
        second.kill();
        second.waitForFinished();
        return -1;
    }
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

bool tst_SingleInstance::answersCardRequest()
{
    WsTestClient client;
    if (!client.open(10080))
        return false;
    client.send(QStringLiteral("ID_CARD_RED"));
    return client.waitForMessages(1, 10000) && client.messages.first().startsWith(QLatin1Char('{'));
}

void tst_SingleInstance::secondStartEndsAtOnceAndFirstKeepsServing()
{
    ProgramCopy copy;
    QVERIFY(copy.isValid());
    QProcess *first = start(copy);
    QVERIFY(copy.waitUntilServing());

    QCOMPARE(startAgain(copy), 0);
    QCOMPARE(startAgain(copy, {QStringLiteral("--some"), QStringLiteral("argument")}), 0);
    QCOMPARE(first->state(), QProcess::Running);
    QVERIFY(answersCardRequest());

    // The later starts built no window, bridge or server of their own.
    const QString log = copy.runLog();
    QCOMPARE(log.count(QStringLiteral("Another instance is running")), 2);
    QCOMPARE(
        log.count(QStringLiteral("WebSocketServer start success in: address: \"127.0.0.1\" port is : 10080")),
        1);
    QCOMPARE(copy.stop(), 0);
}

void tst_SingleInstance::startAfterKillBecomesRunningInstance()
{
    ProgramCopy copy;
    QVERIFY(copy.isValid());
    QProcess *crashed = start(copy);
    QVERIFY(copy.waitUntilServing());
    crashed->kill();
    QVERIFY(crashed->waitForFinished(5000));
#ifndef Q_OS_WIN
    // What a crash leaves behind: the socket file nobody listens on any more,
    // named after the program and its user, in a folder of that name.
    QVERIFY(QFileInfo::exists(copy.tmpDir() + QStringLiteral("/Tolvane-%1/Tolvane-%1").arg(getuid())));
#endif

    QProcess *next = start(copy);
    QVERIFY(copy.waitUntilServing());
    QVERIFY(answersCardRequest());
    // ... and it is the running instance that later starts find.
    QCOMPARE(startAgain(copy), 0);
    QCOMPARE(next->state(), QProcess::Running);
    QCOMPARE(copy.stop(), 0);
}

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
