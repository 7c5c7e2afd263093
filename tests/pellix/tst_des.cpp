// Single DES, two-key triple DES, the hexadecimal conversions and the key parser.
#include "DesCore.h"

#include <QByteArray>
#include <QtTest>

#include <cstring>
#include <vector>

using namespace pellix;

namespace {

// Copies the block before running one single-DES operation on it, so the caller's QByteArray is
// never changed. The key goes in as raw bytes through the overload that takes a key pointer. Key
// and block must each hold at least 8 bytes, because nothing here checks their sizes.
QByteArray runDes(const QByteArray &key, const QByteArray &block, bool decrypt)
{
    QByteArray out = block;
    auto *data = reinterpret_cast<std::uint8_t *>(out.data());
    const auto *k = reinterpret_cast<const std::uint8_t *>(key.constData());
    if (decrypt)
        desDecryptBlock(data, k);
    else
        desEncryptBlock(data, k);
    return out;
}

// The master key the long way, from the built-in key texts: key 2 enciphered under key 1.
QByteArray masterKeyDerived()
{
    std::uint8_t master[kTripleDesKeySize + 1] = {};
    // The length is given in characters, two per byte, so 2 * 16 = 32 characters fill the 16 key
    // bytes.
    keyTextToBytes(master, "3B96D0E57A14C2F8D6E3A09B1C75F42E", 2 * kTripleDesKeySize);
    std::size_t length = 0;
    // The key is passed as 32 hex characters, and the 16 bytes are enciphered in place. Since 16
    // is a whole number of blocks, no padding is added and length comes back as 16.
    tripleDesEncrypt(master, kTripleDesKeySize, &length, "C84E1A7B09D36F25E7B1C04A92D5F836");
    // Only the 16 key bytes are returned; the extra zeroed byte of the array is dropped.
    return QByteArray(reinterpret_cast<const char *>(master), int(kTripleDesKeySize));
}

// Turns a whole schedule into raw bytes, so that two schedules can be compared byte for byte with
// QCOMPARE.
QByteArray scheduleBytes(const TripleDesKeys &keys)
{
    return QByteArray(reinterpret_cast<const char *>(&keys), int(sizeof keys));
}

// XOR with 0x01 toggles the low bit of each byte, which is the DES parity bit: 0x13 becomes 0x12
// and 0x01 becomes 0x00. DES never uses these bits, so the changed key must give the same cipher.
QByteArray flipParityBits(QByteArray key)
{
    for (char &c : key)
        c = char(c ^ 0x01);
    return key;
}

} // namespace

// Each slot is one QtTest case, and a slot ending in _data fills the rows that the slot of the
// same name fetches column by column.
class tst_Des : public QObject
{
    Q_OBJECT

private slots:
    void knownAnswers_data();
    void knownAnswers();
    void parityBitsIgnored_data();
    void parityBitsIgnored();
    void roundKeysOfOneScheduleServeBothDirections();
    void tripleDesWithEqualHalvesIsSingleDes();
    void tripleDesPadding_data();
    void tripleDesPadding();
    void hexToBytes_data();
    void hexToBytes();
    void bytesToHexIsUpperCase();
    void keyTextToBytes_data();
    void keyTextToBytes();
    void workingKeyUsesSixteenCharacters_data();
    void workingKeyUsesSixteenCharacters();
    void masterKeyKeptEqualsMasterKeyDerived();
    void workingKeyEqualsLongDerivation_data();
    void workingKeyEqualsLongDerivation();
};

