#include "idcard/IdCardHelper.h"
#include "idcard/SdtApiLibrary.h"
#include "shell/base/SharedRecords.h"
#include "tests/idcard/ReaderFixture.h"

#include <QSize>
#include <QTest>

#include <windows.h>

// The reader library hands its texts over in the local 8-bit code page, which
// on a Chinese Windows is GBK (code page 936): two bytes a character, where
// Linux has three of UTF-8. The tests run as on a Chinese Windows (Wine takes
// the code page from LC_ALL=zh_CN.UTF-8).
class tst_CodePage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cardTextsInGbk_data();
    void cardTextsInGbk();
};

void tst_CodePage::initTestCase()
{
    if (GetACP() != 936)
        QSKIP(qPrintable(QStringLiteral("The code page is %1, not GBK's 936: Wine takes it from LC_ALL, "
                                        "which is not zh_CN here")
                             .arg(GetACP())));
    tolvane::registerSharedRecords();
    SdtApiLibrary::setProgramFolder(QStringLiteral(TOLVANE_BIN_DIR));
    QVERIFY2(SdtApiLibrary::instance().isUsable(), qPrintable(SdtApiLibrary::instance().problem()));
}

void tst_CodePage::cardTextsInGbk_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("nameBytes");

    const QStringList card = ReaderFixture::standardFields();
    QTest::newRow("ordinary card") << card << QByteArray("\xC0\xEE\xCB\xC4");
    QStringList rare = card;
    rare[0] = QStringLiteral("欧阳娜娜");
    rare[4] = QStringLiteral("测试省测试市测试区测试街道测试社区测试路一百二十三号");
    QTest::newRow("long address") << rare << QByteArray("\xC5\xB7\xD1\xF4\xC4\xC8\xC4\xC8");
}

void tst_CodePage::cardTextsInGbk()
{
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, nameBytes);

    // The stand-in writes what the maker's library would: the local code page's bytes.
    QCOMPARE(fields.first().toLocal8Bit(), nameBytes);

    ReaderFixture fixture;
    QVERIFY(fixture.isValid());
    fixture.setReader(
        ReaderFixture::card(fields, fixture.writeImage("card.png", QSize(102, 126), Qt::darkGreen)));
    IdCardHelper helper;
    const ReaderFixture::Result result = ReaderFixture::readCardForClient(helper, "127.0.0.1", 50123);
    QCOMPARE(result.type, 1);
    const IDCardReadData &record = result.record;
    QCOMPARE(QStringList({record.name, record.sex, record.nation, record.address, record.extra1}),
        QStringList({fields.at(0), fields.at(1), fields.at(2), fields.at(4), fields.at(6)}));
    QCOMPARE(fixture.jpegFiles(), QStringList {fixture.photoPath(record.idCard)});
}

QTEST_GUILESS_MAIN(tst_CodePage)
#include "tst_codepage.moc"
