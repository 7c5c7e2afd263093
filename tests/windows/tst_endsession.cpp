#include "tests/testlib/ProgramCopy.h"
#include "tests/testlib/WsTestClient.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <windows.h>

// The end of a logon session or a shutdown, as Windows tells it to the windows
// of the program: every top-level window is asked (WM_QUERYENDSESSION), then
// told (WM_ENDSESSION); once that has been answered Windows may end the
// process at any moment, so the card reader and the pages must have been
// closed by then. The program runs on Qt's Windows platform here, with windows
// of its own.
class tst_EndSession : public QObject
{
    Q_OBJECT

private slots:
    void endsBeforeAnsweringTheEndOfTheSession_data();
    void endsBeforeAnsweringTheEndOfTheSession();
};

namespace {

BOOL CALLBACK collectWindow(HWND window, LPARAM windows)
{
    auto *found = reinterpret_cast<QVector<QPair<HWND, DWORD>> *>(windows);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    found->append({window, process});
    return TRUE;
}

QVector<HWND> topLevelWindowsOf(qint64 processId)
{
    QVector<QPair<HWND, DWORD>> all;
    EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&all));
    QVector<HWND> own;
    for (const auto &window : all) {
        if (window.second == DWORD(processId))
            own.append(window.first);
    }
    return own;
}

QList<QByteArray> readerCalls(const QString &trace)
{
    QFile file(trace);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().split('\n') : QList<QByteArray>();
}

} // namespace

void tst_EndSession::endsBeforeAnsweringTheEndOfTheSession_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("said");
    QTest::newRow("logoff") << int(ENDSESSION_LOGOFF) << "logoff";
    QTest::newRow("shutdown") << 0 << "shutdown";
}

void tst_EndSession::endsBeforeAnsweringTheEndOfTheSession()
{
    QFETCH(int, reason);
    QFETCH(QString, said);

    ProgramCopy copy;
    QVERIFY(copy.isValid());
    const QString trace = copy.root() + QStringLiteral("/trace.txt");
    const QString simulation = copy.root() + QStringLiteral("/reader.json");
    QFile file(simulation);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject {{QStringLiteral("trace"), trace}}).toJson());
    file.close();
    QProcessEnvironment env = copy.environment();
    env.insert(QStringLiteral("SDTAPI_SIM"), simulation);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess *program = copy.start(QString(), {}, env);
    QVERIFY(copy.waitUntilServing(60000));

    WsTestClient client;
    QVERIFY(client.open(10080));
    client.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(client.waitForMessages(1, 20000));

    QVector<HWND> windows;
    QTRY_VERIFY_WITH_TIMEOUT(!(windows = topLevelWindowsOf(program->processId())).isEmpty(), 20000);
    for (HWND window : windows) {
        DWORD_PTR answer = 0;
        QVERIFY(SendMessageTimeoutW(
            window, WM_QUERYENDSESSION, 0, LPARAM(reason), SMTO_ABORTIFHUNG, 20000, &answer));
        QVERIFY2(answer != 0, "a window of the program refused the end of the session");
    }
    QVERIFY(!copy.runLog().contains(QStringLiteral("The session ends")));
    for (HWND window : windows) {
        DWORD_PTR answer = 0;
        // A window already gone with the program's end answers nothing.
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, LPARAM(reason), SMTO_ABORTIFHUNG, 20000, &answer);
    }

    // All of this was done before the answer: Windows may end the process now.
    const QList<QByteArray> calls = readerCalls(trace);
    QVERIFY2(!calls.isEmpty() && calls.last() == "CloseComm", calls.join(' ').constData());
    const QString log = copy.runLog();
    QVERIFY2(log.contains(QStringLiteral("The session ends (%1)").arg(said)), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("Every part has stopped before the end of the session")),
        qPrintable(log));
    QVERIFY(client.waitForDisconnected(10000));
    QCOMPARE(client.webSocket().closeCode(), QWebSocketProtocol::CloseCodeNormal);

    // Left alone it ends by itself, as it does from its exit action.
    QTRY_COMPARE_WITH_TIMEOUT(program->state(), QProcess::NotRunning, 20000);
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_EndSession)
#include "tst_endsession.moc"
