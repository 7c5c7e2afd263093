#include "bridge/WebSocketServerThread.h"
#include "config/Settings.h"
#include "shell/base/SharedRecords.h"
#include "tests/bridge/BridgeThread.h"
#include "tests/testlib/FreePort.h"
#include "tests/testlib/LogCapture.h"
#include "tests/testlib/RawWsClient.h"
#include "tests/testlib/WsTestClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

enum class Flood
{
    NullOrigin, // connections of pages with the origin null
    RefusedSite, // connections of a site the clerk refused
    ConnectAndClose, // connections that end without a close frame
    RefusedFaceRequests, // face requests of another site while one is open
};
Q_DECLARE_METATYPE(Flood)

// Any web page can open connections and send requests by the thousand; none
// of that may wash the run log's history away. Each flood adds at most
// maxLinesPerFlood lines, and what was held back is counted in a line of its
// own within a second, or at the end, so that every event is accounted for.
class tst_LogFlood : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void floodAddsFewLinesAndCountsTheRest_data();
    void floodAddsFewLinesAndCountsTheRest();
    void heldBackCountIsWrittenWhenTheBridgeEnds();

private:
    void startBridge();
    void stopBridge();

    BridgeThread bridge;
    WebSocketServerThread *worker = nullptr;
    quint16 port = 0;
};

namespace {

constexpr int maxLinesPerFlood = 20;
const QString refusedSite = QStringLiteral("https://refused.example");
const QString platform = QStringLiteral("https://platform.example.gov.cn");
const QString otherSite = QStringLiteral("https://other.example.gov.cn");

// How many events the lines with `text` stand for: the lines themselves and
// the counts held back for `key`.
int accountedFor(const QStringList &lines, const QString &text, const QString &key)
{
    const QRegularExpression held(
        QStringLiteral("(\\d+) more such lines from %1 held back").arg(QRegularExpression::escape(key)));
    int events = 0;
    for (const QString &line : lines) {
        if (line.contains(text))
            ++events;
        const QRegularExpressionMatch match = held.match(line);
        if (match.hasMatch())
            events += match.captured(1).toInt();
    }
    return events;
}

// Opens `count` WebSockets of `origin`, fifty at a time, as a page opening
// connections in a loop does. A page that is to be refused is refused as its
// handshake completes; it then closes as browsers do and waits for the end.
// Any other is dropped without a close frame. Whether every handshake was
// answered.
bool connectMany(int count, quint16 port, const QString &origin, bool refused)
{
    constexpr int batchSize = 50;
    for (int first = 0; first < count; first += batchSize) {
        std::vector<std::unique_ptr<RawWsClient>> batch;
        for (int i = first; i < qMin(count, first + batchSize); ++i) {
            batch.emplace_back(new RawWsClient);
            if (!batch.back()->connectTo(QHostAddress::LocalHost, port))
                return false;
            batch.back()->sendRequest(origin);
        }
        for (const auto &client : batch) {
            if (!client->waitForAnswer(5000).startsWith("HTTP/1.1 101"))
                return false;
            if (refused)
                client->sendFrame(0x8, QByteArray("\x03\xe8", 2));
            else
                client->socket().disconnectFromHost();
        }
        for (const auto &client : batch) {
            if (refused && !client->waitForEnd(5000))
                return false;
        }
    }
    return true;
}

} // namespace

void tst_LogFlood::init()
{
    tolvane::registerSharedRecords();
    Settings::applyDefaults();
    Settings::consentRefused.set(refusedSite);
    Settings::consentAllowed.set(platform + QLatin1Char(',') + otherSite);
    startBridge();
}

void tst_LogFlood::cleanup()
{
    stopBridge();
}

void tst_LogFlood::startBridge()
{
    port = freePort();
    QVERIFY(bridge.start(port));
    worker = bridge.worker();
}

void tst_LogFlood::stopBridge()
{
    bridge.stop();
    worker = nullptr;
}

