// Single-block DES as published in FIPS 46-3. Bits are numbered from the most significant
// bit of byte 0; the tables below hold the standard's positions counted from 0. They are the
// one statement of the cipher: the lookup tables the rounds and the key schedule run on are
// computed from them at compile time, and the shift-and-mask steps are checked against them.
//
// Timing: like every table-driven DES, the lookups below are indexed by key-dependent data;
// constant time is not attempted. A process sharing the cache with the caller (Flush+Reload
// on the library's read-only pages, Prime+Probe on the L1) sees which 64-byte line each
// lookup reads:
// - rounds: every S-box/P table is 64 words on 4 lines, indexed by 6 bits of E(R) xor K, so
//   the top 2 bits of every index show, 16 bits a round;
// - key schedule: every PC-1 and PC-2 table is 16 entries on 2 lines, indexed by 4 key bits,
//   so one bit of every nibble of the working key shows (the master key is scheduled once).
// Block inputs and outputs are often known to such an observer (the diversifier, record
// texts, the hexadecimal records), so the first and last rounds of a number of calls give the
// round keys away: a working key and, through the derivation whose input is the diversifier,
// the master key, which opens every record. IP and IP^-1 are branch-free bit exchanges.
#include "DesCore.h"

namespace pellix {
namespace {

// clang-format off
constexpr std::uint8_t kInitialPermutation[64] = {
    57, 49, 41, 33, 25, 17, 9, 1,
    59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5,
    63, 55, 47, 39, 31, 23, 15, 7,
    56, 48, 40, 32, 24, 16, 8, 0,
    58, 50, 42, 34, 26, 18, 10, 2,
    60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6,
};
constexpr std::uint8_t kFinalPermutation[64] = {
    39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30,
    37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28,
    35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26,
    33, 1, 41, 9, 49, 17, 57, 25,
    32, 0, 40, 8, 48, 16, 56, 24,
};
constexpr std::uint8_t kExpansion[48] = {
    31, 0, 1, 2, 3, 4,
    3, 4, 5, 6, 7, 8,
    7, 8, 9, 10, 11, 12,
    11, 12, 13, 14, 15, 16,
    15, 16, 17, 18, 19, 20,
    19, 20, 21, 22, 23, 24,
    23, 24, 25, 26, 27, 28,
    27, 28, 29, 30, 31, 0,
};
constexpr std::uint8_t kPermutation[32] = {
    15, 6, 19, 20, 28, 11, 27, 16,
    0, 14, 22, 25, 4, 17, 30, 9,
    1, 7, 23, 13, 31, 26, 2, 8,
    18, 12, 29, 5, 21, 10, 3, 24,
};
constexpr std::uint8_t kPermutedChoice1[56] = {
    56, 48, 40, 32, 24, 16, 8,
    0, 57, 49, 41, 33, 25, 17,
    9, 1, 58, 50, 42, 34, 26,
    18, 10, 2, 59, 51, 43, 35,
    62, 54, 46, 38, 30, 22, 14,
    6, 61, 53, 45, 37, 29, 21,
    13, 5, 60, 52, 44, 36, 28,
    20, 12, 4, 27, 19, 11, 3,
};
constexpr std::uint8_t kPermutedChoice2[48] = {
    13, 16, 10, 23, 0, 4,
    2, 27, 14, 5, 20, 9,
    22, 18, 11, 3, 25, 7,
    15, 6, 26, 19, 12, 1,
    40, 51, 30, 36, 46, 54,
    29, 39, 50, 44, 32, 47,
    43, 48, 38, 55, 33, 52,
    45, 41, 49, 35, 28, 31,
};

constexpr std::uint8_t kSBoxes[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
     0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
     15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
     3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
     13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
     13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
     1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
     13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
     3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
     14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
     11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
     10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
     4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
     13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
     6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
     1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
     2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}
};
// clang-format on

constexpr std::uint8_t kLeftShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Output bit i is input bit table[i], for the `count` entries of the table; bits are counted
// from the most significant of `inWidth`. The lookup tables are built with it.
constexpr std::uint64_t permute(std::uint64_t in, unsigned inWidth, const std::uint8_t *table, unsigned count)
{
    std::uint64_t out = 0;
    for (unsigned i = 0; i < count; ++i)
        out = (out << 1) | ((in >> (inWidth - 1 - table[i])) & 1u);
    return out;
}

constexpr std::uint32_t rotateRight(std::uint32_t value, unsigned count)
{
    count &= 31u;
    return count == 0 ? value : (value >> count) | (value << (32 - count));
}

// The expansion E by shifts and masks. Inside the rounds both halves are held rotated right by
// 3 bits: E's 6-bit groups 0, 2, 4 and 6 (counted from the most significant) are then bits
// 24-29, 16-21, 8-13 and 0-5 of the half, and groups 1, 3, 5 and 7 the same bits of the half
// rotated left by 4 (right by 28).
constexpr unsigned kHalfRotation = 3;
constexpr unsigned kOddGroupRotation = 28;

constexpr unsigned groupShift(unsigned group)
{
    return 24 - 8 * (group / 2);
}

// The bit of the (unrotated) half that the steps above deliver as bit `bit` of group `group`.
constexpr unsigned expansionSource(unsigned group, unsigned bit)
{
    const unsigned rotation = kHalfRotation + (group % 2 ? kOddGroupRotation : 0);
    return 31 - (groupShift(group) + 5 - bit + rotation) % 32;
}

constexpr bool expansionMatchesTable()
{
    for (unsigned i = 0; i < 48; ++i) {
        if (expansionSource(i / 6, i % 6) != kExpansion[i])
            return false;
    }
    return true;
}
static_assert(expansionMatchesTable(), "the shifts give the expansion E");

// The S-boxes and P together, one table per box: the word for a 6-bit group is what the box's
// four output bits contribute to P(S(...)), rotated like the halves so that f needs no
// permutation of its own.
struct SpTables
{
    std::uint32_t box[8][64];
};

constexpr SpTables makeSpTables()
{
    SpTables tables {};
    for (unsigned box = 0; box < 8; ++box) {
        for (unsigned group = 0; group < 64; ++group) {
            // Row from the outer two bits, column from the inner four.
            const unsigned row = ((group >> 4) & 2u) | (group & 1u);
            const unsigned column = (group >> 1) & 0x0Fu;
            const std::uint32_t substituted = std::uint32_t(kSBoxes[box][row * 16 + column])
                << (28 - 4 * box);
            tables.box[box][group]
                = rotateRight(std::uint32_t(permute(substituted, 32, kPermutation, 32)), kHalfRotation);
        }
    }
    return tables;
}

alignas(64) constexpr SpTables kSp = makeSpTables();

// Round key layout: the groups in the places where the rounds meet them (see DesRoundKey).
constexpr DesRoundKey groupRoundKey(std::uint64_t key48)
{
    DesRoundKey grouped {0, 0};
    for (unsigned group = 0; group < 8; ++group) {
        const std::uint32_t bits = std::uint32_t(key48 >> (42 - 6 * group)) & 0x3Fu;
        if (group % 2)
            grouped.oddGroups |= bits << groupShift(group);
        else
            grouped.evenGroups |= bits << groupShift(group);
    }
    return grouped;
}

// PC-1 four key bits at a time: entry [n][v] is C0 D0 (56 bits) of a key whose nibble n
// (counted from the most significant) is v and every other bit 0. PC-1 only selects bits, so
// C0 D0 of any key is the OR of one entry per nibble; the parity bits select nothing.
struct Pc1Tables
{
    std::uint64_t nibble[16][16];
};

constexpr Pc1Tables makePc1Tables()
{
    Pc1Tables tables {};
    for (unsigned n = 0; n < 16; ++n) {
        for (unsigned v = 0; v < 16; ++v)
            tables.nibble[n][v] = permute(std::uint64_t(v) << (60 - 4 * n), 64, kPermutedChoice1, 56);
    }
    return tables;
}

// PC-2 the same way over the 14 nibbles of C D, its output already grouped for the rounds.
struct Pc2Tables
{
    DesRoundKey nibble[14][16];
};

constexpr Pc2Tables makePc2Tables()
{
    Pc2Tables tables {};
    for (unsigned n = 0; n < 14; ++n) {
        for (unsigned v = 0; v < 16; ++v)
            tables.nibble[n][v]
                = groupRoundKey(permute(std::uint64_t(v) << (52 - 4 * n), 56, kPermutedChoice2, 48));
    }
    return tables;
}

alignas(64) constexpr Pc1Tables kPc1 = makePc1Tables();
alignas(64) constexpr Pc2Tables kPc2 = makePc2Tables();

// Exchanges the bits of `a` selected by mask << shift with the bits of `b` selected by mask.
constexpr void swapBits(std::uint32_t &a, std::uint32_t &b, unsigned shift, std::uint32_t mask)
{
    const std::uint32_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

// IP as five exchanges of bit groups (a transposition of the block's 8x8 bit matrix with the
// standard's row order); IP^-1 is the same exchanges in reverse order.
constexpr void initialPermutation(std::uint32_t &left, std::uint32_t &right)
{
    swapBits(left, right, 4, 0x0F0F0F0Fu);
    swapBits(left, right, 16, 0x0000FFFFu);
    swapBits(right, left, 2, 0x33333333u);
    swapBits(right, left, 8, 0x00FF00FFu);
    swapBits(left, right, 1, 0x55555555u);
}

constexpr void finalPermutation(std::uint32_t &left, std::uint32_t &right)
{
    swapBits(left, right, 1, 0x55555555u);
    swapBits(right, left, 8, 0x00FF00FFu);
    swapBits(right, left, 2, 0x33333333u);
    swapBits(left, right, 16, 0x0000FFFFu);
    swapBits(left, right, 4, 0x0F0F0F0Fu);
}

// Both steps are linear, so agreeing on every single-bit block means agreeing on all blocks.
constexpr bool exchangesMatchTable(const std::uint8_t *table, bool final)
{
    for (unsigned bit = 0; bit < 64; ++bit) {
        const std::uint64_t single = std::uint64_t(1) << bit;
        std::uint32_t left = std::uint32_t(single >> 32);
        std::uint32_t right = std::uint32_t(single);
        if (final)
            finalPermutation(left, right);
        else
            initialPermutation(left, right);
        if (((std::uint64_t(left) << 32) | right) != permute(single, 64, table, 64))
            return false;
    }
    return true;
}
static_assert(exchangesMatchTable(kInitialPermutation, false), "the exchanges give IP");
static_assert(exchangesMatchTable(kFinalPermutation, true), "the exchanges give IP^-1");

// f(R, K) = P(S(E(R) xor K)) on a rotated half.
inline std::uint32_t feistel(std::uint32_t half, const DesRoundKey &key)
{
    const std::uint32_t even = half ^ key.evenGroups;
    const std::uint32_t odd = rotateRight(half, kOddGroupRotation) ^ key.oddGroups;
    return kSp.box[0][(even >> groupShift(0)) & 0x3Fu] ^ kSp.box[1][(odd >> groupShift(1)) & 0x3Fu]
        ^ kSp.box[2][(even >> groupShift(2)) & 0x3Fu] ^ kSp.box[3][(odd >> groupShift(3)) & 0x3Fu]
        ^ kSp.box[4][(even >> groupShift(4)) & 0x3Fu] ^ kSp.box[5][(odd >> groupShift(5)) & 0x3Fu]
        ^ kSp.box[6][(even >> groupShift(6)) & 0x3Fu] ^ kSp.box[7][(odd >> groupShift(7)) & 0x3Fu];
}

// The 16 rounds of one DES operation; deciphering takes the round keys from the last. The
// halves are left exchanged, as R16 L16.
inline void sixteenRounds(std::uint32_t &left, std::uint32_t &right, const DesRoundKeys &keys, bool decrypt)
{
    // Two rounds a step, so that the halves never move: L' = R, R' = L xor f(R) twice over.
    for (unsigned round = 0; round < 16; round += 2) {
        left ^= feistel(right, keys.round[decrypt ? 15 - round : round]);
        right ^= feistel(left, keys.round[decrypt ? 14 - round : round + 1]);
    }
    const std::uint32_t swapped = left;
    left = right;
    right = swapped;
}

std::uint32_t loadHalf(const std::uint8_t *bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8)
        | bytes[3];
}

void storeHalf(std::uint32_t value, std::uint8_t *bytes)
{
    bytes[0] = std::uint8_t(value >> 24);
    bytes[1] = std::uint8_t(value >> 16);
    bytes[2] = std::uint8_t(value >> 8);
    bytes[3] = std::uint8_t(value);
}

// One DES operation of a chain: its round keys and its direction.
struct Stage
{
    const DesRoundKeys *keys;
    bool decrypt;
};

// Runs every block through the stages in order. Between two stages IP^-1 and IP cancel out,
// so a triple DES block is permuted once on the way in and once on the way out.
template<std::size_t StageCount>
void runBlocks(std::uint8_t *data, std::size_t blocks, const Stage (&stages)[StageCount])
{
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint8_t *block = data + b * kDesBlockSize;
        std::uint32_t left = loadHalf(block);
        std::uint32_t right = loadHalf(block + 4);
        initialPermutation(left, right);
        left = rotateRight(left, kHalfRotation);
        right = rotateRight(right, kHalfRotation);
        for (const Stage &stage : stages)
            sixteenRounds(left, right, *stage.keys, stage.decrypt);
        left = rotateRight(left, 32 - kHalfRotation);
        right = rotateRight(right, 32 - kHalfRotation);
        finalPermutation(left, right);
        storeHalf(left, block);
        storeHalf(right, block + 4);
    }
}

} // namespace

