#include "bridge/WebSocketServerThread.h"
#include "config/Settings.h"
#include "idcard/SdtApiLibrary.h"
#include "shell/base/SharedRecords.h"
#include "shell/base/Version.h"
#include "tests/bridge/BridgeThread.h"
#include "tests/idcard/ReaderFixture.h"
#include "tests/testlib/FreePort.h"
#include "tests/testlib/LocalHttpServer.h"
#include "tests/testlib/ProgramCopy.h"
#include "tests/testlib/RawWsClient.h"
#include "tests/testlib/WsTestClient.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QVersionNumber>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// JPEG bytes as the bridge encodes a picture for a page.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A WebSocket client on a TCP socket of its own, so that it can take a chosen
// local port: two of them may share one, each connected to another server port.
class BoundClient
{
public:
    bool open(quint16 localPort, quint16 serverPort)
    {
        if (!socket.bind(QHostAddress::LocalHost, localPort, QAbstractSocket::ReuseAddressHint))
            return false;
        socket.connectToHost(QHostAddress::LocalHost, serverPort);
        if (!socket.waitForConnected(5000))
            return false;
        socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        return QTest::qWaitFor([this] { return readInput(), upgraded; }, 5000);
    }

    quint16 localPort() const { return socket.localPort(); }

    void send(const QByteArray &text)
    {
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        QByteArray frame;
        frame.append(char(0x81)).append(char(0x80 | text.size())).append(mask, 4);
        for (int i = 0; i < text.size(); ++i)
            frame.append(char(text.at(i) ^ mask[i % 4]));
        socket.write(frame);
    }

    bool waitForMessages(int count)
    {
        return QTest::qWaitFor([this, count] { return readInput(), messages.size() >= count; }, 5000);
    }

    QStringList messages;

private:
    // Takes the handshake's answer, then the server's (unmasked) text frames.
    void readInput()
    {
        input += socket.readAll();
        if (!upgraded) {
            const int end = input.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            upgraded = input.startsWith("HTTP/1.1 101");
            input.remove(0, end + 4);
        }
        while (input.size() >= 2) {
            qint64 length = quint8(input.at(1)) & 0x7f;
            int header = 2;
            if (length == 126) {
                if (input.size() < 4)
                    return;
                length = (quint8(input.at(2)) << 8) | quint8(input.at(3));
                header = 4;
            }
            if (input.size() < header + length)
                return;
            if ((quint8(input.at(0)) & 0x0f) == 1)
                messages << QString::fromUtf8(input.mid(header, int(length)));
            input.remove(0, header + int(length));
        }
    }

    QTcpSocket socket;
    QByteArray input;
    bool upgraded = false;
};

} // namespace

// The bridge on its own thread, as the main window runs it, serving real
// WebSocket clients from the reader stand-in of the build.
class tst_WebSocketServerThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cardReplyHasEveryMemberInOrderAndThePhoto();
    void failedReadsAnswerFalseOrError_data();
    void failedReadsAnswerFalseOrError();
    void missingPhotoGivesEmptyImgCode();
    void otherTextsGetNothing();
    void simultaneousClientsEachGetTheirOwnReply();
    void clientsOfBothPortsWithOneAddressAndPort();
    void clientSendingAtOnceIsServedWhileGuiThreadIsBlocked();
    void replyForClientThatLeftIsDropped();
    void faceRequestAndFaceReply();
    void faceRequesterLeavingIsTold();
    void faceRequestStaysWithItsOrigin_data();
    void faceRequestStaysWithItsOrigin();
    void oneOriginCannotHoldTheReader();
    void extraPortOutsideTheRangeIsNotServed();
    void programWithoutReaderLibraryAnswersError();
    void eachReplyLeavesWhileTheNextReadRuns();
    void pageConnectingDuringAReadIsAnswered();
    void requestOfAPageThatLeftCausesNoRead();
    void pageThatNeverReadsIsClosedWhileOthersAreServed();
    void normalCloseIsNoErrorResetIs();
    void halfOpenConnectionsAreClosedOnBothPorts();
    void statusIsAnsweredWhileACardIsRead();

private:
    // How many reads the stand-in has begun.
    int readsBegun() const { return fixture->trace().filter(QStringLiteral("InitComm")).size(); }

    void startBridge();

    QScopedPointer<ReaderFixture> fixture;
    BridgeThread bridge;
    WebSocketServerThread *worker = nullptr;
    quint16 port = 0;
    quint16 extraPort = 0;
    std::atomic<bool> faceCollecting {false};
};

void tst_WebSocketServerThread::initTestCase()
{
    // Pages of every origin are served here; the clerk's say has tests of its own.
    Settings::allowedOrigins.set(QStringLiteral("*"));
    tolvane::registerSharedRecords();
    SdtApiLibrary::setProgramFolder(QStringLiteral(TOLVANE_BIN_DIR));
    QVERIFY2(SdtApiLibrary::instance().isUsable(), qPrintable(SdtApiLibrary::instance().problem()));
}

