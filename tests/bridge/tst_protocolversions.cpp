/*
 * Runs both protocol versions against the bridge on its thread and the reader fixture. Each test
 * gets a fresh fixture with a written photo and a bridge on a new free port; cleanup restores the
 * origin settings that a test may change. Pages talk through WsTestClient, or through RawWsClient
 * where the handshake or frame bytes matter. Face requests are steered by calling the worker's
 * slots on its own thread with blocking queued calls. A trailing status request, whose reply has
 * type 0, shows that no other reply was still on its way.
 */
#include "bridge/Protocol.h"
#include "bridge/WebSocketServerThread.h"
#include "config/Settings.h"
#include "idcard/SdtApiLibrary.h"
#include "shell/base/SharedRecords.h"
#include "tests/bridge/BridgeThread.h"
#include "tests/idcard/ReaderFixture.h"
#include "tests/testlib/FreePort.h"
#include "tests/testlib/LocalHttpServer.h"
#include "tests/testlib/RawWsClient.h"
#include "tests/testlib/WsTestClient.h"

#include <QDate>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>

namespace {

// One site's origin, shared by pages that are to count as the same site.
const QString platform = QStringLiteral("https://platform.example.gov.cn");

QJsonObject objectOf(const QString &text)
{
    // Parses a reply's text as a JSON object.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

// The two protocol versions side by side, against the bridge on its thread and
// the reader stand-in: version 1 for pages that offer no subprotocol, exactly
// as it always was; version 2 for pages that offer "tolvane.v2", where every
// request ends in one final answer.
class tst_ProtocolVersions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void handshakeConfirmsVersionTwo_data();
    void handshakeConfirmsVersionTwo();
    void versionOneIsUnchanged_data();
    void versionOneIsUnchanged();
    void cardAnswers_data();
    void cardAnswers();
    void unknownRequestsAndCancelsWithoutRequest();
    void faceRequestOutcomes();
    void repeatedFaceRequestGetsItsOwnAnswer();
    void noticesGoToTheVersionTwoPageOfTheOpenRequest();
    void refusedSiteIsToldBeforeTheClose();
    void pendingRequestsHearOfTheShutdown();
    void unmaskedFramesCloseWith1002_data();
    void unmaskedFramesCloseWith1002();

private:
    void startBridge();
    void stopBridge();
    // A version 2 page connected to the bridge.
    void openVersionTwo(WsTestClient &page);

    QScopedPointer<ReaderFixture> fixture;
    BridgeThread bridge;
    WebSocketServerThread *worker = nullptr;
    quint16 port = 0;
};

void tst_ProtocolVersions::initTestCase()
{
    tolvane::registerSharedRecords();
    // Set before any bridge starts, so every origin is allowed unless a test says otherwise.
    Settings::allowedOrigins.set(QStringLiteral("*"));
    SdtApiLibrary::setProgramFolder(QStringLiteral(TOLVANE_BIN_DIR));
    QVERIFY2(SdtApiLibrary::instance().isUsable(), qPrintable(SdtApiLibrary::instance().problem()));
}

void tst_ProtocolVersions::init()
{
    fixture.reset(new ReaderFixture);
    QVERIFY(fixture->isValid());
    // A 102 by 126 image written by the fixture, used as the card's photo.
    const QString photo = fixture->writeImage(QStringLiteral("card.png"), QSize(102, 126), Qt::darkCyan);
    fixture->setReader(ReaderFixture::card(ReaderFixture::standardFields(), photo));
    // The reader is configured before the bridge starts.
    startBridge();
}

void tst_ProtocolVersions::cleanup()
{
    stopBridge();
    fixture.reset();
    // refusedSiteIsToldBeforeTheClose changes both settings, so the next test starts with every
    // origin allowed and nothing refused.
    Settings::allowedOrigins.set(QStringLiteral("*"));
    Settings::consentRefused.set(QString());
}

void tst_ProtocolVersions::startBridge()
{
    port = freePort();
    // init fails unless the bridge listens on the chosen port.
    QVERIFY(bridge.start(port));
    worker = bridge.worker();
}

void tst_ProtocolVersions::stopBridge()
{
    bridge.stop();
    worker = nullptr;
}

void tst_ProtocolVersions::openVersionTwo(WsTestClient &page)
{
    // Offers the version 2 subprotocol in the handshake; without it the page is served as version
    // 1.
    page.setSubprotocols(Protocol::versionTwo);
    QVERIFY(page.open(port));
}

void tst_ProtocolVersions::handshakeConfirmsVersionTwo_data()
{
    QTest::addColumn<QByteArray>("offered"); // Sec-WebSocket-Protocol lines, empty for none
    QTest::addColumn<bool>("confirmed");

    // The token must match exactly and with the same case; spaces around it and a second header
    // line are allowed, and tolvane.v3 is not taken.
    QTest::newRow("none") << QByteArray() << false;
    QTest::newRow("alone") << QByteArray("Sec-WebSocket-Protocol: tolvane.v2\r\n") << true;
    QTest::newRow("among others") << QByteArray("Sec-WebSocket-Protocol: chat, tolvane.v2 ,mqtt\r\n") << true;
    QTest::newRow("on a second line")
        << QByteArray("Sec-WebSocket-Protocol: chat\r\nSec-WebSocket-Protocol: tolvane.v2\r\n") << true;
    QTest::newRow("only others") << QByteArray("Sec-WebSocket-Protocol: chat, tolvane.v3\r\n") << false;
    QTest::newRow("a different case") << QByteArray("Sec-WebSocket-Protocol: Tolvane.V2\r\n") << false;
}

void tst_ProtocolVersions::handshakeConfirmsVersionTwo()
{
    QFETCH(QByteArray, offered);
    QFETCH(bool, confirmed);

    RawWsClient page;
    QVERIFY(page.connectTo(QHostAddress::LocalHost, port));
    page.sendRequest(QString(), "127.0.0.1", offered);
    const QByteArray answer = page.waitForAnswer();
    // Every row upgrades; offering a subprotocol never blocks the handshake.
    QCOMPARE(page.status(), 101);
    // The header appears once, counted without regard to case, only when confirmed, and then as
    // the exact tolvane.v2 line.
    QCOMPARE(answer.toLower().count("sec-websocket-protocol"), confirmed ? 1 : 0);
    QCOMPARE(answer.contains("\r\nSec-WebSocket-Protocol: tolvane.v2\r\n"), confirmed);
}

void tst_ProtocolVersions::versionOneIsUnchanged_data()
{
    QTest::addColumn<QString>("simulation"); // empty: the card of the fixture
    QTest::addColumn<QString>("reply"); // empty: the card, compared member by member

    QTest::newRow("a card") << QString() << QString();
    // Version 1 answers a missing card with the text false and a missing reader with the text
    // error.
    QTest::newRow("no card") << R"({"card":"absent"})"
                             << "false";
    QTest::newRow("no reader") << R"({"reader":"absent"})"
                               << "error";
}

// Today's pages: the same replies as before, and nothing for requests that
// version 2 answers (an unknown one, a cancel); a status reply that comes
// after them shows nothing else is on its way.
void tst_ProtocolVersions::versionOneIsUnchanged()
{
    QFETCH(QString, simulation);
    QFETCH(QString, reply);
    // The simulation's text replaces the fixture's card in the reader file.
    if (!simulation.isEmpty())
        fixture->setReaderFileText(simulation.toUtf8());

    WsTestClient page;
    QVERIFY(page.open(port));
    page.send(Protocol::cardRequest);
    QVERIFY(page.waitForMessages(1, 10000));
    // An unknown word, a cancel with nothing open, and the card request in lower case, which
    // counts as unknown. Version 1 must answer none of them.
    for (const char *ignored : {"HELLO", "ID_FACE_CANCEL", "id_card_red"})
        page.send(QLatin1String(ignored));
    page.send(Protocol::statusRequest);
    QVERIFY(page.waitForMessages(2, 10000));
    // Exactly two messages: the card reply and the status, so the three words got no answer.
    QCOMPARE(page.messages.size(), 2);
    QCOMPARE(objectOf(page.messages.at(1)).value(QStringLiteral("type")).toInt(), 0);

    if (!reply.isEmpty()) {
        QCOMPARE(page.messages.first(), reply);
        return;
    }
    const QJsonObject card = objectOf(page.messages.first());
    // QJsonObject::keys is sorted, hence the alphabetical list. Exactly these eight keys: version
    // 1 carries none of the validity fields.
    QCOMPARE(card.keys(),
        (QStringList {QStringLiteral("Address"), QStringLiteral("Birthday"), QStringLiteral("IDCard"),
            QStringLiteral("ImgCode"), QStringLiteral("Name"), QStringLiteral("Nation"),
            QStringLiteral("Sex"), QStringLiteral("type")}));
    QCOMPARE(card.value(QStringLiteral("IDCard")).toString(), QStringLiteral("99000019851203002X"));
    QCOMPARE(card.value(QStringLiteral("type")).toInt(), 1);
    QImage photo;
    // ImgCode is base64 image data; the decoded image must be the size of the photo the fixture
    // holds for this ID number.
    QVERIFY(photo.loadFromData(
        QByteArray::fromBase64(card.value(QStringLiteral("ImgCode")).toString().toLatin1())));
    QCOMPARE(photo.size(), QImage(fixture->photoPath(QStringLiteral("99000019851203002X"))).size());
}

void tst_ProtocolVersions::cardAnswers_data()
{
    QTest::addColumn<QString>("validTo"); // the ninth item; null for a text of eight items
    QTest::addColumn<QString>("reader"); // a simulation in place of the card; empty for none
    QTest::addColumn<QString>("expired"); // "true", "false", "" (left out), or the exact answer

    // Computed at run time, so the today and yesterday rows hold on any day.
    const QString yesterday = QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyyMMdd"));
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    // A date still to come, or today itself, is not expired. Text that is not yyyyMMdd, or a day
    // that does not exist, leaves Expired out.
    QTest::newRow("current") << "20360301" << QString() << "false";
    QTest::newRow("valid today") << today << QString() << "false";
    QTest::newRow("expired yesterday") << yesterday << QString() << "true";
    QTest::newRow("for life") << QString::fromUtf8("长期") << QString() << "false";
    QTest::newRow("neither a date nor for life") << "2036-03-01" << QString() << "";
    QTest::newRow("no such day") << "20230230" << QString() << "";
    QTest::newRow("a text of eight items") << QString() << QString() << "";
    // Version 2 answers a missing card or reader with a final type 3 reply and its code.
    QTest::newRow("no card") << QString() << R"({"card":"absent"})"
                             << R"({"type":3,"request":"ID_CARD_RED","code":"NO_CARD"})";
    QTest::newRow("no reader") << QString() << R"({"reader":"absent"})"
                               << R"({"type":3,"request":"ID_CARD_RED","code":"NO_READER"})";
}

void tst_ProtocolVersions::cardAnswers()
{
    QFETCH(QString, validTo);
    QFETCH(QString, reader);
    QFETCH(QString, expired);

    QStringList fields = ReaderFixture::standardFields();
    // A null validTo drops the ninth field, giving an eight-item text; any other value replaces
    // it.
    if (validTo.isNull())
        fields.removeLast();
    else
        fields.last() = validTo;
    const QString photo = fixture->writeImage(QStringLiteral("card2.png"), QSize(102, 126), Qt::darkRed);
    if (reader.isEmpty())
        fixture->setReader(ReaderFixture::card(fields, photo));
    else
        fixture->setReaderFileText(reader.toUtf8());

    WsTestClient page;
    openVersionTwo(page);
    page.send(Protocol::cardRequest);
    QVERIFY(page.waitForMessages(1, 10000));
    // The status comes second, so two messages prove exactly one answer for the card request.
    page.send(Protocol::statusRequest);
    QVERIFY(page.waitForMessages(2, 10000));
    QCOMPARE(page.messages.size(), 2);
    // An expected text starting with a brace is the whole reply.
    if (expired.startsWith(QLatin1Char('{'))) {
        QCOMPARE(page.messages.first(), expired);
        return;
    }
    const QJsonObject card = objectOf(page.messages.first());
    QCOMPARE(card.value(QStringLiteral("type")).toInt(), 1);
    QCOMPARE(card.value(QStringLiteral("IDCard")).toString(), QStringLiteral("99000019851203002X"));
    QVERIFY(!card.value(QStringLiteral("ImgCode")).toString().isEmpty());
    // An eight-item text gives none of the validity fields.
    if (validTo.isNull()) {
        for (const char *absent : {"Issuer", "ValidFrom", "ValidTo", "Expired"})
            QVERIFY2(!card.contains(QLatin1String(absent)), absent);
        return;
    }
    // Issuer and ValidFrom are the standard fields' own values.
    QCOMPARE(card.value(QStringLiteral("Issuer")).toString(), QString::fromUtf8("测试市公安局"));
    QCOMPARE(card.value(QStringLiteral("ValidFrom")).toString(), QStringLiteral("20160301"));
    QCOMPARE(card.value(QStringLiteral("ValidTo")).toString(), validTo);
    if (expired.isEmpty())
        QVERIFY(!card.contains(QStringLiteral("Expired")));
    else
        QCOMPARE(card.value(QStringLiteral("Expired")).toBool(), expired == QLatin1String("true"));
}

void tst_ProtocolVersions::unknownRequestsAndCancelsWithoutRequest()
{
    WsTestClient page;
    openVersionTwo(page);
    // 100 characters; its reply echoes only the first 64.
    const QString longRequest(100, QLatin1Char('x'));
    for (const QString &request : {QStringLiteral("HELLO"), QStringLiteral("id_card_red"), longRequest,
             QStringLiteral("{\"a\":\"\\u0000\"}"), Protocol::faceCancel})
        page.send(request);
    QVERIFY(page.waitForMessages(5, 10000));
    page.send(Protocol::statusRequest);
    QVERIFY(page.waitForMessages(6, 10000));
    QCOMPARE(page.messages.mid(0, 5),
        (QStringList {R"({"type":3,"request":"HELLO","code":"UNKNOWN_REQUEST"})",
            R"({"type":3,"request":"id_card_red","code":"UNKNOWN_REQUEST"})",
            QStringLiteral(R"({"type":3,"request":"%1","code":"UNKNOWN_REQUEST"})")
                .arg(QString(64, QLatin1Char('x'))),
            QStringLiteral(
                "{\"type\":3,\"request\":\"{\\\"a\\\":\\\"\\\\u0000\\\"}\",\"code\":\"UNKNOWN_REQUEST\"}"),
            R"({"type":3,"request":"ID_FACE_CANCEL","code":"NOTHING_TO_CANCEL"})"}));
    // The sixth message is the status reply, so nothing else was sent.
    QCOMPARE(objectOf(page.messages.at(5)).value(QStringLiteral("type")).toInt(), 0);
}

// Another site's page is told BUSY; a second page of the same site takes the
// request over and the first is told REPLACED; a cancel ends it for the page
// that has it.
void tst_ProtocolVersions::faceRequestOutcomes()
{
    // begin's first argument is the number of the request that was begun.
    QSignalSpy begin(worker, &WebSocketServerThread::signal_beginCollect);
    QSignalSpy cancelled(worker, &WebSocketServerThread::signal_faceRequestCancelled);
    WsTestClient first(platform), second(platform), elsewhere(QStringLiteral("https://elsewhere.example"));
    for (WsTestClient *page : {&first, &second, &elsewhere})
        openVersionTwo(*page);

    first.send(Protocol::faceRequest);
    QTRY_COMPARE(begin.count(), 1);
    // Another site's page is told BUSY while the request is open, and no new collection begins.
    elsewhere.send(Protocol::faceRequest);
    QVERIFY(elsewhere.waitForMessages(1, 10000));
    QCOMPARE(
        elsewhere.messages.first(), QStringLiteral(R"({"type":3,"request":"ID_FACE_RED","code":"BUSY"})"));
    QCOMPARE(begin.count(), 1);

    // A page of the same site takes over: the first page gets REPLACED and a second begin follows.
    second.send(Protocol::faceRequest);
    QVERIFY(first.waitForMessages(1, 10000));
    QCOMPARE(
        first.messages.first(), QStringLiteral(R"({"type":3,"request":"ID_FACE_RED","code":"REPLACED"})"));
    QTRY_COMPARE(begin.count(), 2);

    // The first page no longer holds the request, so its cancel finds nothing.
    first.send(Protocol::faceCancel);
    QVERIFY(first.waitForMessages(2, 10000));
    QCOMPARE(first.messages.at(1),
        QStringLiteral(R"({"type":3,"request":"ID_FACE_CANCEL","code":"NOTHING_TO_CANCEL"})"));
    // The holder gets CANCELLED for its face request, then DONE for the cancel itself;
    // signal_faceRequestCancelled fires once, carrying the number of the second begin.
    second.send(Protocol::faceCancel);
    QVERIFY(second.waitForMessages(2, 10000));
    QCOMPARE(second.messages,
        (QStringList {R"({"type":3,"request":"ID_FACE_RED","code":"CANCELLED"})",
            R"({"type":3,"request":"ID_FACE_CANCEL","code":"DONE"})"}));
    QCOMPARE(cancelled.count(), 1);
    const quint64 number = begin.at(1).at(0).toULongLong();
    QCOMPARE(cancelled.first().at(0).toULongLong(), number);

    // The face page's own end of the cancelled request, and a photo taken
    // meanwhile, come later and say nothing more.
    QMetaObject::invokeMethod(
        worker,
        [&] {
            // Run on the worker's thread for the cancelled number: a late photo and the end of the
            // request. The status reply arriving as the third message shows neither was answered.
            worker->slot_recCollectFace(number, QByteArray("\xFF\xD8\xFF\xD9"));
            worker->slot_faceRequestEnded(number, QString());
        },
        Qt::BlockingQueuedConnection);
    // Nothing is open any more: another site may ask.
    elsewhere.send(Protocol::faceRequest);
    QTRY_COMPARE(begin.count(), 3);
    second.send(Protocol::statusRequest);
    QVERIFY(second.waitForMessages(3, 10000));
    QCOMPARE(objectOf(second.messages.at(2)).value(QStringLiteral("type")).toInt(), 0);
}

// The page asked twice: it gets two answers, the same; the window closing
// ends the request.
void tst_ProtocolVersions::repeatedFaceRequestGetsItsOwnAnswer()
{
    // Both requests are sent before either is begun.
    QSignalSpy begin(worker, &WebSocketServerThread::signal_beginCollect);
    WsTestClient page(platform);
    openVersionTwo(page);
    page.send(Protocol::faceRequest);
    page.send(Protocol::faceRequest);
    QTRY_COMPARE(begin.count(), 2);
    // One request, joined.
    const quint64 number = begin.last().at(0).toULongLong();
    QCOMPARE(begin.first().at(0).toULongLong(), number);
    // One end with windowClosed answers both requests, so the page gets two identical
    // WINDOW_CLOSED replies before its status.
    QMetaObject::invokeMethod(
        worker, [&] { worker->slot_faceRequestEnded(number, Protocol::Code::windowClosed); },
        Qt::BlockingQueuedConnection);
    QVERIFY(page.waitForMessages(2, 10000));
    page.send(Protocol::statusRequest);
    QVERIFY(page.waitForMessages(3, 10000));
    const QString closed = QStringLiteral(R"({"type":3,"request":"ID_FACE_RED","code":"WINDOW_CLOSED"})");
    QCOMPARE(page.messages.mid(0, 2), (QStringList {closed, closed}));
}

// What the clerk sees reaches the page whose request is open, on version 2
// only, and a notice of an earlier request reaches no one.
void tst_ProtocolVersions::noticesGoToTheVersionTwoPageOfTheOpenRequest()
{
    QSignalSpy begin(worker, &WebSocketServerThread::signal_beginCollect);
    WsTestClient older(platform), page(platform);
    // older connects without the subprotocol, so it is a version 1 page.
    QVERIFY(older.open(port));
    older.send(Protocol::faceRequest);
    QTRY_COMPARE(begin.count(), 1);
    const auto notify = [this](quint64 number, const QString &event, const QString &message) {
        QMetaObject::invokeMethod(
            worker, [=] { worker->slot_faceNotice(number, event, message); }, Qt::BlockingQueuedConnection);
    };
    const quint64 first = begin.first().at(0).toULongLong();
    // A notice to a version 1 page's request is sent nowhere.
    notify(first, Protocol::Event::collecting, QString());

    openVersionTwo(page);
    page.send(Protocol::faceRequest);
    QTRY_COMPARE(begin.count(), 2);
    const quint64 second = begin.last().at(0).toULongLong();
    // The first request has been replaced, so its notice reaches no page; the later notices go to
    // page.
    notify(first, Protocol::Event::stopped, QString());
    notify(second, Protocol::Event::collecting, QString());
    notify(second, Protocol::Event::attemptRefused, QString::fromUtf8("人脸太小,请离摄像头近一点"));
    notify(second, Protocol::Event::cameraFailed, QString::fromUtf8("摄像头打开失败"));
    QMetaObject::invokeMethod(
        worker, [&] { worker->slot_faceRequestEnded(second, Protocol::Code::windowClosed); },
        Qt::BlockingQueuedConnection);
    // Three type 4 notices, then the final type 3 reply. A notice with an empty message has no
    // message member.
    QVERIFY(page.waitForMessages(4, 10000));
    QCOMPARE(page.messages,
        (QStringList {R"({"type":4,"request":"ID_FACE_RED","event":"COLLECTING"})",
            QString::fromUtf8(
                R"({"type":4,"request":"ID_FACE_RED","event":"ATTEMPT_REFUSED","message":"人脸太小,请离摄像头近一点"})"),
            QString::fromUtf8(
                R"({"type":4,"request":"ID_FACE_RED","event":"CAMERA_FAILED","message":"摄像头打开失败"})"),
            R"({"type":3,"request":"ID_FACE_RED","code":"WINDOW_CLOSED"})"}));
    // older's only message is this status reply: it heard of neither the replacement nor any
    // notice.
    older.send(Protocol::statusRequest);
    QVERIFY(older.waitForMessages(1, 10000));
    QCOMPARE(older.messages.size(), 1);
}

// A version 2 page of a refused site learns why, then is closed with 1008.
void tst_ProtocolVersions::refusedSiteIsToldBeforeTheClose()
{
    // Restarted so that the bridge starts with these settings: no origin allowed outright, and
    // only the platform refused.
    stopBridge();
    Settings::allowedOrigins.set(QString());
    Settings::consentRefused.set(platform);
    startBridge();
    WsTestClient page(QStringLiteral("https://unknown.example"));
    openVersionTwo(page);
    // The refusal is widened after the page has opened; the next request is judged by the current
    // setting.
    Settings::consentRefused.set(platform + QStringLiteral(",https://unknown.example"));
    page.send(Protocol::cardRequest);
    QVERIFY(page.waitForDisconnected(10000));
    // The page receives NOT_ALLOWED as its only message, then a close with 1008.
    QCOMPARE(page.messages, QStringList {R"({"type":3,"request":"ID_CARD_RED","code":"NOT_ALLOWED"})"});
    QCOMPARE(page.webSocket().closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
}

// The program ends during a card read and with a face request open: each
// version 2 request gets SHUTDOWN before the goodbye; version 1 pages nothing.
void tst_ProtocolVersions::pendingRequestsHearOfTheShutdown()
{
    const QString photo = fixture->writeImage(QStringLiteral("card.png"), QSize(102, 126), Qt::darkCyan);
    QJsonObject slow = ReaderFixture::card(ReaderFixture::standardFields(), photo);
    // Long enough to stop during the read, short enough that it ends within the exit deadline.
    slow.insert(QStringLiteral("delayMs"), 400);
    slow.insert(QStringLiteral("trace"), fixture->tracePath());
    fixture->setReader(slow);

    QSignalSpy begin(worker, &WebSocketServerThread::signal_beginCollect);
    // reading and asking are version 2 pages; older is version 1.
    WsTestClient reading, asking(platform), older;
    openVersionTwo(reading);
    openVersionTwo(asking);
    QVERIFY(older.open(port));
    reading.send(Protocol::cardRequest);
    older.send(Protocol::cardRequest);
    asking.send(Protocol::faceRequest);
    // Stops only once the face request has begun and the card read has reached its photo call, so
    // the stop comes during the read.
    QTRY_COMPARE(begin.count(), 1);
    QTRY_VERIFY(fixture->trace().join(QLatin1Char('\n')).contains(QStringLiteral("ReadBaseMsgPhoto")));

    stopBridge();
    for (WsTestClient *page : {&reading, &asking, &older})
        QVERIFY(page->waitForDisconnected(10000));
    // Each version 2 page gets SHUTDOWN for its own request, the version 1 page gets nothing, and
    // the close is normal.
    QCOMPARE(reading.messages, QStringList {R"({"type":3,"request":"ID_CARD_RED","code":"SHUTDOWN"})"});
    QCOMPARE(asking.messages, QStringList {R"({"type":3,"request":"ID_FACE_RED","code":"SHUTDOWN"})"});
    QVERIFY(older.messages.isEmpty());
    QCOMPARE(reading.webSocket().closeCode(), QWebSocketProtocol::CloseCodeNormal);
}

void tst_ProtocolVersions::unmaskedFramesCloseWith1002_data()
{
    QTest::addColumn<QByteArray>("first"); // sent at once
    QTest::addColumn<QByteArray>("second"); // when not empty: sent once `first`'s status request is answered
    QTest::addColumn<int>("answered"); // status replies before the close
    // What came with an unmasked frame is dropped with it: the connection is
    // a client's that breaks the protocol.

    const QByteArray masked = RawWsClient::frameBytes(0x1, "TOLVANE_STATUS");
    // The false argument leaves the frame unmasked.
    const QByteArray unmasked = RawWsClient::frameBytes(0x1, "ID_CARD_RED", false);
    // A 200-byte payload needs an extended length after the first two header bytes, so a split
    // after three bytes falls inside that length.
    const QByteArray longRequest = RawWsClient::frameBytes(0x1, QByteArray(200, 'x'));
    // Whatever the row, a frame arriving with or after an unmasked one is never served; only
    // requests answered earlier are counted.
    QTest::newRow("an unmasked request") << unmasked << QByteArray() << 0;
    QTest::newRow("an unmasked ping") << RawWsClient::frameBytes(0x9, "x", false) << QByteArray() << 0;
    QTest::newRow("a masked request, then an unmasked one") << masked + unmasked << QByteArray() << 0;
    QTest::newRow("a masked request answered, then an unmasked one") << masked << unmasked << 1;
    // A slow network: once the answer shows the server has read the start of
    // the next frame, it waits for the rest and gets an unmasked one with it.
    QTest::newRow("the rest of a masked request with an unmasked one")
        << masked + masked.left(5) << masked.mid(5) + unmasked << 1;
    QTest::newRow("a long masked request split in its length")
        << masked + longRequest.left(3) << longRequest.mid(3) + unmasked << 1;
}

// A client must mask its frames: the server closes with 1002 and serves
// nothing of the frame that was not.
void tst_ProtocolVersions::unmaskedFramesCloseWith1002()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(int, answered);

    RawWsClient page;
    QVERIFY(page.connectTo(QHostAddress::LocalHost, port));
    // A default handshake; the rows need only an upgraded connection.
    page.sendRequest();
    page.waitForAnswer();
    QVERIFY(page.isUpgraded());
    page.socket().write(first);
    QByteArray answeredFirst;
    if (!second.isEmpty()) {
        // readAll consumes the bytes, so they are kept in answeredFirst and added to what is
        // received later.
        QTRY_VERIFY((answeredFirst += page.socket().readAll()).contains("\"type\":0"));
        page.socket().write(second);
    }
    // The server ends the connection itself.
    QVERIFY(page.waitForEnd(10000));
    const QByteArray received = answeredFirst + page.received();
    // The bytes must end with the server's close frame, shown in hex on failure.
    QVERIFY2(received.endsWith(QByteArray::fromHex("880203ea")), received.toHex().constData());
    QCOMPARE(received.count("\"type\":0"), answered);
    // No card reply was sent, and InitComm was never called, so the unmasked card request never
    // reached the reader.
    QVERIFY(!received.contains("IDCard"));
    QCOMPARE(fixture->trace().filter(QStringLiteral("InitComm")).size(), 0);
}

QTEST_MAIN(tst_ProtocolVersions)
#include "tst_protocolversions.moc"