void desKeySchedule(const std::uint8_t key[8], DesRoundKeys &keys)
{
    std::uint64_t cd = 0;
    for (unsigned i = 0; i < 8; ++i)
        cd |= kPc1.nibble[2 * i][key[i] >> 4] | kPc1.nibble[2 * i + 1][key[i] & 0x0Fu];
    std::uint32_t c = std::uint32_t(cd >> 28) & 0x0FFFFFFFu;
    std::uint32_t d = std::uint32_t(cd) & 0x0FFFFFFFu;

    for (unsigned round = 0; round < 16; ++round) {
        const unsigned shift = kLeftShifts[round];
        c = ((c << shift) | (c >> (28 - shift))) & 0x0FFFFFFFu;
        d = ((d << shift) | (d >> (28 - shift))) & 0x0FFFFFFFu;
        const std::uint64_t rotated = (std::uint64_t(c) << 28) | d;
        DesRoundKey &roundKey = keys.round[round];
        roundKey = DesRoundKey {0, 0};
        for (unsigned n = 0; n < 14; ++n) {
            const DesRoundKey &part = kPc2.nibble[n][(rotated >> (52 - 4 * n)) & 0x0Fu];
            roundKey.evenGroups |= part.evenGroups;
            roundKey.oddGroups |= part.oddGroups;
        }
    }
}