// Every row holds 8-byte values built from hex, and parityBitsIgnored reuses the same rows.
void tst_Des::knownAnswers_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipher");

    // Published FIPS 46 / NIST SP 800-17 validation vectors.
    QTest::newRow("textbook example")
        << QByteArray::fromHex("133457799BBCDFF1") << QByteArray::fromHex("0123456789ABCDEF")
        << QByteArray::fromHex("85E813540F0AB405");
    QTest::newRow("Now is t") << QByteArray::fromHex("0123456789ABCDEF")
                              << QByteArray::fromHex("4E6F772069732074")
                              << QByteArray::fromHex("3FA40E8A984D4815");
    QTest::newRow("variable plaintext, first bit")
        << QByteArray::fromHex("0101010101010101") << QByteArray::fromHex("8000000000000000")
        << QByteArray::fromHex("95F8A5E5DD31D900");
    QTest::newRow("variable plaintext, last bit")
        << QByteArray::fromHex("0101010101010101") << QByteArray::fromHex("0000000000000001")
        << QByteArray::fromHex("166B40B44ABA4BD6");
    QTest::newRow("variable key, first bit")
        << QByteArray::fromHex("8001010101010101") << QByteArray::fromHex("0000000000000000")
        << QByteArray::fromHex("95A8D72813DAA94D");
    QTest::newRow("variable key, last bit")
        << QByteArray::fromHex("0101010101010180") << QByteArray::fromHex("0000000000000000")
        << QByteArray::fromHex("9CC62DF43B6EED74");
    QTest::newRow("permutation operation")
        << QByteArray::fromHex("1046913489980131") << QByteArray::fromHex("0000000000000000")
        << QByteArray::fromHex("88D55E54F54C97B4");
    QTest::newRow("substitution table")
        << QByteArray::fromHex("7CA110454A1A6E57") << QByteArray::fromHex("01A1D6D039776742")
        << QByteArray::fromHex("690F5B0D9A26939B");
    QTest::newRow("all zero") << QByteArray::fromHex("0000000000000000")
                              << QByteArray::fromHex("0000000000000000")
                              << QByteArray::fromHex("8CA64DE9C1B123A7");
    QTest::newRow("all one") << QByteArray::fromHex("FFFFFFFFFFFFFFFF")
                             << QByteArray::fromHex("FFFFFFFFFFFFFFFF")
                             << QByteArray::fromHex("7359B2163E4EDC58");
    QTest::newRow("sparse key") << QByteArray::fromHex("3000000000000000")
                                << QByteArray::fromHex("1000000000000001")
                                << QByteArray::fromHex("958E6E627A05557B");
}

void tst_Des::knownAnswers()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipher);

    // Comparing in upper-case hex makes a failure print readable text instead of raw bytes. The
    // second line checks the reverse direction with the same key.
    QCOMPARE(runDes(key, plain, false).toHex().toUpper(), cipher.toHex().toUpper());
    QCOMPARE(runDes(key, cipher, true).toHex().toUpper(), plain.toHex().toUpper());
}

void tst_Des::parityBitsIgnored_data()
{
    // Reuses the known-answer rows, so every vector is run again with its parity bits toggled.
    knownAnswers_data();
}

void tst_Des::parityBitsIgnored()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipher);

    const QByteArray otherParity = flipParityBits(key);
    QCOMPARE(runDes(otherParity, plain, false), cipher);
    QCOMPARE(runDes(otherParity, cipher, true), plain);
}

void tst_Des::roundKeysOfOneScheduleServeBothDirections()
{
    // These are the key and plain text of the "textbook example" row, so the expected cipher is
    // 85E813540F0AB405.
    const std::uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    DesRoundKeys keys;
    // The schedule is built once and used for both directions. Decryption has to walk these same
    // round keys in reverse order, with no second schedule.
    desKeySchedule(key, keys);
    std::uint8_t block[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    desEncryptBlock(block, keys);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(block), 8), QByteArray::fromHex("85E813540F0AB405"));
    desDecryptBlock(block, keys);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(block), 8), QByteArray::fromHex("0123456789ABCDEF"));
}