void tst_WebSocketServerThread::init()
{
    fixture.reset(new ReaderFixture);
    QVERIFY(fixture->isValid());
    startBridge();
}

void tst_WebSocketServerThread::cleanup()
{
    bridge.stop();
    worker = nullptr;
    fixture.reset();
}

void tst_WebSocketServerThread::startBridge()
{
    port = freePort();
    extraPort = freePort();
    QVERIFY(bridge.start(port, extraPort, [this](WebSocketServerThread *starting) {
        starting->setCollectingProbe([this] { return faceCollecting.load(); });
    }));
    worker = bridge.worker();
    QCOMPARE(worker->extraServerPort(), extraPort);
}

void tst_WebSocketServerThread::cardReplyHasEveryMemberInOrderAndThePhoto()
{
    const QString photo = fixture->writeImage(QStringLiteral("card.png"), QSize(204, 252), Qt::darkCyan);
    fixture->setReader(ReaderFixture::card(ReaderFixture::standardFields(), photo));
    QSignalSpy complete(worker, &WebSocketServerThread::signal_DataComplete);
    LogCapture log;

    WsTestClient client;
    QVERIFY(client.open(port));
    client.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(client.waitForMessages(1));

    const QString jpegPath = fixture->photoPath(QStringLiteral("99000019851203002X"));
    // The stored photo as it is, not decoded and encoded again.
    const QString expectedImage = QString::fromLatin1(fileBytes(jpegPath).toBase64());
    QVERIFY(!expectedImage.isEmpty());
    const QString expected = QStringLiteral(
        R"({"Address":"测试省测试市幸福街8号","Birthday":"19851203","IDCard":"99000019851203002X","ImgCode":"%1",)"
        R"("Name":"李四","Nation":"汉","Sex":"女","type":1})")
                                 .arg(expectedImage);
    QCOMPARE(client.messages.first(), expected);
    // Base64 carries "/" as it is, and the picture is the card's JPEG.
    const QJsonObject reply = QJsonDocument::fromJson(client.messages.first().toUtf8()).object();
    QImage decoded;
    QVERIFY(decoded.loadFromData(
        QByteArray::fromBase64(reply.value(QStringLiteral("ImgCode")).toString().toLatin1())));
    QCOMPARE(decoded.size(), QImage(jpegPath).size());

    QTRY_COMPARE(complete.count(), 1);
    const auto record = complete.first().at(1).value<IDCardReadData>();
    QCOMPARE(record.idCard, QStringLiteral("99000019851203002X"));
    QCOMPARE(record.extra3, QStringLiteral("20360301"));
    QCOMPARE(record.port, int(client.localPort()));

    // Masked: nothing in it gives the ID number back.
    const QStringList logged = log.linesWith(QStringLiteral("CardInfo is:"));
    QCOMPARE(logged.size(), 1);
    QVERIFY2(
        logged.first().endsWith(QStringLiteral(
            R"(CardInfo is: {"Address":"测试省测试市…","IDCard":"002X","Name":"李*","Nation":"汉","Sex":"女"})")),
        qPrintable(logged.first()));
}

void tst_WebSocketServerThread::failedReadsAnswerFalseOrError_data()
{
    QTest::addColumn<QString>("simulation");
    QTest::addColumn<QString>("reply");
    QTest::newRow("reader absent") << R"({"reader":"absent"})"
                                   << "error";
    QTest::newRow("no card") << R"({"card":"absent"})"
                             << "false";
    QTest::newRow("unreadable card") << R"({"card":"unreadable"})"
                                     << "false";
}

void tst_WebSocketServerThread::failedReadsAnswerFalseOrError()
{
    QFETCH(QString, simulation);
    QFETCH(QString, reply);
    fixture->setReader(QJsonDocument::fromJson(simulation.toUtf8()).object());
    QSignalSpy complete(worker, &WebSocketServerThread::signal_DataComplete);
    WsTestClient client;
    QVERIFY(client.open(extraPort));
    client.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(client.waitForMessages(1));
    QCOMPARE(client.messages, QStringList {reply});
    QCOMPARE(complete.count(), 0);
}

void tst_WebSocketServerThread::missingPhotoGivesEmptyImgCode()
{
    fixture->setReader(ReaderFixture::card(ReaderFixture::standardFields(), QString()));
    WsTestClient client;
    QVERIFY(client.open(port));
    client.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(client.waitForMessages(1));
    const QJsonObject reply = QJsonDocument::fromJson(client.messages.first().toUtf8()).object();
    QCOMPARE(reply.value(QStringLiteral("Name")).toString(), QStringLiteral("李四"));
    QVERIFY(client.messages.first().contains(QStringLiteral(R"("ImgCode":"",)")));
}

