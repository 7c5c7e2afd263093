/*
 * Tests IdCardHelper against the reader library loaded from the build folder, driven through
 * ReaderFixture, which prepares a work folder, a simulation of the reader and a trace of the
 * library calls made. Each test sets the simulation and reads with a helper through readCard
 * (page) or readCardForClient (with an address and port). It then checks the emitted type, the
 * nine record fields, the photo written under cardphoto and the traced calls. initTestCase must
 * run first: it registers the shared record types and points the library loader at the program
 * folder. As the rows pair them, type 1 is a card read, 2 is no card or an unusable read, and 3 is
 * no reader or an unusable simulation.
 */
#include "idcard/IdCardHelper.h"
#include "idcard/SdtApiLibrary.h"
#include "shell/base/SharedRecords.h"
#include "tests/idcard/ReaderFixture.h"

#include <QDir>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopedPointer>
#include <QTest>

namespace {

// Lists the record's nine text fields in the order the reader delivers them, so index 2 is the
// nation, 4 the address and 5 the ID number, as the withItem calls below rely on; ip and port are
// left out and checked on their own.
QStringList recordFields(const IDCardReadData &record)
{
    return {record.name, record.sex, record.nation, record.birthday, record.address, record.idCard,
        record.extra1, record.extra2, record.extra3};
}

QStringList emptyFields()
{
    // Nine empty strings, the shape recordFields gives for a record in which no field was filled,
    // as after a failed read.
    return QVector<QString>(9).toList();
}

// Takes the list by value and returns the copy with one item replaced; the index must lie within
// the list, since operator[] does not grow it.
QStringList withItem(QStringList fields, int index, const QString &value)
{
    fields[index] = value;
    return fields;
}

// Creates the nested folder below `base` whose absolute path, followed by
// "/cardphoto", takes exactly `bytes` bytes in the local 8-bit code page.
QString folderOfLength(const QString &base, int bytes, const QString &unit)
{
    const int unitBytes = unit.toLocal8Bit().size();
    QString path = QDir(base).canonicalPath();
    // Bytes still to add as "/component" pieces. With a 40-byte canonical base and 199 bytes: 199
    // − 10 − 40 = 149, added as 61 + 61 + 27. With 62 left, taking 61 would leave 1, so 60 is
    // taken and then 2.
    int extra = bytes - int(qstrlen("/cardphoto")) - path.toLocal8Bit().size();
    while (extra > 1) {
        // A separator and a component; never leave a single byte for the last one.
        int chunk = qMin(extra, 61);
        if (extra - chunk == 1)
            --chunk;
        QString component;
        int used = 0;
        // Each component is chunk − 1 bytes: as many whole units as fit, then ASCII 'a' for
        // whatever a multi-byte unit could not fill, so the byte count is exact whatever width the
        // code page gives the unit.
        while (used + unitBytes <= chunk - 1) {
            component += unit;
            used += unitBytes;
        }
        component += QString(chunk - 1 - used, QLatin1Char('a'));
        path += QLatin1Char('/') + component;
        extra -= chunk;
    }
    // mkpath creates every level, including the cardphoto folder the helper writes into; if extra
    // started at 1 or less nothing was added, and the size check in photoFolderBuffer catches the
    // mismatch.
    QDir().mkpath(path + QStringLiteral("/cardphoto"));
    return path;
}

} // namespace

// QtTest runs each slot in declaration order, and each data function feeds its same-named test one
// row at a time.
class tst_IdCardHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readerTextToRecord_data();
    void readerTextToRecord();
    void readerStates_data();
    void readerStates();
    void builtInCardWithoutSimulation();
    void portOpenedForEveryReadAndClosedOnce();
    void photoFolderBuffer_data();
    void photoFolderBuffer();
};

void tst_IdCardHelper::initTestCase()
{
    tolvane::registerSharedRecords();
    // The stand-in of the build, loaded as the program loads it from its own folder.
    SdtApiLibrary::setProgramFolder(QStringLiteral(TOLVANE_BIN_DIR));
    // Stops the run early with the library's own explanation when it cannot be loaded, instead of
    // every test failing on its own.
    QVERIFY2(SdtApiLibrary::instance().isUsable(), qPrintable(SdtApiLibrary::instance().problem()));
}