void tst_LogFlood::floodAddsFewLinesAndCountsTheRest_data()
{
    QTest::addColumn<Flood>("flood");
    QTest::addColumn<int>("events");
    // The line each event writes when it is let through, and its throttle's key.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("key");

    QTest::newRow("2000 pages of origin null")
        << Flood::NullOrigin << 2000 << QStringLiteral("Closed the page of origin \"null\"")
        << QStringLiteral("127.0.0.1 \"null\"");
    QTest::newRow("2000 pages of a refused site")
        << Flood::RefusedSite << 2000
        << QStringLiteral("Closed the page of origin \"https://refused.example\"")
        << QStringLiteral("127.0.0.1 \"https://refused.example\"");
    QTest::newRow("2000 connections dropped without a close")
        << Flood::ConnectAndClose << 2000 << QStringLiteral("__newConnection__")
        << QStringLiteral("127.0.0.1");
    QTest::newRow("5000 face requests of another site on one connection")
        << Flood::RefusedFaceRequests << 5000 << QStringLiteral("Face request of 127.0.0.1")
        << QStringLiteral("127.0.0.1 \"https://other.example.gov.cn\"");
}

void tst_LogFlood::floodAddsFewLinesAndCountsTheRest()
{
    QFETCH(Flood, flood);
    QFETCH(int, events);
    QFETCH(QString, line);
    QFETCH(QString, key);

    WsTestClient facePage(platform);
    if (flood == Flood::RefusedFaceRequests) {
        // The face page serves the platform's request.
        QSignalSpy begun(worker, &WebSocketServerThread::signal_beginCollect);
        QVERIFY(facePage.open(port));
        facePage.send(QStringLiteral("ID_FACE_RED"));
        QTRY_COMPARE(begun.count(), 1);
    }
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    switch (flood) {
    case Flood::NullOrigin:
        QVERIFY(connectMany(events, port, QStringLiteral("null"), true));
        break;
    case Flood::RefusedSite:
        QVERIFY(connectMany(events, port, refusedSite, true));
        break;
    case Flood::ConnectAndClose:
        QVERIFY(connectMany(events, port, QString(), false));
        break;
    case Flood::RefusedFaceRequests: {
        WsTestClient other(otherSite);
        QVERIFY(other.open(port));
        for (int i = 0; i < events; ++i)
            other.send(QStringLiteral("ID_FACE_RED"));
        // Answered after every request before it.
        other.send(QStringLiteral("TOLVANE_STATUS"));
        QVERIFY(other.waitForMessages(1, 30000));
        QVERIFY(other.messages.first().contains(QStringLiteral("\"type\":0")));
        break;
    }
    }

    // Every event is accounted for within a second of the last, though
    // nothing follows it.
    QTRY_COMPARE_WITH_TIMEOUT(accountedFor(log.lines(), line, key), events, 3000);
    qInfo("%d events in %lld ms", events, qint64(clock.elapsed()));
    const QStringList added = log.lines();
    QVERIFY2(added.size() <= maxLinesPerFlood, qPrintable(added.join(QLatin1Char('\n'))));
    // The card service goes on.
    WsTestClient page(platform);
    QVERIFY(page.open(port));
    page.send(QStringLiteral("TOLVANE_STATUS"));
    QVERIFY(page.waitForMessages(1));
}

// A count held back when the program ends is written then, not lost.
void tst_LogFlood::heldBackCountIsWrittenWhenTheBridgeEnds()
{
    LogCapture log;
    const QString line = QStringLiteral("Closed the page of origin \"null\"");
    const QString key = QStringLiteral("127.0.0.1 \"null\"");
    QVERIFY(connectMany(5, port, QStringLiteral("null"), true));
    QCOMPARE(log.linesWith(line).size(), 1);
    stopBridge();
    QCOMPARE(accountedFor(log.lines(), line, key), 5);
}

QTEST_MAIN(tst_LogFlood)
#include "tst_logflood.moc"
