/*
 * Tests how reading an ID card stores, replaces and sends the card photo. Each case builds a
 * ReaderFixture whose simulation gives the card fields and a source image, reads through
 * IdCardHelper as the page or for a client, and checks the JPEG under cardphoto. The checks cover
 * its size and colour, when a client read keeps an existing photo, cards read without a photo,
 * sending the stored bytes or a new encoding, a full disk leaving no partial file, and logs
 * showing only the end of the ID number.
 */
#include "idcard/IdCardHelper.h"
#include "idcard/SdtApiLibrary.h"
#include "shell/base/ImageBase64.h"
#include "shell/base/PictureRetention.h"
#include "shell/base/SharedRecords.h"
#include "tests/idcard/ReaderFixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// The test card's ID number; the log lines are expected to show only its last four characters,
// 002X.
const QString idNumber = QStringLiteral("99000019851203002X");

// Index 5 of standardFields is the ID number, so this gives an ordinary card that has another
// number.
QStringList cardFields(const QString &id = idNumber)
{
    QStringList fields = ReaderFixture::standardFields();
    fields[5] = id;
    return fields;
}

// The colour in the middle of a JPEG file, which keeps flat colours close.
QColor middleColour(const QString &path)
{
    const QImage image(path);
    if (image.isNull())
        return QColor();
    // An unreadable file gives an invalid QColor instead of failing here.
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// A card photo's size, smooth (a small JPEG) or noisy (a large one).
QImage picture(bool noisy)
{
    // 102 by 126 is the card photo size; 1200 by 1200 random pixels compress badly, which makes
    // the large row's JPEG exceed maxStoredJpegBytes. The fixed seed 7 gives the same picture on
    // every run.
    QImage image(noisy ? 1200 : 102, noisy ? 1200 : 126, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, noisy ? random.generate() : qRgb(x * 2, y * 2, 90));
    }
    return image;
}

bool near(const QColor &a, const QColor &b)
{
    // Each channel must be within 23; for example 255,0,0 against a decoded 240,10,5 counts as
    // near.
    return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24 && qAbs(a.blue() - b.blue()) < 24;
}

#ifdef Q_OS_UNIX
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when the file opens and every byte is written; an empty array writes zero bytes
    // and succeeds, which leaves an empty file.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A disk that is full once a file has `bytes` in it, for this process and
// while the object lives: a write beyond fails with EFBIG (SIGXFSZ ignored).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        // Without ignoring SIGXFSZ, a write past the limit would kill the process with that signal
        // instead of failing with EFBIG.
        std::signal(SIGXFSZ, SIG_IGN);
        // set is true only when the old limit was read and the new one took effect; only then does
        // the destructor restore it.
        set = ::getrlimit(RLIMIT_FSIZE, &before) == 0;
        rlimit limited = before;
        // Only the soft limit changes and rlim_max stays as it was, so the destructor can raise
        // the soft limit back.
        limited.rlim_cur = rlim_t(bytes);
        set = set && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        if (set)
            ::setrlimit(RLIMIT_FSIZE, &before);
    }
    // Not copyable, since two copies would each restore the limit.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool isSet() const { return set; }

private:
    rlimit before {};
    bool set = false;
};
#endif

} // namespace

class tst_CardPhoto : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fitsInsideKeepingAspectRatio_data();
    void fitsInsideKeepingAspectRatio();
    void clientReadKeepsExistingPhotoPageReadReplacesIt();
    void noPhotoStillReadsTheCard_data();
    void noPhotoStillReadsTheCard();
    void earlierCardPhotoNeverSentForTheNext();
    // The photo goes to the page as it is stored when it is a whole, small
    // JPEG; anything else is decoded and encoded as before.
    void sentAsStoredOrEncoded_data();
    void sentAsStoredOrEncoded();
    // A full disk, or a photo cut short by an older version, never leaves a
    // broken photo to be sent: the next read writes it whole.
    void photoWrittenWholeOrNotAtAll_data();
    void photoWrittenWholeOrNotAtAll();
    void noFullIdNumberInTheLog_data();
    void noFullIdNumberInTheLog();

private:
    // One folder for all the sentAsStoredOrEncoded rows; each row writes a file named after its
    // kind.
    QTemporaryDir photos;
};