void tst_IdCardHelper::readerTextToRecord_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QVariant>("reportLength");
    QTest::addColumn<QString>("workDirName");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("photo");

    // standardFields begins with 李四, 女, 汉 and 19851203, which the truncation rows below count on.
    const QStringList card = ReaderFixture::standardFields();
    // A null QVariant marks rows in which the simulation reports no count of its own;
    // readerTextToRecord turns it into JSON null.
    const QVariant trueLength;

    QTest::newRow("nine fields") << card << trueLength << "work" << card << true;
    // Only the exact nation values 其它 and 其他 become 穿青人; a longer value containing them, or
    // another nation, passes unchanged.
    QTest::newRow("nation 其它 substituted")
        << withItem(card, 2, "其它") << trueLength << "work" << withItem(card, 2, "穿青人") << true;
    QTest::newRow("nation 其他 substituted")
        << withItem(card, 2, "其他") << trueLength << "work" << withItem(card, 2, "穿青人") << true;
    QTest::newRow("nation 其他族 untouched")
        << withItem(card, 2, "其他族") << trueLength << "work" << withItem(card, 2, "其他族") << true;
    QTest::newRow("nation 蒙古 untouched")
        << withItem(card, 2, "蒙古") << trueLength << "work" << withItem(card, 2, "蒙古") << true;
    // The empty sex vanishes and every later field moves up one slot, so the ID slot receives
    // 测试市公安局, which gives no photo name, and extra3 is left empty.
    QTest::newRow("empty field between two others is lost, the rest move up")
        << QStringList {"李四", "", "汉", "19851203", "测试省测试市幸福街8号", "99000019851203002X",
               "测试市公安局", "20160301", "20360301"}
        << trueLength << "work"
        << QStringList {"李四", "汉", "19851203", "测试省测试市幸福街8号", "99000019851203002X",
               "测试市公安局", "20160301", "20360301", ""}
        << false;
    QTest::newRow("empty first field gives an empty name, no shift")
        << withItem(card, 0, "") << trueLength << "work" << withItem(card, 0, "") << true;
    // Missing items come back empty; the ID number is then empty too, so no photo is written.
    QTest::newRow("fewer than nine items leave the rest empty")
        << QStringList {"李四", "女", "汉"} << trueLength << "work"
        << QStringList {"李四", "女", "汉", "", "", "", "", "", ""} << false;
    QTest::newRow("working directory with Chinese characters")
        << card << trueLength << "工作目录/读卡" << card << true;
    // Counts above 304 are clamped, and the whole standard card is shorter than that, so it still
    // comes through intact.
    QTest::newRow("reported count above 304 taken as 304") << card << QVariant(400) << "work" << card << true;
    QTest::newRow("reported count far above 304") << card << QVariant(2000000000) << "work" << card << true;
    // "李四\0女\0汉\0" is 15 bytes.
    QTest::newRow("reported count shorter than the text")
        << card << QVariant(15) << "work" << QStringList {"李四", "女", "汉", "", "", "", "", "", ""}
        << false;
    // The cut falls at byte 304: 15 bytes for the first three items and 9 for "19851203\0" leave
    // 304 − 24 = 280 for the address. Nothing after it survives, so the ID is empty and no photo
    // is written.
    QTest::newRow("text over 304 bytes is cut")
        << withItem(card, 4, QString(290, QLatin1Char('X'))) << trueLength << "work"
        << QStringList {"李四", "女", "汉", "19851203", QString(280, QLatin1Char('X')), "", "", "", ""}
        << false;
    // From here on the record keeps the ID number exactly as read; only whether it may name a
    // photo file is tested.
    QTest::newRow("ID number with ../ writes no photo")
        << withItem(card, 5, "../../outside") << trueLength << "work" << withItem(card, 5, "../../outside")
        << false;
    QTest::newRow("ID number with backslashes writes no photo")
        << withItem(card, 5, "..\\..\\outside") << trueLength << "work"
        << withItem(card, 5, "..\\..\\outside") << false;
    QTest::newRow("ID number with a blank writes no photo")
        << withItem(card, 5, "990000 1985") << trueLength << "work" << withItem(card, 5, "990000 1985")
        << false;
    // Windows opens a device for these names in any folder and with any extension.
    QTest::newRow("ID number NUL writes no photo")
        << withItem(card, 5, "NUL") << trueLength << "work" << withItem(card, 5, "NUL") << false;
    QTest::newRow("ID number con writes no photo")
        << withItem(card, 5, "con") << trueLength << "work" << withItem(card, 5, "con") << false;
    QTest::newRow("ID number COM1 writes no photo")
        << withItem(card, 5, "COM1") << trueLength << "work" << withItem(card, 5, "COM1") << false;
    QTest::newRow("ID number Lpt9 writes no photo")
        << withItem(card, 5, "Lpt9") << trueLength << "work" << withItem(card, 5, "Lpt9") << false;
    // Only the exact device names, in any letter case, are refused; CONSOLE gets its photo like
    // any number.
    QTest::newRow("ID number CONSOLE is a plain name")
        << withItem(card, 5, "CONSOLE") << trueLength << "work" << withItem(card, 5, "CONSOLE") << true;
    QTest::newRow("ID number with full-width digits writes no photo")
        << withItem(card, 5, "９９００００") << trueLength << "work" << withItem(card, 5, "９９００００")
        << false;
}