void tst_WebSocketServerThread::otherTextsGetNothing()
{
    fixture->setReader(ReaderFixture::card(ReaderFixture::standardFields(), QString()));
    WsTestClient client;
    QVERIFY(client.open(port));
    for (const char *text : {"id_card_red", "ID_CARD_RED ", " ID_CARD_RED", "ID_CARD", "", "ID_FACE_RED\n",
             "tolvane_status", "TOLVANE_STATUS "})
        client.send(QString::fromLatin1(text));
    client.webSocket().sendBinaryMessage(QByteArray("ID_CARD_RED"));
    // Requests are served in order: the answer to this one proves the others got none.
    fixture->setReader(QJsonObject {{QStringLiteral("card"), QStringLiteral("absent")}});
    client.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(client.waitForMessages(1));
    QCOMPARE(client.messages, QStringList {QStringLiteral("false")});
}

void tst_WebSocketServerThread::simultaneousClientsEachGetTheirOwnReply()
{
    QJsonObject simulation = ReaderFixture::card(ReaderFixture::standardFields(), QString());
    simulation.insert(QStringLiteral("delayMs"), 20);
    fixture->setReader(simulation);
    WsTestClient onMain, onExtra, alsoOnMain;
    QVERIFY(onMain.open(port));
    QVERIFY(onExtra.open(extraPort));
    QVERIFY(alsoOnMain.open(port));
    onMain.send(QStringLiteral("ID_CARD_RED"));
    onExtra.send(QStringLiteral("ID_CARD_RED"));
    alsoOnMain.send(QStringLiteral("ID_FACE_RED")); // asks for something else; no card reply
    QVERIFY(onMain.waitForMessages(1));
    QVERIFY(onExtra.waitForMessages(1));
    QCOMPARE(onMain.messages.size(), 1);
    QCOMPARE(onExtra.messages, onMain.messages);
    QVERIFY(onMain.messages.first().startsWith(QStringLiteral(R"({"Address":)")));
    QVERIFY(alsoOnMain.messages.isEmpty());
}

// Each port's clients are keyed by address and port, and the system may give
// one local port to a connection to each server port: a reply goes back only
// through the port its request came in on.
void tst_WebSocketServerThread::clientsOfBothPortsWithOneAddressAndPort()
{
    fixture->setReader(ReaderFixture::card(ReaderFixture::standardFields(), QString()));
    BoundClient onMain, onExtra;
    QVERIFY(onMain.open(0, port));
    QVERIFY(onExtra.open(onMain.localPort(), extraPort));
    QCOMPARE(onExtra.localPort(), onMain.localPort());

    onMain.send("ID_CARD_RED");
    QVERIFY(onMain.waitForMessages(1));
    QVERIFY(onMain.messages.first().contains(QStringLiteral("99000019851203002X")));

    // The answer to this request proves that no earlier reply was on its way.
    fixture->setReader(QJsonObject {{QStringLiteral("card"), QStringLiteral("absent")}});
    onExtra.send("ID_CARD_RED");
    QVERIFY(onExtra.waitForMessages(1));
    QCOMPARE(onExtra.messages, QStringList {QStringLiteral("false")});

    // Likewise the face reply, which comes later, from the face page.
    QSignalSpy begin(worker, &WebSocketServerThread::signal_beginCollect);
    onExtra.send("ID_FACE_RED");
    QTRY_COMPARE(begin.count(), 1);
    const quint64 number = begin.first().at(0).toULongLong();
    QMetaObject::invokeMethod(
        worker, [&] { worker->slot_recCollectFace(number, QByteArray::fromBase64("/9j/")); },
        Qt::BlockingQueuedConnection);
    QVERIFY(onExtra.waitForMessages(2));
    QCOMPARE(onExtra.messages.last(), QStringLiteral(R"({"ImgCode":"/9j/","type":2})"));
    // Replies on one connection keep their order: a reply of onExtra's that went
    // astray would stand before this one.
    onMain.send("ID_CARD_RED");
    QVERIFY(onMain.waitForMessages(2));
    QCOMPARE(onMain.messages.at(1), QStringLiteral("false"));
}

