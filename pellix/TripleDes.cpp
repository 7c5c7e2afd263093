// Two-key triple DES (keying option 2) in ECB mode with zero padding.
#include "DesCore.h"

#include <cstring>

namespace pellix {
namespace {

// Counts characters up to the first zero or up to `limit`, whichever comes first. A null text
// counts as length 0, so the key parser below never reads past 32 characters or past a short key's
// end.
std::size_t boundedLength(const char *text, std::size_t limit)
{
    std::size_t length = 0;
    while (text && length < limit && text[length] != '\0')
        ++length;
    return length;
}

void scheduleFromHex(const char *keyHex, TripleDesKeys &keys)
{
    // Zeroed first because keyTextToBytes writes only (length + 1) / 2 bytes. For example, "ABC"
    // fills two bytes (0x0A, 0xBC), and the other 14 stay 0.
    std::uint8_t key[kTripleDesKeySize] = {};
    keyTextToBytes(key, keyHex, boundedLength(keyHex, 2 * kTripleDesKeySize));
    tripleDesKeySchedule(key, keys);
    wipe(key, sizeof key);
}

std::size_t padToBlocks(std::uint8_t *data, std::size_t length)
{
    // Rounds up to whole blocks. Length 13 gives (13 + 7) / 8 * 8 = 16, so bytes 13 to 15 are
    // zeroed. Length 16 stays 16, and nothing is written.
    const std::size_t padded = (length + kDesBlockSize - 1) / kDesBlockSize * kDesBlockSize;
    // Only up to the padded length: the buffer need not hold a whole spare block.
    if (padded > length)
        std::memset(data + length, 0, padded - length);
    return padded;
}

void tripleDes(
    std::uint8_t *data, std::size_t length, std::size_t *outLength, const TripleDesKeys &keys, bool decrypt)
{
    // With null data the padded length is 0, so no block is processed and nothing is written.
    const std::size_t padded = data ? padToBlocks(data, length) : 0;
    if (outLength)
        *outLength = padded;
    // The flag chooses DED (decipher) over EDE (encipher) on the same schedule.
    if (decrypt)
        tripleDesDecryptBlocks(data, padded / kDesBlockSize, keys);
    else
        tripleDesEncryptBlocks(data, padded / kDesBlockSize, keys);
}

void tripleDes(
    std::uint8_t *data, std::size_t length, std::size_t *outLength, const char *keyHex, bool decrypt)
{
    // Null or empty input reports length 0 and returns before the key text is parsed at all.
    if (!data || length == 0) {
        if (outLength)
            *outLength = 0;
        return;
    }
    // The schedules live on this call's stack: concurrent callers share nothing.
    TripleDesKeys keys;
    scheduleFromHex(keyHex, keys);
    tripleDes(data, length, outLength, keys, decrypt);
    // The schedules are wiped before returning so that the key material ends with the call.
    wipe(&keys, sizeof keys);
}

} // namespace

void tripleDesKeySchedule(const std::uint8_t key[kTripleDesKeySize], TripleDesKeys &keys)
{
    desKeySchedule(key, keys.k1);
    desKeySchedule(key + kDesBlockSize, keys.k2);
}

void tripleDesEncrypt(std::uint8_t *data, std::size_t length, std::size_t *outLength, const char *keyHex)
{
    tripleDes(data, length, outLength, keyHex, false);
}

void tripleDesDecrypt(std::uint8_t *data, std::size_t length, std::size_t *outLength, const char *keyHex)
{
    tripleDes(data, length, outLength, keyHex, true);
}

void tripleDesEncrypt(
    std::uint8_t *data, std::size_t length, std::size_t *outLength, const TripleDesKeys &keys)
{
    tripleDes(data, length, outLength, keys, false);
}

void tripleDesDecrypt(
    std::uint8_t *data, std::size_t length, std::size_t *outLength, const TripleDesKeys &keys)
{
    tripleDes(data, length, outLength, keys, true);
}

} // namespace pellix