void tst_CardPhoto::initTestCase()
{
    tolvane::registerSharedRecords();
    QVERIFY(photos.isValid());
    SdtApiLibrary::setProgramFolder(QStringLiteral(TOLVANE_BIN_DIR));
    QVERIFY2(SdtApiLibrary::instance().isUsable(), qPrintable(SdtApiLibrary::instance().problem()));
}

void tst_CardPhoto::fitsInsideKeepingAspectRatio_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QSize>("expected");

    // Each row expects the source scaled to fit 102 by 126 with its ratio kept: 300x200 scales by
    // 102/300 to 102x68, 200x600 by 126/600 to 42x126, 51x63 doubles to 102x126, and 1000x10 gives
    // 102x1.
    QTest::newRow("card size") << QSize(102, 126) << "photo.png" << QSize(102, 126);
    QTest::newRow("wide") << QSize(300, 200) << "photo.png" << QSize(102, 68);
    QTest::newRow("tall") << QSize(200, 600) << "photo.jpg" << QSize(42, 126);
    QTest::newRow("small, scaled up") << QSize(51, 63) << "photo.png" << QSize(102, 126);
    QTest::newRow("a line") << QSize(1000, 10) << "photo.png" << QSize(102, 1);
    QTest::newRow("large") << QSize(2040, 2520) << "photo.jpg" << QSize(102, 126);
}

void tst_CardPhoto::fitsInsideKeepingAspectRatio()
{
    QFETCH(QSize, source);
    QFETCH(QString, fileName);
    QFETCH(QSize, expected);

    ReaderFixture fixture;
    QVERIFY(fixture.isValid());
    fixture.setReader(ReaderFixture::card(cardFields(), fixture.writeImage(fileName, source, Qt::red)));
    IdCardHelper helper;
    // Type 1 is the message type these tests expect for a card that was read.
    QCOMPARE(ReaderFixture::readCard(helper).type, 1);

    // The stored photo is a JPEG whether the source was PNG or JPEG.
    QImageReader photo(fixture.photoPath(idNumber));
    QCOMPARE(photo.format(), QByteArray("jpeg"));
    QCOMPARE(photo.size(), expected);
    QVERIFY(near(middleColour(fixture.photoPath(idNumber)), Qt::red));
}

void tst_CardPhoto::clientReadKeepsExistingPhotoPageReadReplacesIt()
{
    ReaderFixture fixture;
    QVERIFY(fixture.isValid());
    const QString red = fixture.writeImage("red.png", QSize(102, 126), Qt::red);
    const QString blue = fixture.writeImage("blue.png", QSize(102, 126), Qt::blue);
    const QString jpeg = fixture.photoPath(idNumber);
    IdCardHelper helper;

    // A client read writes the photo only when none is there, while a page read overwrites it; the
    // order red, blue by client, blue by page, red by client checks both.
    fixture.setReader(ReaderFixture::card(cardFields(), red));
    QCOMPARE(ReaderFixture::readCardForClient(helper, "127.0.0.1", 7).type, 1);
    QVERIFY(near(middleColour(jpeg), Qt::red));

    fixture.setReader(ReaderFixture::card(cardFields(), blue));
    QCOMPARE(ReaderFixture::readCardForClient(helper, "127.0.0.1", 7).type, 1);
    // Still red, because the client read kept the photo already there.
    QVERIFY(near(middleColour(jpeg), Qt::red));

    QCOMPARE(ReaderFixture::readCard(helper).type, 1);
    QVERIFY(near(middleColour(jpeg), Qt::blue));

    fixture.setReader(ReaderFixture::card(cardFields(), red));
    QCOMPARE(ReaderFixture::readCardForClient(helper, "127.0.0.1", 7).type, 1);
    QVERIFY(near(middleColour(jpeg), Qt::blue));
}

void tst_CardPhoto::noPhotoStillReadsTheCard_data()
{
    QTest::addColumn<QString>("photo");
    QTest::addColumn<bool>("withPhotoFolder");

    // An empty photo path means the simulated card brings no photo.
    QTest::newRow("card without a photo") << "" << true;
    QTest::newRow("photo the reader cannot convert") << "not-an-image.png" << true;
    QTest::newRow("no cardphoto folder") << "card.png" << false;
}