// A page that asks in its onopen, while the GUI thread is busy: nothing of the
// connection waits for the GUI thread.
void tst_WebSocketServerThread::clientSendingAtOnceIsServedWhileGuiThreadIsBlocked()
{
    fixture->setReader(ReaderFixture::card(ReaderFixture::standardFields(), QString()));
    QThread pageThread;
    pageThread.start();
    QStringList received;
    QMutex receivedMutex;
    QSemaphore replied;
    QObject onPage;
    onPage.moveToThread(&pageThread);
    QWebSocket *page = nullptr;
    QMetaObject::invokeMethod(
        &onPage,
        [&] {
            page = new QWebSocket;
            connect(page, &QWebSocket::connected, page,
                [page] { page->sendTextMessage(QStringLiteral("ID_CARD_RED")); });
            connect(page, &QWebSocket::textMessageReceived, page, [&](const QString &message) {
                QMutexLocker locker(&receivedMutex);
                received << message;
                replied.release();
            });
            page->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        },
        Qt::BlockingQueuedConnection);

    // The GUI thread stays blocked, processing no event, until the page has its reply.
    QVERIFY(replied.tryAcquire(1, 20000));
    {
        QMutexLocker locker(&receivedMutex);
        QCOMPARE(received.size(), 1);
        QVERIFY(received.first().contains(QStringLiteral("99000019851203002X")));
    }
    QMetaObject::invokeMethod(
        &onPage, [&] { delete page; }, Qt::BlockingQueuedConnection);
    pageThread.quit();
    pageThread.wait();
}

void tst_WebSocketServerThread::replyForClientThatLeftIsDropped()
{
    QJsonObject simulation = ReaderFixture::card(ReaderFixture::standardFields(), QString());
    simulation.insert(QStringLiteral("delayMs"), 100);
    fixture->setReader(simulation);
    {
        WsTestClient leaving;
        QVERIFY(leaving.open(port));
        leaving.send(QStringLiteral("ID_CARD_RED"));
        leaving.webSocket().flush();
    } // gone while its card is being read

    WsTestClient staying;
    QVERIFY(staying.open(port));
    staying.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(staying.waitForMessages(1, 10000));
    QCOMPARE(staying.messages.size(), 1);
    QVERIFY(staying.isConnected());
}

void tst_WebSocketServerThread::faceRequestAndFaceReply()
{
    QSignalSpy begin(worker, &WebSocketServerThread::signal_beginCollect);
    WsTestClient asking, other;
    QVERIFY(asking.open(extraPort));
    QVERIFY(other.open(port));
    asking.send(QStringLiteral("ID_FACE_RED"));
    QTRY_COMPARE(begin.count(), 1);
    const quint64 number = begin.first().at(0).toULongLong();
    QVERIFY(begin.first().at(2).toBool());

    // The photo goes out as the bytes the face services judged.
    const QByteArray jpeg = QByteArray::fromBase64("/9j/4AAQSkZJRg+/");
    QMetaObject::invokeMethod(
        worker, [&] { worker->slot_recCollectFace(number, jpeg); }, Qt::BlockingQueuedConnection);
    QVERIFY(asking.waitForMessages(1));
    QCOMPARE(asking.messages.first(), QStringLiteral(R"({"ImgCode":"/9j/4AAQSkZJRg+/","type":2})"));
    // The request ended with its photo: a second photo for it goes nowhere,
    // and another page may ask.
    QMetaObject::invokeMethod(
        worker, [&] { worker->slot_recCollectFace(number, jpeg); }, Qt::BlockingQueuedConnection);

    // A collection of the clerk's own has a number too, and no page.
    QMetaObject::invokeMethod(
        worker, &WebSocketServerThread::slot_collectForProgram, Qt::BlockingQueuedConnection);
    QTRY_COMPARE(begin.count(), 2);
    const quint64 own = begin.last().at(0).toULongLong();
    QVERIFY(own != number);
    QVERIFY(!begin.last().at(2).toBool());
    QMetaObject::invokeMethod(
        worker, [&] { worker->slot_recCollectFace(own, QByteArray("abc")); }, Qt::BlockingQueuedConnection);
    other.send(QStringLiteral("ID_FACE_RED"));
    QTRY_COMPARE(begin.count(), 3);
    QVERIFY(other.messages.isEmpty());
    QCOMPARE(asking.messages.size(), 1);
}

// The face page stops collecting for a page that has gone; only the page whose
// request is open counts.
void tst_WebSocketServerThread::faceRequesterLeavingIsTold()
{
    QSignalSpy begin(worker, &WebSocketServerThread::signal_beginCollect);
    QSignalSpy gone(worker, &WebSocketServerThread::signal_faceRequestLeft);
    // Two pages of one origin (the second takes the request over) and a bystander.
    const QString platform = QStringLiteral("https://platform.example");
    auto *first = new WsTestClient(platform);
    auto *asking = new WsTestClient(platform);
    auto *bystander = new WsTestClient;
    QVERIFY(first->open(port));
    QVERIFY(asking->open(extraPort));
    QVERIFY(bystander->open(port));
    first->send(QStringLiteral("ID_FACE_RED"));
    QTRY_COMPARE(begin.count(), 1);
    asking->send(QStringLiteral("ID_FACE_RED"));
    QTRY_COMPARE(begin.count(), 2);

    // Pages that are not the last to ask leave unnoticed.
    for (WsTestClient *leaving : {first, bystander}) {
        leaving->webSocket().close();
        QVERIFY(leaving->waitForDisconnected());
        delete leaving;
    }

    delete asking;
    QTRY_COMPARE(gone.count(), 1);
    QCOMPARE(gone.first().at(0).toULongLong(), begin.last().at(0).toULongLong());
}

