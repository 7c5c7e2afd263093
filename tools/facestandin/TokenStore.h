#ifndef TOLVANE_TOKENSTORE_H
#define TOLVANE_TOKENSTORE_H

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

// Tokens a stand-in service has issued, each valid for a lifetime (0: expired
// from the start) and, for single-use tokens, for one redemption. Holds at most
// `capacity` tokens; the oldest make room. Safe from several threads.
class TokenStore
{
public:
    enum class State
    {
        Valid,
        Unknown, // never issued, already used, or pushed out
        Expired
    };

    TokenStore(
        std::string prefix, std::chrono::seconds lifetime, bool singleUse, std::size_t capacity = 4096);
    ~TokenStore() = default;

    std::string issue();
    // Valid once for a single-use token; Unknown after that.
    State redeem(const std::string &token);

private:
    using Clock = std::chrono::steady_clock;

    const std::string prefix;
    const std::chrono::seconds lifetime;
    const bool singleUse;
    const std::size_t capacity;
    std::mutex mutex;
    std::map<std::string, Clock::time_point> expiry;
    std::deque<std::string> issueOrder;
};

#endif
