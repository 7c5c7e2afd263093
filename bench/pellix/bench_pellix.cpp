// Calls per second of encodeInfo and decodeInfo on a 100-byte text, beside OpenSSL's
// DES-EDE-ECB enciphering the same 104 record bytes in the same run, and their ratio.
#include "pellix.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Runs `call` repeatedly for about `seconds` and returns the calls per second.
template<typename Call> double callsPerSecond(Call call, double seconds = 1.0)
{
    // Calls run in batches of 50, so the clock is read once per 50 calls. The do-while always runs
    // at least one batch, even when a single call takes longer than `seconds`.
    long calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 50; ++i)
            call();
        calls += 50;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    // Divides by the measured time rather than by `seconds`, because the last batch runs past the
    // target.
    return double(calls) / elapsed;
}

// Each timed lambda stores one byte of its output here. The store is volatile, so the compiler
// cannot drop the call as unused.
volatile unsigned char g_sink;

} // namespace

int main()
{
    const char *diversifier = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 100; ++i)
        text.push_back(char('A' + i % 26));

    char record[PELLIX_ENCODEINFO_OUT_SIZE];
    char decoded[PELLIX_DECODE_OUT_SIZE];
    // One round trip before any timing. A broken encode/decode pair ends the run, so rates are
    // only printed for a pair that works.
    encodeInfo(text.c_str(), record, diversifier);
    // decodeInfo is given the record from its third character on.
    const char *cipherHex = record + 2;
    decodeInfo(cipherHex, decoded, diversifier);
    if (std::string(decoded) != text + "#1") {
        std::fprintf(stderr, "round trip failed: %s\n", decoded);
        return 1;
    }

    // The same 104 bytes that encodeInfo enciphers: the length field, the text, zero padding.
    unsigned char plain[104] = {};
    // The length field holds the text's length, 100, as the two hex digits "64".
    std::memcpy(plain, "64", 2);
    std::memcpy(plain + 2, text.data(), 100);
    // Two-key DES-EDE takes a 16-byte key; these bytes run 3, 20, 37 and so on.
    unsigned char key[16];
    for (int i = 0; i < 16; ++i)
        key[i] = (unsigned char)(i * 17 + 3);
    // Padding is off and 104 is a multiple of DES's 8-byte block, so EncryptUpdate writes exactly
    // 104 bytes.
    unsigned char cipher[104 + 16];

    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // With setUpKey false, every init argument is null, so the context keeps the cipher and key
    // from an earlier keyed call. That is why the keyed call at 487 must come before the reused
    // series.
    auto opensslOnce = [&](bool setUpKey) {
        int written = 0;
        if (setUpKey)
            EVP_EncryptInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key, nullptr);
        else
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, cipher, &written, plain, int(sizeof plain));
        g_sink = cipher[0];
    };
    opensslOnce(true);

    const double encodeRate = callsPerSecond([&] {
        encodeInfo(text.c_str(), record, diversifier);
        g_sink = (unsigned char)record[5];
    });
    const double decodeRate = callsPerSecond([&] {
        decodeInfo(cipherHex, decoded, diversifier);
        g_sink = (unsigned char)decoded[0];
    });
    const double opensslKeyed = callsPerSecond([&] { opensslOnce(true); });
    const double opensslReused = callsPerSecond([&] { opensslOnce(false); });
    EVP_CIPHER_CTX_free(ctx);

    std::printf("Pellix, 100-byte text (104 bytes enciphered, working key derived per call)\n");
    std::printf("  encodeInfo                          %12.0f calls/s  %8.2f us/call\n", encodeRate,
        1e6 / encodeRate);
    std::printf("  decodeInfo                          %12.0f calls/s  %8.2f us/call\n", decodeRate,
        1e6 / decodeRate);
    std::printf("OpenSSL DES-EDE-ECB, the same 104 bytes\n");
    std::printf("  key set up per call                 %12.0f calls/s  %8.2f us/call\n", opensslKeyed,
        1e6 / opensslKeyed);
    std::printf("  key set up once                     %12.0f calls/s  %8.2f us/call\n", opensslReused,
        1e6 / opensslReused);
    // The goal: a call, working-key derivation included, within 3 times OpenSSL setting up
    // its key per call.
    const double goal = 3.0;
    // The rate ratio equals time per call over OpenSSL's time per call. For example, 300000
    // against 100000 calls/s gives 3.0, which is exactly the goal.
    const double encodeRatio = opensslKeyed / encodeRate;
    const double decodeRatio = opensslKeyed / decodeRate;
    std::printf(
        "encodeInfo takes %.1f times as long as OpenSSL with a key set up per call (goal: at most %.0f)\n",
        encodeRatio, goal);
    std::printf(
        "decodeInfo takes %.1f times as long as OpenSSL with a key set up per call (goal: at most %.0f)\n",
        decodeRatio, goal);
    std::printf(
        "%s\n", encodeRatio <= goal && decodeRatio <= goal ? "within the goal" : "NOT within the goal");
    return 0;
}