void tst_WebSocketServerThread::faceRequestStaysWithItsOrigin_data()
{
    QTest::addColumn<QString>("firstOrigin");
    QTest::addColumn<QString>("secondOrigin");
    // The face page's end of the first page's request: none, of its latest
    // request, or one of an earlier request of that page that comes late.
    QTest::addColumn<QString>("firstEnded");
    QTest::addColumn<bool>("takesOver");

    QTest::newRow("another site") << "https://platform.example"
                                  << "https://other.example"
                                  << "no" << false;
    QTest::newRow("the same site (a reload, a second tab)") << "https://platform.example"
                                                            << "https://platform.example"
                                                            << "no" << true;
    QTest::newRow("a page from a file") << "https://platform.example"
                                        << "null"
                                        << "no" << false;
    QTest::newRow("a page without an origin") << "https://platform.example" << QString() << "no" << false;
    QTest::newRow("two pages from files") << "null"
                                          << "null"
                                          << "no" << false;
    QTest::newRow("two pages without an origin") << QString() << QString() << "no" << false;
    QTest::newRow("another site once the request ended") << "https://platform.example"
                                                         << "https://other.example"
                                                         << "latest" << true;
    QTest::newRow("another site after the page asked again") << "https://platform.example"
                                                             << "https://other.example"
                                                             << "again" << false;
}

// While a page's face request is open, the photo stays with it: only a page of
// the same site may take the request over.
void tst_WebSocketServerThread::faceRequestStaysWithItsOrigin()
{
    QFETCH(QString, firstOrigin);
    QFETCH(QString, secondOrigin);
    QFETCH(QString, firstEnded);
    QFETCH(bool, takesOver);

    QSignalSpy begin(worker, &WebSocketServerThread::signal_beginCollect);
    WsTestClient first(firstOrigin), second(secondOrigin);
    QVERIFY(first.open(port));
    QVERIFY(second.open(extraPort));
    first.send(QStringLiteral("ID_FACE_RED"));
    QTRY_COMPARE(begin.count(), 1);
    QCOMPARE(begin.first().at(1).toString(), firstOrigin);
    const quint64 number = begin.first().at(0).toULongLong();
    if (firstEnded == QLatin1String("again")) {
        // The page asks again: it joins its open request.
        first.send(QStringLiteral("ID_FACE_RED"));
        QTRY_COMPARE(begin.count(), 2);
        QCOMPARE(begin.last().at(0).toULongLong(), number);
    }
    if (firstEnded == QLatin1String("latest")) {
        QMetaObject::invokeMethod(
            worker, [&] { worker->slot_faceRequestEnded(number, QString()); }, Qt::BlockingQueuedConnection);
    }
    const int beganBefore = begin.count();

    second.send(QStringLiteral("ID_FACE_RED"));
    // Answered after the face request on the same connection: it has been handled.
    second.send(QStringLiteral("TOLVANE_STATUS"));
    QVERIFY(second.waitForMessages(1));
    QCOMPARE(begin.count(), beganBefore + (takesOver ? 1 : 0));

    // The photo goes to the page whose request the face page serves.
    const quint64 served_ = begin.last().at(0).toULongLong();
    QMetaObject::invokeMethod(
        worker, [&] { worker->slot_recCollectFace(served_, QByteArray::fromBase64("abcd")); },
        Qt::BlockingQueuedConnection);
    WsTestClient &served = takesOver ? second : first;
    QVERIFY(served.waitForMessages(takesOver ? 2 : 1));
    QCOMPARE(served.messages.last(), QStringLiteral(R"({"ImgCode":"abcd","type":2})"));
    // The other has had nothing but its status: a status asked now comes next.
    WsTestClient &other = takesOver ? first : second;
    other.send(QStringLiteral("TOLVANE_STATUS"));
    QVERIFY(other.waitForMessages(takesOver ? 1 : 2));
    for (const QString &message : other.messages)
        QVERIFY(message.contains(QStringLiteral("\"version\"")));
}

