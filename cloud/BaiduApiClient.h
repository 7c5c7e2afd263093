#ifndef TOLVANE_BAIDUAPICLIENT_H
#define TOLVANE_BAIDUAPICLIENT_H

#include "BaiduHttpTransport.h"

#include <atomic>
#include <memory>
#include <string>

namespace Json {
class CharReaderBuilder;
class Value;
} // namespace Json

// One call of the face API with OAuth 2.0 client credentials: every call
// fetches its own access token, posts the body with the fixed query
// parameters, reads the JSON reply and repeats once, with a new token, when the
// service refuses the token (error_code 110 or 111). Nothing is kept between
// calls. Blocks the calling thread; any thread.
//
// The service is reached under the setting faceApiUrl (scheme, host, port).
// Replies of any shape are read without throwing: one that is not JSON gives a
// null value, and members of unexpected types count as absent.
class BaiduApiClient
{
public:
    BaiduApiClient(const std::string &appId, const std::string &apiKey, const std::string &secretKey);
    ~BaiduApiClient();

    // The token of the reply's "access_token", empty when there is none. When
    // the transfer failed: the styled text of {"curl_error_code": <code>}, which
    // the call then sends as its token.
    std::string fetchAccessToken();

    // `url` is the API's URL without query; `parameters` go into the query
    // beside access_token, aipSdk, aipSdkVersion and charset. A failed transfer
    // gives {"curl_error_code": <libcurl code>}.
    Json::Value callApi(
        const std::string &url, const BaiduParameters &parameters, const std::string &body, bool repeated);

    // See BaiduHttpTransport::setAbortFlag().
    void setAbortFlag(const std::atomic<bool> *flag) { transport.setAbortFlag(flag); }

    // faceApiUrl, without a trailing "/", followed by `path`.
    static std::string serviceUrl(const std::string &path);

private:
    Json::Value readReply(const std::string &reply) const;

    const std::string appId; // held with the keys; no request sends it
    const std::string apiKey;
    const std::string secretKey;
    BaiduHttpTransport transport;
    std::unique_ptr<Json::CharReaderBuilder> readerBuilder;
};

#endif
