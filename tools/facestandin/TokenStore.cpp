/*
 * Issues random tokens with a fixed prefix and remembers each with its expiry on a steady clock,
 * then tells whether a presented token is valid, unknown or expired. One mutex guards both the
 * expiry map and the issue-order queue, which evicts the oldest token when the store is full.
 */
#include "tools/facestandin/TokenStore.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

TokenStore::TokenStore(
    std::string tokenPrefix, std::chrono::seconds tokenLifetime, bool once, std::size_t maxTokens)
    : prefix(std::move(tokenPrefix))
    , lifetime(tokenLifetime)
    , singleUse(once)
    , capacity(maxTokens)
{
}

std::string TokenStore::issue()
{
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1)
        throw std::runtime_error("no random bytes for a token");
    // The prefix plus 32 lower-case hex digits from 16 random bytes; with "vt-" that makes 35
    // characters.
    std::string token = prefix;
    for (unsigned char byte : random) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        token += hex;
    }
    const std::lock_guard<std::mutex> lock(mutex);
    // A redeemed token keeps its place in issueOrder until it is evicted here; erasing its missing
    // key from expiry then does nothing.
    while (issueOrder.size() >= capacity) {
        expiry.erase(issueOrder.front());
        issueOrder.pop_front();
    }
    expiry[token] = Clock::now() + lifetime;
    issueOrder.push_back(token);
    return token;
}

TokenStore::State TokenStore::redeem(const std::string &token)
{
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = expiry.find(token);
    if (found == expiry.end())
        return State::Unknown;
    // A lifetime of 0 issues tokens that are expired at once.
    if (Clock::now() >= found->second)
        return State::Expired;
    if (singleUse)
        expiry.erase(found); // its entry in issueOrder goes when its turn comes
    return State::Valid;
}