void tst_Des::tripleDesWithEqualHalvesIsSingleDes()
{
    // EDE with K1 = K2 collapses to a single encryption under K1.
    std::uint8_t data[16]
        = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};
    std::size_t length = 0;
    // Both halves of the 32-character key text are equal, so the middle decryption undoes the
    // first encryption, leaving one single-DES encryption.
    tripleDesEncrypt(data, sizeof data, &length, "133457799BBCDFF1133457799BBCDFF1");
    // 16 bytes is a whole number of blocks, so the length comes back unpadded.
    QCOMPARE(length, std::size_t(16));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(data), 8), QByteArray::fromHex("85E813540F0AB405"));
    // Triple DES is ECB here: the second block is enciphered on its own, the same as single DES of
    // that block under the same key.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(data + 8), 8),
        runDes(QByteArray::fromHex("133457799BBCDFF1"), QByteArray::fromHex("4E6F772069732074"), false));
}

void tst_Des::tripleDesPadding_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("padded");

    // Each padded length is the input rounded up to the next multiple of 8. Empty input stays
    // empty, 10 becomes 16, and 1001 becomes 1008, which is 126 blocks.
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("one byte") << 1 << 8;
    QTest::newRow("one block") << 8 << 8;
    QTest::newRow("ten bytes") << 10 << 16;
    QTest::newRow("two blocks") << 16 << 16;
    QTest::newRow("beyond a thousand bytes") << 1001 << 1008;
}

void tst_Des::tripleDesPadding()
{
    QFETCH(int, length);
    QFETCH(int, padded);
    const char *key = "0123456789ABCDEFFEDCBA9876543210";

    // The buffer holds exactly the padded length and a guard byte behind it.
    std::vector<std::uint8_t> buffer(std::size_t(padded) + 1, 0xAA);
    // Only the first length bytes get data; the padding area and the guard byte keep the 0xAA
    // fill.
    for (int i = 0; i < length; ++i)
        buffer[std::size_t(i)] = std::uint8_t(i * 7 + 1);
    // The copy is taken before encryption, including the 0xAA padding area and the guard byte.
    const std::vector<std::uint8_t> plain = buffer;

    // The start value 12345 shows whether the function writes the output length, including 0 for
    // empty input.
    std::size_t outLength = 12345;
    // Only the unpadded length is passed, and the cipher pads in place up to the multiple of 8.
    // The caller must supply a buffer that large.
    tripleDesEncrypt(buffer.data(), std::size_t(length), &outLength, key);
    QCOMPARE(outLength, std::size_t(padded));
    // An unchanged guard byte shows that nothing was written past the padded length.
    QCOMPARE(buffer.back(), std::uint8_t(0xAA));
    if (padded > 0)
        QVERIFY(std::vector<std::uint8_t>(buffer.begin(), buffer.end() - 1)
            != std::vector<std::uint8_t>(plain.begin(), plain.end() - 1));

    std::size_t decryptedLength = 0;
    // The decrypted length equals the padded length, so the padding is not removed.
    tripleDesDecrypt(buffer.data(), outLength, &decryptedLength, key);
    QCOMPARE(decryptedLength, std::size_t(padded));
    for (int i = 0; i < padded; ++i) {
        // Padding bytes decrypt to 0 even though they held 0xAA before encryption, so encryption
        // zero-fills them first. In the "ten bytes" row, bytes 10 to 15 come back as 0.
        const std::uint8_t expected = i < length ? plain[std::size_t(i)] : 0;
        QCOMPARE(buffer[std::size_t(i)], expected);
    }
    QCOMPARE(buffer.back(), std::uint8_t(0xAA));
}

void tst_Des::hexToBytes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("upper case") << QByteArray("0AF9C3") << QByteArray::fromHex("0AF9C3");
    QTest::newRow("lower case") << QByteArray("0af9c3") << QByteArray::fromHex("0AF9C3");
    // Non-hex characters count as 0. "G1" gives 0x01, " Z" gives 0x00 and "-!" gives 0x00.
    QTest::newRow("non-hexadecimal counts as 0") << QByteArray("G1 Z-!") << QByteArray::fromHex("010000");
    QTest::newRow("empty") << QByteArray("") << QByteArray();
}