void desEncryptBlock(std::uint8_t block[8], const DesRoundKeys &keys)
{
    runBlocks(block, 1, {{&keys, false}});
}

void desDecryptBlock(std::uint8_t block[8], const DesRoundKeys &keys)
{
    runBlocks(block, 1, {{&keys, true}});
}

void desEncryptBlock(std::uint8_t block[8], const std::uint8_t key[8])
{
    DesRoundKeys keys;
    desKeySchedule(key, keys);
    desEncryptBlock(block, keys);
    wipe(&keys, sizeof keys);
}

void desDecryptBlock(std::uint8_t block[8], const std::uint8_t key[8])
{
    DesRoundKeys keys;
    desKeySchedule(key, keys);
    desDecryptBlock(block, keys);
    wipe(&keys, sizeof keys);
}

void tripleDesEncryptBlocks(std::uint8_t *data, std::size_t blocks, const TripleDesKeys &keys)
{
    // EDE: encipher under K1, decipher under K2, encipher under K1.
    runBlocks(data, blocks, {{&keys.k1, false}, {&keys.k2, true}, {&keys.k1, false}});
}

void tripleDesDecryptBlocks(std::uint8_t *data, std::size_t blocks, const TripleDesKeys &keys)
{
    runBlocks(data, blocks, {{&keys.k1, true}, {&keys.k2, false}, {&keys.k1, true}});
}

void wipe(void *data, std::size_t size)
{
    // Written through a volatile pointer so the compiler keeps the stores.
    volatile std::uint8_t *p = static_cast<volatile std::uint8_t *>(data);
    while (size--)
        *p++ = 0;
}

} // namespace pellix
