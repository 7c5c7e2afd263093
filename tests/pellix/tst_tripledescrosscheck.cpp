// Two-key triple DES, the working-key derivation and whole encodeInfo records, recomputed
// with OpenSSL's DES-EDE-ECB.
#include "DesCore.h"
#include "pellix.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QtTest>

#include <openssl/evp.h>

using namespace pellix;

namespace {

// Two-key triple DES EDE in ECB mode without padding, as OpenSSL computes it.
QByteArray opensslEde(const QByteArray &key, const QByteArray &data, bool encrypt)
{
    // Returns empty for anything other than a 16-byte key and whole 8-byte blocks. The callers
    // count an empty result as a failure, through isEmpty or a mismatch.
    if (key.size() != 16 || data.size() % 8 != 0)
        return QByteArray();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Leaves room past the input, because OpenSSL's update call may write up to a block more than
    // it is given. The extra is cut off at 760.
    QByteArray out(data.size() + 16, '\0');
    int written = 0;
    int finalWritten = 0;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    // DES-EDE-ECB uses the 16-byte key with its first half for both the first and third steps.
    // With padding off, the output is as long as the input. The && chain skips later calls once
    // one fails.
    bool ok = EVP_CipherInit_ex(ctx, EVP_des_ede_ecb(), nullptr, k, nullptr, encrypt ? 1 : 0) == 1
        && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1
        && EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &written,
               reinterpret_cast<const unsigned char *>(data.constData()), data.size())
            == 1
        && EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + written, &finalWritten)
            == 1;
    // The context is freed before the result is checked, so every path releases it.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return QByteArray();
    out.resize(written + finalWritten);
    return out;
}

