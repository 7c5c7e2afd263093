// Derivation of the per-call working key from the two built-in keys and a diversifier.
#include "DesCore.h"

#include <cstring>

namespace pellix {
namespace {

// Built-in keys, only ever used through the derivation below.
constexpr char kKey1[] = "C84E1A7B09D36F25E7B1C04A92D5F836";
constexpr char kKey2[] = "3B96D0E57A14C2F8D6E3A09B1C75F42E";

TripleDesKeys computeMasterKeySchedule()
{
    // Key 2 enciphered as two blocks under key 1.
    std::uint8_t master[kTripleDesKeySize + 1] = {};
    keyTextToBytes(master, kKey2, 2 * kTripleDesKeySize);
    std::size_t length = 0;
    tripleDesEncrypt(master, kTripleDesKeySize, &length, kKey1);
    TripleDesKeys keys;
    tripleDesKeySchedule(master, keys);
    wipe(master, sizeof master);
    return keys;
}

} // namespace

const TripleDesKeys &masterKeySchedule()
{
    // Initialised once, by whichever caller comes first; the language makes concurrent first
    // calls wait for it.
    static const TripleDesKeys keys = computeMasterKeySchedule();
    return keys;
}

void deriveWorkingKeyBytes(std::uint8_t workingKey[kTripleDesKeySize], const char *diversifier)
{
    // The first 16 characters of the diversifier; a shorter one is completed with "0" so
    // that nothing past its end is read.
    char digits[kDiversifierLength + 1];
    std::memset(digits, '0', kDiversifierLength);
    digits[kDiversifierLength] = '\0';
    for (std::size_t i = 0; diversifier && i < kDiversifierLength && diversifier[i] != '\0'; ++i)
        digits[i] = diversifier[i];

    // D followed by its complement, both halves enciphered under the master key.
    std::uint8_t block[kTripleDesKeySize + 1];
    hexToBytes(block, digits, kDesBlockSize);
    for (std::size_t i = 0; i < kDesBlockSize; ++i)
        block[kDesBlockSize + i] = std::uint8_t(~block[i]);
    tripleDesEncryptBlocks(block, kTripleDesKeySize / kDesBlockSize, masterKeySchedule());
    std::memcpy(workingKey, block, kTripleDesKeySize);

    wipe(digits, sizeof digits);
    wipe(block, sizeof block);
}

void deriveWorkingKey(char workingKeyHex[kKeyHexSize], const char *diversifier)
{
    std::uint8_t key[kTripleDesKeySize];
    deriveWorkingKeyBytes(key, diversifier);
    bytesToHex(workingKeyHex, key, kTripleDesKeySize);
    wipe(key, sizeof key);
}

} // namespace pellix