// A page that sends a thousand card requests at once does not keep another
// page from the reader: its requests share reads, origins take turns, and each
// request gets exactly one reply.
void tst_WebSocketServerThread::oneOriginCannotHoldTheReader()
{
    QJsonObject simulation = ReaderFixture::card(ReaderFixture::standardFields(), QString());
    simulation.insert(QStringLiteral("delayMs"), 70); // a read is three calls
    fixture->setReader(simulation);
    LogCapture log;

    WsTestClient flooding(QStringLiteral("https://flood.example")),
        patient(QStringLiteral("https://platform.example"));
    QVERIFY(flooding.open(port));
    QVERIFY(patient.open(extraPort));
    const int asked = 1000;
    for (int i = 0; i < asked; ++i)
        flooding.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(flooding.webSocket().flush());
    QTRY_VERIFY(readsBegun() >= 1);
    int cardsBefore = -1;
    connect(&patient, &WsTestClient::messageReceived, this,
        [&] { cardsBefore = int(flooding.messages.filter(QStringLiteral("\"type\":1")).size()); });
    patient.send(QStringLiteral("ID_CARD_RED"));

    QVERIFY(patient.waitForMessages(1, 20000));
    QVERIFY(flooding.waitForMessages(asked, 20000));
    QVERIFY(patient.messages.first().contains(QStringLiteral("99000019851203002X")));
    // Before the patient page's turn, the flooding page had at most its
    // running read and the one its waiting requests share.
    QVERIFY2(cardsBefore <= 1 + CardQueue::maxWaitingPerOrigin, qPrintable(QString::number(cardsBefore)));
    const int cards = int(flooding.messages.filter(QStringLiteral("99000019851203002X")).size());
    const int refused = int(flooding.messages.filter(QRegularExpression(QStringLiteral("^false$"))).size());
    QCOMPARE(cards + refused, asked);
    // A few reads answer the flood, whichever way its requests arrived.
    QVERIFY(readsBegun() <= 6);
    QVERIFY(refused >= asked - (readsBegun() - 1) * (1 + CardQueue::maxWaitingPerOrigin));
    const int refusalLines = int(log.linesWith(QStringLiteral("too many wait for the reader")).size());
    QVERIFY(refusalLines >= 1 && refusalLines < readsBegun());
    // Nothing more comes: a status asked now is the next message.
    flooding.send(QStringLiteral("TOLVANE_STATUS"));
    QVERIFY(flooding.waitForMessages(asked + 1));
    QVERIFY(flooding.messages.last().contains(QStringLiteral("\"version\"")));
}

void tst_WebSocketServerThread::extraPortOutsideTheRangeIsNotServed()
{
    // 65536 above a free port: served, it would wrap around to that port.
    const quint16 wrapped = freePort();
    WebSocketServerThread own;
    own.setPorts(freePort(), 65536 + wrapped);
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("The second port \\d+ is no TCP port")));
    own.slot_startwork();
    QVERIFY(own.serverPort() != 0);
    QCOMPARE(own.extraServerPort(), quint16(0));
}

void tst_WebSocketServerThread::programWithoutReaderLibraryAnswersError()
{
    ProgramCopy copy;
    QVERIFY(copy.isValid());
#ifdef Q_OS_WIN
    QVERIFY(copy.removeFromBin(QStringLiteral("SDTAPI.dll")));
#else
    QVERIFY(copy.removeFromBin(QStringLiteral("libSDTAPI.so")));
#endif
    copy.start();
    QVERIFY(copy.waitUntilServing());
    WsTestClient client;
    QVERIFY(client.open(10080));
    client.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(client.waitForMessages(1));
    QCOMPARE(client.messages, QStringList {QStringLiteral("error")});
    // The status says why.
    client.send(QStringLiteral("TOLVANE_STATUS"));
    QVERIFY(client.waitForMessages(2));
    const QJsonObject status = QJsonDocument::fromJson(client.messages.at(1).toUtf8()).object();
    QCOMPARE(status.value(QStringLiteral("reader")), QJsonValue(false));
    QCOMPARE(status.value(QStringLiteral("ports")).toArray(), (QJsonArray {10080, 10081}));
    copy.stop();
    QVERIFY(copy.runLog().contains(QStringLiteral("SDTAPI")));
}

// Five pages ask at once of a slow reader: reads run one at a time, and each
// reply arrives while the next read is still going on, not all at the end.
void tst_WebSocketServerThread::eachReplyLeavesWhileTheNextReadRuns()
{
    QJsonObject simulation = ReaderFixture::card(ReaderFixture::standardFields(), QString());
    simulation.insert(QStringLiteral("delayMs"), 400); // a read is three calls
    fixture->setReader(simulation);

    std::vector<std::unique_ptr<WsTestClient>> pages;
    QList<int> beganAtReply;
    for (int i = 0; i < 5; ++i) {
        // Pages of one origin would share a read.
        pages.push_back(std::make_unique<WsTestClient>(QStringLiteral("https://page%1.example").arg(i)));
        QVERIFY(pages.back()->open(i % 2 ? extraPort : port));
        connect(
            pages.back().get(), &WsTestClient::messageReceived, this, [&] { beganAtReply << readsBegun(); });
    }
    for (const auto &page : pages)
        page->send(QStringLiteral("ID_CARD_RED"));
    QTRY_COMPARE_WITH_TIMEOUT(beganAtReply.size(), 5, 30000);

    for (int k = 1; k <= 5; ++k)
        QVERIFY2(beganAtReply.at(k - 1) <= k + 1,
            qPrintable(
                QStringLiteral("reply %1 came after read %2 began").arg(k).arg(beganAtReply.at(k - 1))));
    for (const auto &page : pages)
        QVERIFY(page->messages.first().contains(QStringLiteral("99000019851203002X")));
    // One read at a time: the calls of two reads never mix.
    const QStringList oneRead {QStringLiteral("InitComm 1001"), QStringLiteral("Authenticate"),
        QStringLiteral("ReadBaseMsgPhoto ") + fixture->photoFolder()};
    QCOMPARE(fixture->trace(), oneRead + oneRead + oneRead + oneRead + oneRead);
}