// Each byte is drawn from 0 to 255.
QByteArray randomBytes(QRandomGenerator &random, int count)
{
    QByteArray bytes(count, '\0');
    for (char &c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// The derivation written out from its description, on OpenSSL's cipher.
QByteArray expectedWorkingKey(const QByteArray &diversifier)
{
    const QByteArray key1 = QByteArray::fromHex("C84E1A7B09D36F25E7B1C04A92D5F836");
    const QByteArray key2 = QByteArray::fromHex("3B96D0E57A14C2F8D6E3A09B1C75F42E");
    // The 16 bytes of key 2 are enciphered as two blocks under key 1 to give the master key.
    const QByteArray master = opensslEde(key1, key2, true);

    QByteArray d(8, '\0');
    for (int i = 0; i < 16; ++i) {
        // Characters past the end of the diversifier count as '0', and only the first 16 are read.
        const char c = i < diversifier.size() ? diversifier.at(i) : '0';
        int value = 0;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        // Even positions fill the high nibble and odd positions the low one, ORed into the zeroed
        // d. For example, "4A5B" gives 4A 5B 00 00 00 00 00 00, and a non-hex character adds 0.
        d[i / 2] = char(d.at(i / 2) | (i % 2 == 0 ? value << 4 : value));
    }
    QByteArray block = d;
    for (char c : d)
        block.append(char(~c));
    // D followed by its complement is enciphered under the master key and returned as 32
    // upper-case hex characters, the same form deriveWorkingKey writes.
    return opensslEde(master, block, true).toHex().toUpper();
}

QByteArray derive(const QByteArray &diversifier)
{
    char key[kKeyHexSize];
    deriveWorkingKey(key, diversifier.constData());
    // The QByteArray stops at the terminator that deriveWorkingKey writes.
    return QByteArray(key);
}

} // namespace

class tst_TripleDesCrossCheck : public QObject
{
    Q_OBJECT

private slots:
    void opensslIsUsable();
    void randomKeysAndBlocks();
    void workingKey_data();
    void workingKey();
    void encodeInfoRecord_data();
    void encodeInfoRecord();
    void decodeInfoRecord_data();
    void decodeInfoRecord();
};

void tst_TripleDesCrossCheck::opensslIsUsable()
{
    // Without a working DES-EDE in OpenSSL every comparison below would be empty.
    const QByteArray cipher = opensslEde(QByteArray::fromHex("0123456789ABCDEFFEDCBA9876543210"),
        QByteArray::fromHex("0123456789ABCDEF"), true);
    // A fixed known answer for two-key EDE, so a broken OpenSSL setup fails here instead of
    // passing through empty comparisons.
    QCOMPARE(cipher.toHex().toUpper(), QByteArray("1A4D672DCA6CB335"));
}

void tst_TripleDesCrossCheck::randomKeysAndBlocks()
{
    const quint32 seed = QRandomGenerator::global()->generate();
    // The seed is logged so that a failing run can be repeated by seeding with the same value.
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);

    for (int round = 0; round < 400; ++round) {
        const QByteArray key = randomBytes(random, 16);
        // Each round uses 1 to 6 blocks, so multi-block ECB is covered as well.
        const int blocks = 1 + random.bounded(6);
        const QByteArray plain = randomBytes(random, 8 * blocks);
        const QByteArray keyHex = key.toHex().toUpper();

        QByteArray data = plain;
        std::size_t length = 0;
        tripleDesEncrypt(reinterpret_cast<std::uint8_t *>(data.data()), std::size_t(data.size()), &length,
            keyHex.constData());
        // Whole blocks get no padding, so the length equals the input size.
        QCOMPARE(length, std::size_t(plain.size()));
        const QByteArray expected = opensslEde(key, plain, true);
        if (data != expected)
            QFAIL(qPrintable(QString("key %1 plain %2: %3, OpenSSL %4")
                                 .arg(QString(keyHex), QString(plain.toHex()), QString(data.toHex()),
                                     QString(expected.toHex()))));

        // Decrypts in place; the length variable is reused.
        tripleDesDecrypt(reinterpret_cast<std::uint8_t *>(data.data()), std::size_t(data.size()), &length,
            keyHex.constData());
        QCOMPARE(data, plain);
        // OpenSSL must also recover the plain text from its own cipher, which checks the reference
        // itself.
        QCOMPARE(opensslEde(key, expected, false), plain);

        // Deciphering on its own: blocks that no encryption produced.
        const QByteArray cipher = randomBytes(random, 8 * blocks);
        data = cipher;
        tripleDesDecrypt(reinterpret_cast<std::uint8_t *>(data.data()), std::size_t(data.size()), &length,
            keyHex.constData());
        const QByteArray expectedPlain = opensslEde(key, cipher, false);
        if (data != expectedPlain)
            QFAIL(qPrintable(QString("key %1 cipher %2 deciphered: %3, OpenSSL %4")
                                 .arg(QString(keyHex), QString(cipher.toHex()), QString(data.toHex()),
                                     QString(expectedPlain.toHex()))));
    }
}

void tst_TripleDesCrossCheck::workingKey_data()
{
    QTest::addColumn<QByteArray>("diversifier");

    QTest::newRow("digits and letters") << QByteArray("0123456789ABCDEF");
    QTest::newRow("lower case") << QByteArray("a1b2c3d4e5f60789");
    QTest::newRow("non-hexadecimal character") << QByteArray("12345678ZZ345678");
    QTest::newRow("all zero") << QByteArray("0000000000000000");
    QTest::newRow("all F") << QByteArray("FFFFFFFFFFFFFFFF");
    QTest::newRow("longer than 16") << QByteArray("9876543210FEDCBA0011");
    QTest::newRow("shorter than 16") << QByteArray("4A5B");
}

void tst_TripleDesCrossCheck::workingKey()
{
    QFETCH(QByteArray, diversifier);
    const QByteArray expected = expectedWorkingKey(diversifier);
    QCOMPARE(expected.size(), 32);
    QCOMPARE(derive(diversifier), expected);
}

