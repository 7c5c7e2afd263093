/*
 * Checks how the reader library's answers are classified. Each row sets the answers through
 * SDTAPI_ANSWERS, then reads once for the page and once for a client with the same IdCardHelper,
 * checking each result's type and record. Type 1 is success, 3 is a failed InitComm and 2 is a
 * failed Authenticate or ReadBaseMsgPhoto.
 */
#include "idcard/IdCardHelper.h"
#include "idcard/SdtApiLibrary.h"
#include "shell/base/SharedRecords.h"
#include "tests/idcard/ReaderFixture.h"

#include <QTest>

// Which answers of the reader library count as success: any non-zero one for the
// page's reads, only 1 for a client's.
class tst_ReaderAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answers_data();
    void answers();
};

void tst_ReaderAnswers::initTestCase()
{
    tolvane::registerSharedRecords();
    // Set before any IdCardHelper is built, so every helper in answers() uses this folder's
    // library.
    SdtApiLibrary::setProgramFolder(QStringLiteral(ANSWERING_SDTAPI_DIR));
    QVERIFY2(SdtApiLibrary::instance().isUsable(), qPrintable(SdtApiLibrary::instance().problem()));
}

void tst_ReaderAnswers::answers_data()
{
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<int>("pageType");
    QTest::addColumn<int>("clientType");

    // Answers go in the order InitComm, Authenticate, ReadBaseMsgPhoto. In "InitComm 2" the page
    // takes 2 as success (type 1), but the client needs exactly 1, so it reports type 3.
    QTest::newRow("all 1") << QByteArray("1,1,1") << 1 << 1;
    QTest::newRow("InitComm 2") << QByteArray("2,1,1") << 1 << 3;
    QTest::newRow("InitComm -1") << QByteArray("-1,1,1") << 1 << 3;
    QTest::newRow("InitComm 0") << QByteArray("0,1,1") << 3 << 3;
    QTest::newRow("Authenticate 2") << QByteArray("1,2,1") << 1 << 2;
    QTest::newRow("Authenticate 0") << QByteArray("1,0,1") << 2 << 2;
    QTest::newRow("ReadBaseMsgPhoto 2") << QByteArray("1,1,2") << 1 << 2;
    QTest::newRow("ReadBaseMsgPhoto 0") << QByteArray("1,1,0") << 2 << 2;
    QTest::newRow("all 144") << QByteArray("144,144,144") << 1 << 3;
}

void tst_ReaderAnswers::answers()
{
    QFETCH(QByteArray, answers);
    QFETCH(int, pageType);
    QFETCH(int, clientType);

    ReaderFixture fixture;
    QVERIFY(fixture.isValid());
    qputenv("SDTAPI_ANSWERS", answers);
    IdCardHelper helper;

    const ReaderFixture::Result page = ReaderFixture::readCard(helper);
    QCOMPARE(page.emissions, 1);
    QCOMPARE(page.type, pageType);
    // Only a successful read carries the card number "ID01"; every other type leaves it empty.
    QCOMPARE(page.record.idCard, pageType == 1 ? QStringLiteral("ID01") : QString());

    const ReaderFixture::Result client = ReaderFixture::readCardForClient(helper, "127.0.0.1", 8);
    QCOMPARE(client.emissions, 1);
    QCOMPARE(client.type, clientType);
    QCOMPARE(client.record.idCard, clientType == 1 ? QStringLiteral("ID01") : QString());
    // The port passed in, 8, comes back in the record whatever the outcome.
    QCOMPARE(client.record.port, 8);
}

QTEST_GUILESS_MAIN(tst_ReaderAnswers)
#include "tst_readeranswers.moc"