// The connection of a page is not held up by a read: it completes its
// handshake and has its ping answered while the read goes on.
void tst_WebSocketServerThread::pageConnectingDuringAReadIsAnswered()
{
    QJsonObject simulation = ReaderFixture::card(ReaderFixture::standardFields(), QString());
    simulation.insert(QStringLiteral("delayMs"), 1000);
    fixture->setReader(simulation);

    WsTestClient asking;
    QVERIFY(asking.open(port));
    asking.send(QStringLiteral("ID_CARD_RED"));
    QTRY_COMPARE_WITH_TIMEOUT(readsBegun(), 1, 10000);

    WsTestClient arriving;
    QVERIFY(arriving.open(extraPort));
    QSignalSpy pong(&arriving.webSocket(), &QWebSocket::pong);
    arriving.webSocket().ping("still there?");
    QTRY_COMPARE(pong.count(), 1);
    // The read has not even reached its last call.
    QVERIFY(fixture->trace().filter(QStringLiteral("ReadBaseMsgPhoto")).isEmpty());
    QVERIFY(asking.messages.isEmpty());

    QVERIFY(asking.waitForMessages(1, 15000));
    QVERIFY(arriving.messages.isEmpty());
}

// Requests wait for the reader in order; one whose page has gone by its turn
// is dropped without a read.
void tst_WebSocketServerThread::requestOfAPageThatLeftCausesNoRead()
{
    QJsonObject simulation = ReaderFixture::card(ReaderFixture::standardFields(), QString());
    simulation.insert(QStringLiteral("delayMs"), 300);
    fixture->setReader(simulation);
    LogCapture log;

    WsTestClient first, leaving, last;
    QVERIFY(first.open(port));
    QVERIFY(leaving.open(port));
    QVERIFY(last.open(extraPort));
    first.send(QStringLiteral("ID_CARD_RED"));
    QTRY_COMPARE_WITH_TIMEOUT(readsBegun(), 1, 10000);
    leaving.send(QStringLiteral("ID_CARD_RED"));
    leaving.webSocket().close();
    QVERIFY(leaving.waitForDisconnected());
    last.send(QStringLiteral("ID_CARD_RED"));

    QVERIFY(first.waitForMessages(1, 15000));
    QVERIFY(last.waitForMessages(1, 15000));
    QCOMPARE(readsBegun(), 2);
    QCOMPARE(log.linesWith(QStringLiteral("dropped: the page has gone")).size(), 1);
}

// A page that asks and asks but never reads is closed once its unread replies
// pass the bound; its requests still waiting are dropped, and a page that
// arrived meanwhile is served.
void tst_WebSocketServerThread::pageThatNeverReadsIsClosedWhileOthersAreServed()
{
    // A photo of noise: replies of several kilobytes, as with a real card.
    QImage noise(102, 126, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 97 + y * 31) % 256, (x * y * 13) % 256, (x * 7 + y * 71) % 256));
    }
    const QString photo = fixture->root() + QStringLiteral("/noise.png");
    QVERIFY(noise.save(photo));
    fixture->setReader(ReaderFixture::card(ReaderFixture::standardFields(), photo));
    LogCapture log;

    RawWsClient hoarder;
    QVERIFY(hoarder.connectTo(QHostAddress::LocalHost, port, 4096));
    hoarder.sendRequest(QStringLiteral("https://platform.example.gov.cn"));
    QVERIFY(hoarder.waitForAnswer().startsWith("HTTP/1.1 101"));
    // It fills its share of the reader again each time a read has begun, as
    // a page flooding the reader would.
    int asked = 0;
    int readsSeen = -1;
    const auto flood = [&] {
        if (readsBegun() == readsSeen)
            return;
        readsSeen = readsBegun();
        for (int i = 0; i < CardQueue::maxWaitingPerOrigin; ++i)
            hoarder.sendText("ID_CARD_RED");
        hoarder.socket().flush();
        asked += CardQueue::maxWaitingPerOrigin;
    };
    flood();
    QTRY_VERIFY_WITH_TIMEOUT((flood(), readsBegun() > 3), 10000);

    WsTestClient other(QStringLiteral("https://other.example"));
    QVERIFY(other.open(extraPort));
    other.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(QTest::qWaitFor([&] { return flood(), !other.messages.isEmpty(); }, 60000));
    QVERIFY(other.messages.first().contains(QStringLiteral("99000019851203002X")));
    QVERIFY(QTest::qWaitFor(
        [&] { return flood(), log.linesWith(QStringLiteral("with 1008: over")).size() == 1; }, 60000));
    QVERIFY(hoarder.waitForEnd(10000));
    // The replies it would never have read were not even made.
    QVERIFY(readsBegun() < asked);
}