void tst_IdCardHelper::readerTextToRecord()
{
    QFETCH(QStringList, fields);
    QFETCH(QVariant, reportLength);
    QFETCH(QString, workDirName);
    QFETCH(QStringList, expected);
    QFETCH(bool, photo);

    // The fixture prepares a work folder named workDirName; the Chinese row checks that a
    // non-ASCII path still receives the photo.
    ReaderFixture fixture(workDirName);
    QVERIFY(fixture.isValid());
    // The card's photo source is a 102 x 126 image written by the fixture; the helper is expected
    // to turn it into the JPEG checked at the end.
    QJsonObject simulation
        = ReaderFixture::card(fields, fixture.writeImage("card.png", QSize(102, 126), Qt::darkGreen));
    simulation.insert(
        "reportLength", reportLength.isNull() ? QJsonValue() : QJsonValue(reportLength.toInt()));
    fixture.setReader(simulation);

    IdCardHelper helper;
    const ReaderFixture::Result result = ReaderFixture::readCardForClient(helper, "127.0.0.1", 50123);
    // Each read emits exactly once, and every row here counts as a card read (type 1), even when
    // fields were lost or cut.
    QCOMPARE(result.emissions, 1);
    QCOMPARE(result.type, 1);
    QCOMPARE(recordFields(result.record), expected);
    // The client's address and port pass through to the record unchanged.
    QCOMPARE(result.record.ip, QStringLiteral("127.0.0.1"));
    QCOMPARE(result.record.port, 50123);

    // The photo lands as "cardphoto/<ID number>.jpg" and nowhere else.
    const QStringList expectedFiles
        = photo ? QStringList {fixture.photoPath(result.record.idCard)} : QStringList();
    QCOMPARE(fixture.jpegFiles(), expectedFiles);
}

void tst_IdCardHelper::readerStates_data()
{
    QTest::addColumn<QByteArray>("simulation");
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("calls");

    // Each read calls the library in this order and stops at the first step that fails, so the
    // trace shows how far it got; %1 becomes the photo folder.
    const QStringList initOnly {"InitComm 1001"};
    const QStringList upToAuthenticate {"InitComm 1001", "Authenticate"};
    const QStringList upToRead {"InitComm 1001", "Authenticate", "ReadBaseMsgPhoto %1"};

    QTest::newRow("reader absent") << QByteArray(R"({"reader": "absent"})") << 3 << initOnly;
    QTest::newRow("no card") << QByteArray(R"({"card": "absent"})") << 2 << upToAuthenticate;
    QTest::newRow("card unreadable") << QByteArray(R"({"card": "unreadable"})") << 2 << upToRead;
    QTest::newRow("card present") << QByteArray(R"({"card": "present", "reader": "ok"})") << 1 << upToRead;
    // A read that reports success with no text (or a negative count) is no card.
    QTest::newRow("card read with 0 bytes") << QByteArray(R"({"reportLength": 0})") << 2 << upToRead;
    QTest::newRow("card read with -1 bytes") << QByteArray(R"({"reportLength": -1})") << 2 << upToRead;
    QTest::newRow("card read with no fields") << QByteArray(R"({"fields": []})") << 2 << upToRead;
    // Without a trace in the file only the outcome can be seen.
    QTest::newRow("simulation file not JSON") << QByteArray("{reader: ok") << 3 << QStringList();
    // Valid JSON with values the simulation does not accept gives the same outcome as text that is
    // not JSON.
    QTest::newRow("simulation file with an unknown reader state")
        << QByteArray(R"({"reader": "on"})") << 3 << QStringList();
    QTest::newRow("simulation file with fields not strings")
        << QByteArray(R"({"fields": [1, 2]})") << 3 << QStringList();
}