void tst_Des::hexToBytes()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, bytes);

    // Two spare bytes: the first must become the terminator, and the second must keep its 0xAA.
    std::vector<std::uint8_t> out(std::size_t(bytes.size()) + 2, 0xAA);
    // The count is in bytes, so 2 * count characters are read.
    pellix::hexToBytes(out.data(), text.constData(), std::size_t(bytes.size()));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(out.data()), bytes.size()), bytes);
    // hexToBytes writes a zero byte after the converted bytes, so the destination needs one byte
    // more than the count.
    QCOMPARE(out[std::size_t(bytes.size())], std::uint8_t(0));
    QCOMPARE(out[std::size_t(bytes.size()) + 1], std::uint8_t(0xAA));
}

void tst_Des::bytesToHexIsUpperCase()
{
    const std::uint8_t bytes[] = {0x00, 0x0A, 0xBC, 0xFF, 0x7E};
    // Five bytes become 10 hex characters plus a terminator at index 10, which is where
    // QByteArray(text) stops. Index 11 must stay 'x'.
    char text[12];
    std::memset(text, 'x', sizeof text);
    pellix::bytesToHex(text, bytes, sizeof bytes);
    QCOMPARE(QByteArray(text), QByteArray("000ABCFF7E"));
    QCOMPARE(text[11], 'x');
}

void tst_Des::keyTextToBytes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("upper case") << QByteArray("C84E1A7B09D36F25") << QByteArray::fromHex("C84E1A7B09D36F25");
    QTest::newRow("lower case") << QByteArray("c84e1a7b09d36f25") << QByteArray::fromHex("C84E1A7B09D36F25");
    // Blanks count as 0, so "1 2 " gives 0x10 0x20.
    QTest::newRow("blank counts as 0") << QByteArray("1 2 ") << QByteArray::fromHex("1020");
    // With an odd number of characters a leading 0 is assumed: "ABC" gives 0x0A 0xBC.
    QTest::newRow("odd length has a leading 0") << QByteArray("ABC") << QByteArray::fromHex("0ABC");
    QTest::newRow("single digit") << QByteArray("7") << QByteArray::fromHex("07");
}

void tst_Des::keyTextToBytes()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, bytes);

    // One spare byte, which must stay 0xAA (checked at 637): unlike hexToBytes, keyTextToBytes
    // writes no terminator.
    std::vector<std::uint8_t> out(std::size_t(bytes.size()) + 1, 0xAA);
    // The length is passed in characters, not bytes.
    pellix::keyTextToBytes(out.data(), text.constData(), std::size_t(text.size()));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(out.data()), bytes.size()), bytes);
    QCOMPARE(out.back(), std::uint8_t(0xAA));
}

void tst_Des::workingKeyUsesSixteenCharacters_data()
{
    QTest::addColumn<QByteArray>("diversifier");
    QTest::addColumn<QByteArray>("sameAs");

    QTest::newRow("characters past 16 are ignored")
        << QByteArray("0123456789ABCDEF99") << QByteArray("0123456789ABCDEF");
    QTest::newRow("lower case") << QByteArray("0123456789abcdef") << QByteArray("0123456789ABCDEF");
    QTest::newRow("short is completed with 0") << QByteArray("12AB") << QByteArray("12AB000000000000");
    QTest::newRow("odd short") << QByteArray("123") << QByteArray("1230000000000000");
    QTest::newRow("empty") << QByteArray("") << QByteArray("0000000000000000");
    // The Z counts as 0, so the result is the same as with a 0 in its place.
    QTest::newRow("non-hexadecimal counts as 0")
        << QByteArray("01234567Z9ABCDEF") << QByteArray("0123456709ABCDEF");
}

