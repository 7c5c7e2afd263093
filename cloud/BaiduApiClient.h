#ifndef TOLVANE_BAIDUAPICLIENT_H
#define TOLVANE_BAIDUAPICLIENT_H

#include "cloud/BaiduHttpTransport.h"

#include <QString>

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
//
// A `fault`, where asked for, names the cause when the service gave no reply
// of its own (see ServiceFault) and is null when it answered. Faults are: a
// failed transfer, an HTTP status other than 2xx, a reply that is not a JSON
// object or whose "error_code" is not an integer, no access token or one
// longer than ServiceLimits::tokenBytes, and an error_code from 1 to 999: the
// service gives those for the request (keys, tokens, quotas), not the photo.
class BaiduApiClient
{
public:
    BaiduApiClient(const std::string &appId, const std::string &apiKey, const std::string &secretKey);
    ~BaiduApiClient();

    // The token of the reply's "access_token"; empty, with the fault, when the
    // reply has none that can be used.
    std::string fetchAccessToken(QString *fault = nullptr);

    // `url` is the API's URL without query; `parameters` go into the query
    // beside access_token, aipSdk, aipSdkVersion and charset. The reply as it
    // came; a failed transfer of the call gives {"curl_error_code": <libcurl
    // code>}. Without a token the call is not made and the value is null.
    Json::Value callApi(const std::string &url, const BaiduParameters &parameters, const std::string &body,
        bool repeated, QString *fault = nullptr);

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
