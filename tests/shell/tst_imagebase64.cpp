/*
 * Checks that imageFileToBase64 passes a file's own bytes only for a whole JPEG within
 * maxStoredJpegBytes, and otherwise sends a newly encoded JPEG of the same size, or nothing for a
 * non-picture or absent file. Each data row names a file kind. storedOrEncoded writes that file,
 * reads back its stored bytes, then decodes the base64 reply and compares the two.
 */
#include "shell/base/ImageBase64.h"

#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

// The card photo goes to the page as it is stored when it is a whole, small
// JPEG; anything else is decoded and encoded as before.
class tst_ImageBase64 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storedOrEncoded_data();
    void storedOrEncoded();

private:
    QTemporaryDir dir;
};

namespace {

// A card photo's size, smooth (a small JPEG) or noisy (a large one).
QImage picture(bool noisy)
{
    // Random pixels at 1200x1200 compress poorly, so only the noisy picture's JPEG exceeds
    // maxStoredJpegBytes; the smooth gradient stays small.
    QImage image(noisy ? 1200 : 102, noisy ? 1200 : 126, QImage::Format_RGB32);
    // The fixed seed makes the noisy picture identical on every run.
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, noisy ? random.generate() : qRgb(x * 2, y * 2, 90));
    }
    return image;
}

} // namespace

void tst_ImageBase64::initTestCase()
{
    QVERIFY(dir.isValid());
}

void tst_ImageBase64::storedOrEncoded_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("asStored"); // the file's own bytes
    QTest::addColumn<bool>("aPicture"); // otherwise: a JPEG of the same size, or nothing

    QTest::newRow("small JPEG") << QStringLiteral("small") << true << true;
    QTest::newRow("JPEG over 64 KiB") << QStringLiteral("large") << false << true;
    QTest::newRow("PNG") << QStringLiteral("png") << false << true;
    QTest::newRow("JPEG cut short") << QStringLiteral("cut") << false << true;
    QTest::newRow("not a picture") << QStringLiteral("text") << false << false;
    QTest::newRow("missing") << QStringLiteral("missing") << false << false;
}

void tst_ImageBase64::storedOrEncoded()
{
    QFETCH(QString, kind);
    QFETCH(bool, asStored);
    QFETCH(bool, aPicture);

    const QString path = dir.filePath(kind);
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
    // Opening fails for "missing", which leaves stored empty; ReadWrite lets the "cut" row drop
    // the file's last two bytes so it no longer ends as a whole JPEG.
    if (file.open(QIODevice::ReadWrite)) {
        if (kind == QLatin1String("cut"))
            QVERIFY(file.resize(file.size() - 2));
        stored = file.readAll();
    }
    // Guards the fixture itself: only the "large" row may exceed the limit.
    QCOMPARE(stored.size() > tolvane::maxStoredJpegBytes, kind == QLatin1String("large"));

    const QByteArray sent = QByteArray::fromBase64(tolvane::imageFileToBase64(path).toLatin1());
    // The non-empty check keeps the "text" and "missing" rows, where both buffers are empty, from
    // counting as stored.
    QCOMPARE(sent == stored && !sent.isEmpty(), asStored);
    if (aPicture) {
        // FF D8 is the JPEG start-of-image marker.
        QVERIFY(sent.startsWith("\xFF\xD8"));
        const QImage image = QImage::fromData(sent, "JPEG");
        QCOMPARE(image.size(), source.size());
    } else if (!asStored) {
        QVERIFY(sent.isEmpty());
    }
}

QTEST_GUILESS_MAIN(tst_ImageBase64)
#include "tst_imagebase64.moc"