void tst_Des::workingKeyUsesSixteenCharacters()
{
    QFETCH(QByteArray, diversifier);
    QFETCH(QByteArray, sameAs);

    // An exact-size copy: nothing past its end may be read.
    std::vector<char> exact(diversifier.constData(), diversifier.constData() + diversifier.size() + 1);
    char key[kKeyHexSize];
    char expected[kKeyHexSize];
    // Only the first 16 characters of the diversifier count. Shorter text is completed with '0',
    // so "123" is treated as "1230000000000000".
    deriveWorkingKey(key, exact.data());
    deriveWorkingKey(expected, sameAs.constData());
    QCOMPARE(QByteArray(key), QByteArray(expected));
    // The working key comes back as 32 upper-case hex characters ending in a terminator.
    QCOMPARE(QByteArray(key).size(), 32);
    QCOMPARE(QByteArray(key), QByteArray(key).toUpper());

    if (diversifier.isEmpty()) {
        // A null diversifier must give the same key as an empty one, that is 16 zeros.
        deriveWorkingKey(key, nullptr);
        QCOMPARE(QByteArray(key), QByteArray(expected));
    }
}

void tst_Des::masterKeyKeptEqualsMasterKeyDerived()
{
    const QByteArray master = masterKeyDerived();
    QCOMPARE(master.size(), 16);
    TripleDesKeys derived;
    tripleDesKeySchedule(reinterpret_cast<const std::uint8_t *>(master.constData()), derived);
    // The kept schedule must equal, byte for byte, the one built from the master key derived the
    // long way.
    QCOMPARE(scheduleBytes(masterKeySchedule()), scheduleBytes(derived));
    // Kept, not recomputed into another place.
    QCOMPARE(&masterKeySchedule(), &masterKeySchedule());
}

void tst_Des::workingKeyEqualsLongDerivation_data()
{
    QTest::addColumn<QByteArray>("diversifier");

    QTest::newRow("digits and letters") << QByteArray("0123456789ABCDEF");
    QTest::newRow("all zero") << QByteArray("0000000000000000");
    QTest::newRow("all F, complement all zero") << QByteArray("FFFFFFFFFFFFFFFF");
    QTest::newRow("lower case and a non-digit") << QByteArray("a1b2c3d4Z5f60789");
    QTest::newRow("short") << QByteArray("4A5B");
}

void tst_Des::workingKeyEqualsLongDerivation()
{
    QFETCH(QByteArray, diversifier);

    // Every step through key texts: the master key as text, D and its complement enciphered
    // under it with the text-keyed triple DES.
    const QByteArray masterHex = masterKeyDerived().toHex().toUpper();
    // Pads with '0' characters and cuts at 16, so "4A5B" becomes "4A5B000000000000".
    const QByteArray digits = (diversifier + QByteArray(16, '0')).left(16);
    std::uint8_t block[kTripleDesKeySize + 1];
    // 16 hex characters become the 8 bytes of D.
    pellix::hexToBytes(block, digits.constData(), kDesBlockSize);
    // The second block is the bitwise complement of D, so FFFFFFFFFFFFFFFF is followed by eight
    // zero bytes.
    for (std::size_t i = 0; i < kDesBlockSize; ++i)
        block[kDesBlockSize + i] = std::uint8_t(~block[i]);
    std::size_t length = 0;
    // The master key goes in as 32 upper-case hex characters, the text-keyed form of the cipher.
    tripleDesEncrypt(block, kTripleDesKeySize, &length, masterHex.constData());
    const QByteArray expected = QByteArray(reinterpret_cast<const char *>(block), 16);

    std::uint8_t bytes[kTripleDesKeySize];
    // The byte form and the hex form of the derivation must both match the long derivation.
    deriveWorkingKeyBytes(bytes, diversifier.constData());
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes), 16).toHex(), expected.toHex());
    char hex[kKeyHexSize];
    deriveWorkingKey(hex, diversifier.constData());
    QCOMPARE(QByteArray(hex), expected.toHex().toUpper());
}

QTEST_GUILESS_MAIN(tst_Des)
#include "tst_des.moc"