void tst_CardPhoto::noPhotoStillReadsTheCard()
{
    QFETCH(QString, photo);
    QFETCH(bool, withPhotoFolder);

    ReaderFixture fixture(QStringLiteral("work"), withPhotoFolder);
    QVERIFY(fixture.isValid());
    // card.png and not-an-image.png exist in every row, so only the photo column decides what the
    // reader is given.
    fixture.writeImage("card.png", QSize(102, 126), Qt::red);
    QFile notAnImage(fixture.root() + "/not-an-image.png");
    QVERIFY(notAnImage.open(QIODevice::WriteOnly));
    notAnImage.write("this is text");
    notAnImage.close();
    fixture.setReader(ReaderFixture::card(cardFields(), photo));

    IdCardHelper helper;
    // Both ways of reading, client first, on the same helper; each must emit exactly one message
    // that carries the card.
    for (const bool forClient : {true, false}) {
        const ReaderFixture::Result result = forClient
            ? ReaderFixture::readCardForClient(helper, "127.0.0.1", 9)
            : ReaderFixture::readCard(helper);
        QCOMPARE(result.emissions, 1);
        QCOMPARE(result.type, 1);
        QCOMPARE(result.record.idCard, idNumber);
    }
    // No JPEG anywhere below the root, and no cardphoto folder made where there was none.
    QCOMPARE(fixture.jpegFiles(), QStringList());
    QCOMPARE(QFileInfo::exists(fixture.photoFolder()), withPhotoFolder);
}

void tst_CardPhoto::earlierCardPhotoNeverSentForTheNext()
{
    ReaderFixture fixture;
    QVERIFY(fixture.isValid());
    const QString red = fixture.writeImage("red.png", QSize(102, 126), Qt::red);
    IdCardHelper helper;

    // A photo.bmp left behind, by an earlier run for example.
    QVERIFY(QImage(red).save(fixture.photoFolder() + "/photo.bmp", "BMP"));
    // A card without a photo must not get the leftover photo.bmp as its JPEG.
    fixture.setReader(ReaderFixture::card(cardFields("990000200001010011"), ""));
    QCOMPARE(ReaderFixture::readCardForClient(helper, "127.0.0.1", 3).type, 1);
    QVERIFY(!QFileInfo::exists(fixture.photoPath("990000200001010011")));

    // The first card's photo, then a second card that brings none.
    fixture.setReader(ReaderFixture::card(cardFields(), red));
    QCOMPARE(ReaderFixture::readCardForClient(helper, "127.0.0.1", 3).type, 1);
    QVERIFY(QFileInfo::exists(fixture.photoPath(idNumber)));
    fixture.setReader(ReaderFixture::card(cardFields("990000199902020022"), ""));
    QCOMPARE(ReaderFixture::readCardForClient(helper, "127.0.0.1", 3).type, 1);
    QCOMPARE(ReaderFixture::readCard(helper).type, 1);
    // The second card's reads, by client and by page, reuse nothing of the first card's photo, so
    // the first card's JPEG is the only one left.
    QCOMPARE(fixture.jpegFiles(), QStringList {fixture.photoPath(idNumber)});
}

void tst_CardPhoto::sentAsStoredOrEncoded_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("asStored"); // the file's own bytes
    QTest::addColumn<bool>("aPicture"); // otherwise: a JPEG of the same size, or nothing

    // Only a whole JPEG within maxStoredJpegBytes is sent byte for byte; a large JPEG, a PNG or a
    // cut JPEG is encoded again at the same size, and text or a missing file gives nothing.
    QTest::newRow("small JPEG") << QStringLiteral("small") << true << true;
    QTest::newRow("JPEG over 64 KiB") << QStringLiteral("large") << false << true;
    QTest::newRow("PNG") << QStringLiteral("png") << false << true;
    QTest::newRow("JPEG cut short") << QStringLiteral("cut") << false << true;
    QTest::newRow("not a picture") << QStringLiteral("text") << false << false;
    QTest::newRow("missing") << QStringLiteral("missing") << false << false;
}

