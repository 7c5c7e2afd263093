#ifndef TOLVANE_BAIDUHTTPTRANSPORT_H
#define TOLVANE_BAIDUHTTPTRANSPORT_H

#include "cloud/http/ServiceLimits.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <string>

// Query parameters of the face API, written in byte-wise key order.
using BaiduParameters = std::map<std::string, std::string>;

// Blocking HTTPS transfers to the face API on libcurl's easy interface: one
// handle per transfer, no connection reuse, no signals (callable from any
// thread), servers checked as TlsPolicy says. A failed transfer is logged
// with its reason and the address without its query.
//
// Both operations return libcurl's result code (0 = success) and append the
// body that arrived to `reply` (may be null), whatever the HTTP status; the
// status goes to `status` (may be null; 0 when none came).
class BaiduHttpTransport
{
public:
    BaiduHttpTransport();
    ~BaiduHttpTransport();

    // A server that sends more is cut off with CURLE_WRITE_ERROR (23) and
    // nothing of that reply is kept.
    static constexpr std::size_t maxReplySize = ServiceLimits::replyBytes;

    int get(const std::string &url, const BaiduParameters *parameters, std::string *reply,
        int *status = nullptr) const;
    int post(const std::string &url, const BaiduParameters *parameters, const std::string &body,
        std::string *reply, int *status = nullptr) const;

    // While *flag is true every transfer ends at once with
    // CURLE_ABORTED_BY_CALLBACK (42); one already running notices within about
    // a second. Null (the default) for none. The flag must outlive the transfers.
    void setAbortFlag(const std::atomic<bool> *flag) { abortFlag = flag; }

    // `url` followed by the query: "?" (or "&" when the URL already holds a
    // "?"), then every key and value escaped, each pair ending in "&". An
    // absent or empty map leaves the URL as it is.
    static std::string withQuery(const std::string &url, const BaiduParameters *parameters);

private:
    int perform(const std::string &url, const BaiduParameters *parameters, const std::string *body,
        std::string *reply, int *status) const;

    int connectTimeoutMs = 10000;
    int totalTimeoutMs = 10000; // the whole transfer, connecting included
    const std::atomic<bool> *abortFlag = nullptr;
};

#endif