void tst_IdCardHelper::readerStates()
{
    QFETCH(QByteArray, simulation);
    QFETCH(int, type);
    QFETCH(QStringList, calls);

    ReaderFixture fixture;
    QVERIFY(fixture.isValid());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(simulation, &error);
    // Only a JSON object goes through setReader; anything else is written as raw text, so
    // malformed files reach the library unchanged.
    if (error.error == QJsonParseError::NoError && document.isObject())
        fixture.setReader(document.object());
    else
        fixture.setReaderFileText(simulation);

    IdCardHelper helper;
    // One helper reads twice, once for the page and once for a client, and both reads must give
    // the same type.
    const ReaderFixture::Result page = ReaderFixture::readCard(helper);
    QCOMPARE(page.emissions, 1);
    QCOMPARE(page.type, type);
    const ReaderFixture::Result client = ReaderFixture::readCardForClient(helper, "::1", 40000);
    QCOMPARE(client.emissions, 1);
    QCOMPARE(client.type, type);
    QCOMPARE(client.record.ip, QStringLiteral("::1"));
    QCOMPARE(client.record.port, 40000);
    // On failure both records stay empty, and the page read, having no client, leaves the port at
    // 0.
    if (type != 1) {
        QCOMPARE(recordFields(page.record), emptyFields());
        QCOMPARE(recordFields(client.record), emptyFields());
        QCOMPARE(page.record.port, 0);
    }

    QStringList expectedCalls;
    // Both reads are traced, so the expected calls appear twice, each beginning with its own
    // InitComm.
    for (const QString &call : calls + calls)
        expectedCalls << (call.contains("%1") ? call.arg(fixture.photoFolder()) : call);
    QCOMPARE(fixture.trace(), expectedCalls);
}

void tst_IdCardHelper::builtInCardWithoutSimulation()
{
    ReaderFixture fixture;
    QVERIFY(fixture.isValid());
    // With SDTAPI_SIM unset and no setReader call, the read must still yield a complete card from
    // the library.
    QVERIFY(qgetenv("SDTAPI_SIM").isEmpty());

    IdCardHelper helper;
    const ReaderFixture::Result result = ReaderFixture::readCard(helper);
    QCOMPARE(result.type, 1);
    QVERIFY(!result.record.name.isEmpty());
    QVERIFY(!result.record.sex.isEmpty());
    QVERIFY(!result.record.nation.isEmpty());
    // Only the shape is checked: an 8-character birthday, an 18-character ID number, and a 102 x
    // 126 JPEG photo named after that number.
    QCOMPARE(result.record.birthday.size(), 8);
    QVERIFY(!result.record.address.isEmpty());
    QCOMPARE(result.record.idCard.size(), 18);
    QVERIFY(!result.record.extra3.isEmpty());
    QImageReader photo(fixture.photoPath(result.record.idCard));
    QCOMPARE(photo.format(), QByteArray("jpeg"));
    QCOMPARE(photo.size(), QSize(102, 126));
}