// A page that closes as pages do leaves no error line; a connection reset does.
void tst_WebSocketServerThread::normalCloseIsNoErrorResetIs()
{
    fixture->setReader(QJsonObject {{QStringLiteral("card"), QStringLiteral("absent")}});
    LogCapture log;
    const QString errorLine = QStringLiteral("服务端发送错误");
    {
        WsTestClient page;
        QVERIFY(page.open(port));
        page.send(QStringLiteral("ID_CARD_RED"));
        QVERIFY(page.waitForMessages(1));
        page.webSocket().close();
        QVERIFY(page.waitForDisconnected());
    }
    RawWsClient broken;
    QVERIFY(broken.connectTo(QHostAddress::LocalHost, extraPort));
    broken.sendRequest();
    QVERIFY(broken.waitForAnswer().startsWith("HTTP/1.1 101"));
    broken.sendText("ID_CARD_RED");
    // The reply is left unread, so the end is a reset.
    QTRY_VERIFY(broken.socket().bytesAvailable() > 0 || broken.socket().waitForReadyRead(10));
    broken.reset();
    QTRY_COMPARE(log.linesWith(errorLine).size(), 1);
    QVERIFY2(!log.linesWith(errorLine).first().contains(QStringLiteral("Unknown error")),
        qPrintable(log.linesWith(errorLine).first()));
}

// Connections that never complete the handshake are closed on both ports,
// after the 10 s the bridge gives them.
void tst_WebSocketServerThread::halfOpenConnectionsAreClosedOnBothPorts()
{
    RawWsClient onMain, onExtra;
    QVERIFY(onMain.connectTo(QHostAddress::LocalHost, port));
    QVERIFY(onExtra.connectTo(QHostAddress::LocalHost, extraPort));
    onExtra.socket().write("GET / HTTP/1.1\r\n");
    QVERIFY(onMain.waitForEnd(30000));
    QVERIFY(onExtra.waitForEnd(30000));
}

QTEST_MAIN(tst_WebSocketServerThread)
// A page may ask for the status at any time: the answer does not wait for the
// card read in progress, names this build's version, the loaded reader library,
// the face page's state and the two ports, and every other request keeps its
// reply.
void tst_WebSocketServerThread::statusIsAnsweredWhileACardIsRead()
{
    QJsonObject simulation = ReaderFixture::card(ReaderFixture::standardFields(), QString());
    simulation.insert(QStringLiteral("delayMs"), 1500); // a read is three calls
    fixture->setReader(simulation);
    WsTestClient cardPage, statusPage;
    QVERIFY(cardPage.open(port));
    QVERIFY(statusPage.open(extraPort));
    cardPage.send(QStringLiteral("ID_CARD_RED"));
    QTRY_COMPARE(readsBegun(), 1);

    statusPage.send(QStringLiteral("TOLVANE_STATUS"));
    QVERIFY(statusPage.waitForMessages(1, 2000));
    QVERIFY2(cardPage.messages.isEmpty(), "the status waited for the card");
    const QString expected = QStringLiteral(R"({"collecting":false,"ports":[%1,%2],"reader":true,"type":0,)"
                                            R"("version":"%3"})")
                                 .arg(port)
                                 .arg(extraPort)
                                 .arg(QStringLiteral(TOLVANE_VERSION));
    QCOMPARE(statusPage.messages, QStringList {expected});
    QVERIFY(QVersionNumber::fromString(QStringLiteral(TOLVANE_VERSION)).segmentCount() == 3);

    // The face page's state, asked afresh; the card page gets its card and
    // nothing else.
    faceCollecting = true;
    cardPage.send(QStringLiteral("TOLVANE_STATUS"));
    QVERIFY(cardPage.waitForMessages(1));
    QCOMPARE(QJsonDocument::fromJson(cardPage.messages.first().toUtf8())
                 .object()
                 .value(QStringLiteral("collecting")),
        QJsonValue(true));
    QVERIFY(cardPage.waitForMessages(2, 15000));
    QVERIFY(cardPage.messages.at(1).startsWith(QStringLiteral(R"({"Address":)")));
    QCOMPARE(statusPage.messages.size(), 1);
}

#include "tst_websocketserverthread.moc"
