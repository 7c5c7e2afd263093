#include "tests/testlib/ProgramCopy.h"
#include "tests/testlib/WsTestClient.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#endif

// The program as a process ended by the signals a session logout or Ctrl+C
// sends: it ends like its exit action, with 0, its clients closed with 1000 and
// the card reader closed.
class tst_ExitSignal : public QObject
{
    Q_OBJECT

private slots:
    void endsCleanly_data();
    void endsCleanly();
    void readerBusyAtTheEnd_data();
    void readerBusyAtTheEnd();

private:
    static QString writeSimulation(const ProgramCopy &copy, const QJsonObject &simulation);
};

QString tst_ExitSignal::writeSimulation(const ProgramCopy &copy, const QJsonObject &simulation)
{
    const QString path = copy.root() + QStringLiteral("/reader.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(QJsonDocument(simulation).toJson());
    return path;
}

void tst_ExitSignal::endsCleanly_data()
{
    QTest::addColumn<int>("signalNumber");
#ifdef Q_OS_UNIX
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
#endif
}

void tst_ExitSignal::endsCleanly()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX signals only");
#else
    QFETCH(int, signalNumber);

    ProgramCopy copy;
    QVERIFY(copy.isValid());
    const QString trace = copy.root() + QStringLiteral("/trace.txt");
    const QString simulation = writeSimulation(copy, QJsonObject {{QStringLiteral("trace"), trace}});
    QVERIFY(!simulation.isEmpty());
    QProcessEnvironment env = copy.environment();
    env.insert(QStringLiteral("SDTAPI_SIM"), simulation);
    QProcess *program = copy.start(QString(), {}, env);
    QVERIFY(copy.waitUntilServing());

    WsTestClient client;
    QVERIFY(client.open(10080));
    client.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(client.waitForMessages(1, 10000));

    QCOMPARE(::kill(pid_t(program->processId()), signalNumber), 0);
    QVERIFY(client.waitForDisconnected(10000));
    QCOMPARE(client.webSocket().closeCode(), QWebSocketProtocol::CloseCodeNormal);
    // The client's wait ran the event loop, which may have seen the end already.
    QTRY_COMPARE_WITH_TIMEOUT(program->state(), QProcess::NotRunning, 10000);
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);

    QFile calls(trace);
    QVERIFY(calls.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = calls.readAll().trimmed().split('\n');
    QCOMPARE(lines.last(), QByteArray("CloseComm"));
    QVERIFY(copy.runLog().contains(QStringLiteral("Exit requested by a signal")));
#endif
}

void tst_ExitSignal::readerBusyAtTheEnd_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("readerClosed");
    // Each of the stand-in's calls takes delayMs: a read is three calls, the close one.
    QTest::newRow("read ends within the exit deadline") << 400 << true;
    QTest::newRow("read outlasts the exit deadline") << 30000 << false;
}

// A card read in progress does not hold the pages: they are closed at once.
// The reader is closed when the read ends within the program's exit deadline;
// otherwise the program ends without and says so.
void tst_ExitSignal::readerBusyAtTheEnd()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX signals only");
#else
    QFETCH(int, delayMs);
    QFETCH(bool, readerClosed);

    ProgramCopy copy;
    QVERIFY(copy.isValid());
    const QString trace = copy.root() + QStringLiteral("/trace.txt");
    const QString simulation = writeSimulation(
        copy, QJsonObject {{QStringLiteral("delayMs"), delayMs}, {QStringLiteral("trace"), trace}});
    QVERIFY(!simulation.isEmpty());
    QProcessEnvironment env = copy.environment();
    env.insert(QStringLiteral("SDTAPI_SIM"), simulation);
    QProcess *program = copy.start(QString(), {}, env);
    QVERIFY(copy.waitUntilServing());

    WsTestClient client;
    QVERIFY(client.open(10080));
    client.send(QStringLiteral("ID_CARD_RED"));
    // The stand-in notes the call before it makes the caller wait.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(trace), 10000);
    const auto calls = [&trace] {
        QFile file(trace);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().split('\n') : QList<QByteArray>();
    };

    QCOMPARE(::kill(pid_t(program->processId()), SIGTERM), 0);
    QVERIFY(client.waitForDisconnected(10000));
    QCOMPARE(client.webSocket().closeCode(), QWebSocketProtocol::CloseCodeNormal);
    // Closed while the read was still going on.
    QVERIFY(!calls().contains("CloseComm"));
    QVERIFY(client.messages.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(program->state(), QProcess::NotRunning, 15000);
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    const QString log = copy.runLog();
    if (readerClosed) {
        QCOMPARE(calls().last(), QByteArray("CloseComm"));
        QVERIFY(!log.contains(QStringLiteral("did not end")));
    } else {
        QVERIFY(!calls().contains("CloseComm"));
        QVERIFY(log.contains(
            QStringLiteral("The card read in progress did not end within 3000 ms of the exit request; "
                           "the card reader stays open")));
        QVERIFY(!log.contains(QStringLiteral("The bridge thread did not end")));
    }
#endif
}

QTEST_GUILESS_MAIN(tst_ExitSignal)
#include "tst_exitsignal.moc"