void tst_IdCardHelper::portOpenedForEveryReadAndClosedOnce()
{
    ReaderFixture fixture;
    QVERIFY(fixture.isValid());
    const QString read = QStringLiteral("ReadBaseMsgPhoto ") + fixture.photoFolder();

    // Held in a QScopedPointer so the helper can be destroyed at a chosen point and the CloseComm
    // it causes can be seen in the trace.
    QScopedPointer<IdCardHelper> helper(new IdCardHelper);
    fixture.setReader(QJsonObject {});
    QCOMPARE(ReaderFixture::readCardForClient(*helper, "127.0.0.1", 1).type, 1);
    QCOMPARE(ReaderFixture::readCard(*helper).type, 1);
    fixture.setReader(QJsonObject {{"reader", "absent"}});
    // With the reader absent each read reaches only InitComm and reports type 3; the next read
    // tries again rather than keeping a failed state.
    QCOMPARE(ReaderFixture::readCardForClient(*helper, "127.0.0.1", 1).type, 3);
    QCOMPARE(ReaderFixture::readCardForClient(*helper, "127.0.0.1", 1).type, 3);
    // The reader plugged in again: the next read opens it anew.
    fixture.setReader(QJsonObject {});
    QCOMPARE(ReaderFixture::readCardForClient(*helper, "127.0.0.1", 1).type, 1);

    // Five reads: two full, two stopping at InitComm, then a full one again, and no CloseComm
    // while the helper lives.
    const QStringList reads {"InitComm 1001", "Authenticate", read, "InitComm 1001", "Authenticate", read,
        "InitComm 1001", "InitComm 1001", "InitComm 1001", "Authenticate", read};
    QCOMPARE(fixture.trace(), reads);

    helper.reset();
    QCOMPARE(fixture.trace(), reads + QStringList {"CloseComm"});

    // Closed once also when nothing was read.
    QFile::remove(fixture.tracePath());
    // With the old trace removed only this helper's calls count: built and destroyed with no read,
    // it still closes exactly once.
    helper.reset(new IdCardHelper);
    helper.reset();
    QCOMPARE(fixture.trace(), QStringList {"CloseComm"});
}

void tst_IdCardHelper::photoFolderBuffer_data()
{
    QTest::addColumn<bool>("forClient");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("type");

    // Bytes of "<working directory>/cardphoto"; the buffer keeps one for the end.
    QTest::newRow("page read, 199 bytes fit") << false << 199 << "a" << 1;
    // The limits differ by read: 199 bytes of folder path for the page and 299 for a client; one
    // byte more gives type 2.
    QTest::newRow("page read, 200 bytes too long") << false << 200 << "a" << 2;
    QTest::newRow("client read, 200 bytes fit") << true << 200 << "a" << 1;
    QTest::newRow("client read, 299 bytes fit") << true << 299 << "a" << 1;
    QTest::newRow("client read, 300 bytes too long") << true << 300 << "a" << 2;
    // Fewer than 300 characters, but more bytes.
    QTest::newRow("client read, Chinese characters over 300 bytes") << true << 330 << "卡" << 2;
    QTest::newRow("page read, Chinese characters within 199 bytes") << false << 197 << "卡" << 1;
}

void tst_IdCardHelper::photoFolderBuffer()
{
    QFETCH(bool, forClient);
    QFETCH(int, bytes);
    QFETCH(QString, unit);
    QFETCH(int, type);

    ReaderFixture fixture;
    QVERIFY(fixture.isValid());
    // The working directory is built so that "<work>/cardphoto" is exactly bytes long in the local
    // code page, which the next check confirms before any read.
    const QString work = folderOfLength(fixture.root(), bytes, unit);
    const QByteArray photoFolder = (work + QStringLiteral("/cardphoto")).toLocal8Bit();
    QCOMPARE(photoFolder.size(), bytes);
    // The traced folder is the current directory plus /cardphoto, so switching to work sets the
    // path length under test.
    QVERIFY(QDir::setCurrent(work));
    fixture.setReader(ReaderFixture::card(
        ReaderFixture::standardFields(), fixture.writeImage("card.png", QSize(102, 126), Qt::blue)));

    // LogCapture collects log output while it lives; a refused folder must be logged exactly once.
    LogCapture log;
    IdCardHelper helper;
    const ReaderFixture::Result result = forClient ? ReaderFixture::readCardForClient(helper, "127.0.0.1", 2)
                                                   : ReaderFixture::readCard(helper);
    QCOMPARE(result.type, type);
    const QString jpeg = work + "/cardphoto/" + ReaderFixture::standardFields().at(5) + ".jpg";
    if (type == 1) {
        QVERIFY(QFileInfo::exists(jpeg));
        // On success the library receives the full folder path exactly as built.
        QCOMPARE(fixture.trace().last(), "ReadBaseMsgPhoto " + work + "/cardphoto");
    } else {
        QVERIFY(!QFileInfo::exists(jpeg));
        // The card is selected as on every read; the folder never reaches the library.
        QCOMPARE(fixture.trace(), (QStringList {"InitComm 1001", "Authenticate"}));
        QCOMPARE(log.linesWith("photo folder").size(), 1);
        QCOMPARE(recordFields(result.record), emptyFields());
    }
}

// Runs without a QApplication, since the tests here create no widgets.
QTEST_GUILESS_MAIN(tst_IdCardHelper)
#include "tst_idcardhelper.moc"