void tst_TripleDesCrossCheck::encodeInfoRecord_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("secondVariant");
    QTest::addColumn<QByteArray>("record");

    QTest::newRow("empty") << QByteArray() << false << QByteArray("00");
    // Each record is a one-byte length in hex followed by the text; the second variant writes the
    // length in four hex digits.
    QTest::newRow("six bytes") << QByteArray("abcdef") << false << QByteArray("06abcdef");
    QTest::newRow("seven bytes") << QByteArray("abcdefg") << false << QByteArray("07abcdefg");
    QTest::newRow("second variant") << QByteArray("abcd") << true << QByteArray("0004abcd");
    const QByteArray long300 = QByteArray("0123456789").repeated(30);
    // The length appears to be kept modulo 256: 300 is 0x12C, so "2C" is written and only 44 bytes
    // remain.
    QTest::newRow("300 bytes keep 44") << long300 << false << "2C" + long300.left(44);
    QTest::newRow("300 bytes keep 44, second variant") << long300 << true << "002C" + long300.left(44);
    const QByteArray bytes255 = QByteArray("\x80\xFEzq", 4).repeated(64).left(255);
    QTest::newRow("255 high bytes") << bytes255 << false << "FF" + bytes255;
}

void tst_TripleDesCrossCheck::encodeInfoRecord()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, secondVariant);
    QFETCH(QByteArray, record);
    const QByteArray diversifier("3F2A0B9C8D7E6F51");

    QByteArray padded = record;
    // Zero-pads to whole blocks: "06abcdef" is already 8 bytes, while "07abcdefg" grows to 16.
    while (padded.size() % 8 != 0)
        padded.append('\0');
    // The key comes from the OpenSSL-side derivation, so the whole record path is checked against
    // an independent computation.
    const QByteArray key = QByteArray::fromHex(expectedWorkingKey(diversifier));
    const QByteArray cipher = opensslEde(key, padded, true);
    QVERIFY(!cipher.isEmpty());
    // The count is the cipher's byte length in upper-case hex, 2 digits wide or 4 in the second
    // variant. A 16-byte cipher gives "10" or "0010".
    const QByteArray count
        = QByteArray::number(cipher.size(), 16).toUpper().rightJustified(secondVariant ? 4 : 2, '0');

    // The same buffer serves both calls.
    char out[PELLIX_ENCODEINFO2_OUT_SIZE];
    if (secondVariant)
        encodeInfo2(text.constData(), out, diversifier.constData());
    else
        encodeInfo(text.constData(), out, diversifier.constData());
    QCOMPARE(QByteArray(out), count + cipher.toHex().toUpper());
}

void tst_TripleDesCrossCheck::decodeInfoRecord_data()
{
    encodeInfoRecord_data();
}

void tst_TripleDesCrossCheck::decodeInfoRecord()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, secondVariant);
    QFETCH(QByteArray, record);
    const QByteArray diversifier("3F2A0B9C8D7E6F51");

    // A record enciphered by OpenSSL, deciphered by the library.
    QByteArray padded = record;
    while (padded.size() % 8 != 0)
        padded.append('\0');
    const QByteArray key = QByteArray::fromHex(expectedWorkingKey(diversifier));
    // The decoder's input is the cipher's hex text alone, without a count prefix.
    const QByteArray cipherHex = opensslEde(key, padded, true).toHex().toUpper();
    QVERIFY(!cipherHex.isEmpty());

    char out[PELLIX_DECODE_OUT_SIZE];
    if (secondVariant)
        decodeInfo2(cipherHex.constData(), out, diversifier.constData());
    else
        decodeInfo(cipherHex.constData(), out, diversifier.constData());
    // The decoder returns the record without its length field, followed by the variant marker:
    // "06abcdef" comes back as "abcdef#1", and the empty record as "#1".
    QCOMPARE(QByteArray(out), record.mid(secondVariant ? 4 : 2) + (secondVariant ? "#2" : "#1"));
}

QTEST_GUILESS_MAIN(tst_TripleDesCrossCheck)
#include "tst_tripledescrosscheck.moc"