void tst_CardPhoto::sentAsStoredOrEncoded()
{
    QFETCH(QString, kind);
    QFETCH(bool, asStored);
    QFETCH(bool, aPicture);

    const QString path = photos.filePath(kind);
    // Only the large row uses the noisy 1200 by 1200 picture; every other row uses the smooth
    // card-size one.
    const QImage source = picture(kind == QLatin1String("large"));
    if (kind == QLatin1String("png")) {
        QVERIFY(source.save(path, "PNG"));
    } else if (kind == QLatin1String("text")) {
        QFile text(path);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("no picture");
    } else if (kind != QLatin1String("missing")) {
        QVERIFY(source.save(path, "JPEG"));
    }
    QByteArray stored;
    QFile file(path);
    if (file.open(QIODevice::ReadWrite)) {
        // Dropping the last two bytes removes a JPEG's end-of-image marker, so the file is no
        // longer whole.
        if (kind == QLatin1String("cut"))
            QVERIFY(file.resize(file.size() - 2));
        stored = file.readAll();
    }
    // Checks the setup itself: only the large row's file is over maxStoredJpegBytes, so each row
    // tests what its name says.
    QCOMPARE(stored.size() > tolvane::maxStoredJpegBytes, kind == QLatin1String("large"));

    // Decoding the Base64 text gives the bytes that would go to the page.
    const QByteArray sent = QByteArray::fromBase64(tolvane::imageFileToBase64(path).toLatin1());
    // Sent as stored means the decoded bytes equal the file's and are not empty, so an empty file
    // never counts as sent as stored.
    QCOMPARE(sent == stored && !sent.isEmpty(), asStored);
    if (aPicture) {
        // FF D8 is the JPEG start-of-image marker: every picture sent is a JPEG, whatever the
        // stored format was.
        QVERIFY(sent.startsWith("\xFF\xD8"));
        const QImage image = QImage::fromData(sent, "JPEG");
        QCOMPARE(image.size(), source.size());
    } else if (!asStored) {
        QVERIFY(sent.isEmpty());
    }
}

void tst_CardPhoto::photoWrittenWholeOrNotAtAll_data()
{
    QTest::addColumn<QString>("leftBefore"); // by an older version: "", "empty", "half"
    QTest::addColumn<QString>("diskFull"); // "", "at half the photo", "at its last byte"
    QTest::addColumn<bool>("forClient");

    QTest::newRow("empty photo of an older version") << "empty"
                                                     << "" << true;
    QTest::newRow("half a photo of an older version") << "half"
                                                      << "" << true;
    QTest::newRow("half a photo, the page's read") << "half"
                                                   << "" << false;
    QTest::newRow("disk full at half the photo") << ""
                                                 << "at half the photo" << true;
    QTest::newRow("disk full at the photo's last byte") << ""
                                                        << "at its last byte" << true;
    QTest::newRow("disk full, the page's read") << ""
                                                << "at half the photo" << false;
    QTest::newRow("empty photo of an older version, disk full") << "empty"
                                                                << "at half the photo" << true;
}

void tst_CardPhoto::photoWrittenWholeOrNotAtAll()
{
#ifndef Q_OS_UNIX
    QSKIP("The full disk is a file size limit (RLIMIT_FSIZE)");
#else
    QFETCH(QString, leftBefore);
    QFETCH(QString, diskFull);
    QFETCH(bool, forClient);

    ReaderFixture fixture;
    QVERIFY(fixture.isValid());
    // A small source: the reader's bitmap of it fits where the photo does not.
    QImage source = picture(true).copy(0, 0, 16, 20);
    const QString sourcePath = fixture.root() + QStringLiteral("/source.png");
    QVERIFY(source.save(sourcePath));
    fixture.setReader(ReaderFixture::card(cardFields(), sourcePath));
    const QString jpeg = fixture.photoPath(idNumber);
    IdCardHelper helper;
    const auto read = [&] {
        return forClient ? ReaderFixture::readCardForClient(helper, QStringLiteral("127.0.0.1"), 7)
                         : ReaderFixture::readCard(helper);
    };

    // The photo as a read writes it on a disk with room.
    QCOMPARE(read().type, 1);
    QFile whole(jpeg);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray expected = whole.readAll();
    whole.close();
    QVERIFY(tolvane::isWholeJpegFile(jpeg));
    // photo.bmp is the reader's bitmap in cardphoto; it must be under half the photo's size so
    // that it can still be written under the limits set below while the JPEG fails.
    const qint64 bitmapSize = QFileInfo(fixture.photoFolder() + QStringLiteral("/photo.bmp")).size();
    QVERIFY2(bitmapSize < expected.size() / 2, "the reader's bitmap must fit where the photo does not");
    // The good photo is removed, then replaced by an empty or half-length file when the row leaves
    // one as an older version might.
    QVERIFY(QFile::remove(jpeg));
    if (leftBefore == QLatin1String("empty"))
        QVERIFY(writeFile(jpeg, QByteArray()));
    else if (leftBefore == QLatin1String("half"))
        QVERIFY(writeFile(jpeg, expected.left(expected.size() / 2)));

    LogCapture log;
    if (!diskFull.isEmpty()) {
        // The limit sits at half the photo or one byte short of it, so the write fails partway or
        // at its very end; it holds only inside this block.
        const FileSizeLimit limit(
            diskFull == QLatin1String("at its last byte") ? expected.size() - 1 : expected.size() / 2);
        QVERIFY(limit.isSet());
        const ReaderFixture::Result full = read();
        // The card is read all the same, without its photo, and said so.
        QCOMPARE(full.type, 1);
        QCOMPARE(full.record.idCard, idNumber);
        QVERIFY2(!QFileInfo::exists(jpeg), "a photo cut short was left");
        QCOMPARE(tolvane::imageFileToBase64(jpeg), QString());
        const QStringList lines = log.linesWith(QStringLiteral("card photo"));
        QCOMPARE(lines.size(), 1);
        // The single line names the photo by the last four ID characters and carries the error
        // text for EFBIG.
        QVERIFY2(lines.first().contains(QStringLiteral("not written: File too large"))
                && lines.first().contains(QStringLiteral("cardphoto/…002X.jpg")),
            qPrintable(lines.first()));
    }
    // Nothing half written stays behind.
    const QStringList left = diskFull.isEmpty()
        ? QStringList {idNumber + QStringLiteral(".jpg"), QStringLiteral("photo.bmp")}
        : QStringList {QStringLiteral("photo.bmp")};
    // With room, the JPEG and photo.bmp remain, and the ID-number file sorts first; on a full disk
    // only photo.bmp, so a partial JPEG was removed, not left.
    QCOMPARE(QDir(fixture.photoFolder()).entryList(QDir::Files | QDir::Hidden), left);

    // With room again, the next read writes the photo whole.
    QCOMPARE(read().type, 1);
    // whole was closed above, so it can be opened again to show the rewritten file matches the
    // first read's bytes exactly.
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QCOMPARE(whole.readAll(), expected);
    QVERIFY(!tolvane::imageFileToBase64(jpeg).isEmpty());
    // No log line from any step holds the full ID number.
    QVERIFY(log.lines().filter(idNumber).isEmpty());
#endif
}

void tst_CardPhoto::noFullIdNumberInTheLog_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("line");

    // Each row gives the line expected from that failure; <folder> is filled in at run time.
    QTest::newRow("kept photo that cannot be removed")
        << "kept photo"
        << "Cannot remove the kept picture \"<folder>/…002X.jpg\"";
    QTest::newRow("photo that cannot be written")
        << "photo write"
        << "Card reader: card photo \"<folder>/…002X.jpg\" not written";
}

// A folder in the photo's place makes both fail; their lines name the photo
// by the last four characters of the ID number, as the card's line does.
void tst_CardPhoto::noFullIdNumberInTheLog()
{
    QFETCH(QString, failure);
    QFETCH(QString, line);

    ReaderFixture fixture;
    QVERIFY(fixture.isValid());
    line.replace(QLatin1String("<folder>"), fixture.photoFolder());
    const QString jpeg = fixture.photoPath(idNumber);
    // A non-empty directory at the photo's path can be neither removed nor written as a file, so
    // both failures happen.
    QVERIFY(QDir().mkpath(jpeg + QStringLiteral("/inside")));

    LogCapture log;
    if (failure == QLatin1String("kept photo")) {
        // With zero days kept, cardAnswered is expected to remove the photo at once, which the
        // directory in its place makes fail.
        PictureRetention retention(fixture.workDir());
        retention.setDays(0);
        retention.cardAnswered(jpeg);
    } else {
        fixture.setReader(
            ReaderFixture::card(cardFields(), fixture.writeImage("red.png", QSize(102, 126), Qt::red)));
        IdCardHelper helper;
        // The card goes on to the page, without its photo.
        const ReaderFixture::Result result = ReaderFixture::readCardForClient(helper, "127.0.0.1", 7);
        QCOMPARE(result.type, 1);
        QCOMPARE(result.record.idCard, idNumber);
    }
    // The expected line must appear; if not, the whole log is printed.
    QVERIFY2(!log.linesWith(line).isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
    QVERIFY2(log.lines().filter(idNumber).isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
}

// A QCoreApplication is enough, since the tests use images and files but no windows.
QTEST_GUILESS_MAIN(tst_CardPhoto)
#include "tst_cardphoto.moc"
