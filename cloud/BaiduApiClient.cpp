/*
 * Calls a face API service over HTTP. Each callApi first fetches a fresh access token with the
 * client credentials, adds fixed query fields and the token, then posts the body through the
 * transport. readReply parses the reply with jsoncpp. A first reply whose error_code is 110 or 111
 * triggers exactly one repeat with a new token. Each failing step reports a short cause through
 * ServiceFault, and callers tell success from failure by whether that cause is null.
 */
#include "cloud/BaiduApiClient.h"

#include "cloud/ServiceFault.h"
#include "cloud/http/ServiceLimits.h"
#include "config/Settings.h"

#include <QDebug>

#include <json/json.h>

#include <cstring>
#include <exception>

namespace {

constexpr char tokenPath[] = "/oauth/2.0/token";

// Gives the caller an object holding the libcurl code in place of a reply, so it can tell a failed
// transfer from a parsed one.
Json::Value transferFailure(int code)
{
    Json::Value failure(Json::objectValue);
    failure["curl_error_code"] = code;
    return failure;
}

// 110 and 111: the service refused the access token.
bool isTokenRefusal(const Json::Value &result)
{
    if (!result.isObject())
        return false;
    const Json::Value &code = result["error_code"];
    return code.isInt() && (code.asInt() == 110 || code.asInt() == 111);
}

// The member `key` of an object; null when absent. Never throws.
const Json::Value *member(const Json::Value &object, const char *key)
{
    // find does not add the key, unlike a non-const operator[].
    return object.isObject() ? object.find(key, key + std::strlen(key)) : nullptr;
}

// Below this the service's error codes concern the request (keys, tokens,
// quotas, its own trouble); from here on they concern the picture.
constexpr int firstPictureErrorCode = 1000;
// The service's own words in a cause are cut to this many characters.
constexpr int causeTextLimit = 100;

QString transferCause(const char *what, int code)
{
    return QStringLiteral("%1: the transfer failed (libcurl %2)").arg(QLatin1String(what)).arg(code);
}

QString statusCause(const char *what, int status)
{
    return QStringLiteral("%1: HTTP status %2").arg(QLatin1String(what)).arg(status);
}

bool isSuccessStatus(int status)
{
    return status >= 200 && status < 300;
}

// Why a parsed reply of the API is none of its own; null when it is one.
QString replyFault(const Json::Value &result)
{
    // Codes 1..999 count as faults and carry up to 100 characters of error_msg. For example, code
    // 17 gives: error_code 17 "…". A code of 0, a code of 1000 or more, or an absent code gives a
    // null string.
    if (!result.isObject())
        return QStringLiteral("the reply is not a JSON object");
    const Json::Value *code = member(result, "error_code");
    if (!code || code->isNull())
        return QString();
    if (!code->isInt())
        return QStringLiteral("\"error_code\" is not an integer");
    if (code->asInt() > 0 && code->asInt() < firstPictureErrorCode) {
        const Json::Value *text = member(result, "error_msg");
        const QString words = text && text->isString()
            ? QString::fromStdString(text->asString()).left(causeTextLimit)
            : QString();
        // The result is never null, even when error_msg is missing and the quoted words are empty.
        return QStringLiteral("error_code %1 \"%2\"").arg(code->asInt()).arg(words);
    }
    return QString();
}

} // namespace

BaiduApiClient::BaiduApiClient(const std::string &id, const std::string &key, const std::string &secret)
    : appId(id)
    , apiKey(key)
    , secretKey(secret)
    , readerBuilder(new Json::CharReaderBuilder)
{
}

BaiduApiClient::~BaiduApiClient() = default;

// Only one trailing slash is taken off the configured base, so the path's leading slash is not
// doubled. An empty base yields the path alone.
std::string BaiduApiClient::serviceUrl(const std::string &path)
{
    std::string base = Settings::faceApiUrl.get().toStdString();
    if (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + path;
}

std::string BaiduApiClient::fetchAccessToken(QString *fault)
{
    // A null cause is reported first. Each failing step below then reports its own and returns an
    // empty token.
    ServiceFault::report(fault, QString());
    const BaiduParameters parameters {
        {"grant_type", "client_credentials"}, {"client_id", apiKey}, {"client_secret", secretKey}};
    std::string reply;
    int status = 0;
    // A non-zero code means the transfer itself failed, so the HTTP status and the reply are not
    // examined.
    const int code = transport.get(serviceUrl(tokenPath), &parameters, &reply, &status);
    if (code != 0) {
        ServiceFault::report(fault, transferCause("token", code));
        return std::string();
    }
    if (!isSuccessStatus(status)) {
        ServiceFault::report(fault, statusCause("token", status));
        return std::string();
    }
    const Json::Value result = readReply(reply);
    const Json::Value *token = member(result, "access_token");
    // An unparsable reply is a null value, for which member returns null, so it ends here too.
    if (!token || !token->isString() || token->asString().empty()) {
        ServiceFault::report(fault, QStringLiteral("token: the reply holds no access token"));
        return std::string();
    }
    if (token->asString().size() > size_t(ServiceLimits::tokenBytes)) {
        // It would travel back in every call's query.
        const QString cause = QStringLiteral("token: the access token is longer than %1 bytes")
                                  .arg(ServiceLimits::tokenBytes);
        qWarning().noquote() << "face API:" << cause << "and is refused";
        ServiceFault::report(fault, cause);
        return std::string();
    }
    return token->asString();
}

Json::Value BaiduApiClient::callApi(const std::string &url, const BaiduParameters &parameters,
    const std::string &body, bool repeated, QString *fault)
{
    ServiceFault::report(fault, QString());
    QString cause;
    // The caller's parameters are copied so that a repeated call starts again from them,
    // unchanged.
    BaiduParameters query = parameters;
    query["charset"] = "UTF-8";
    query["aipSdk"] = "C";
    query["aipSdkVersion"] = "0.8.4";
    // A new token is fetched for every call, including the repeat after a refusal.
    query["access_token"] = fetchAccessToken(&cause);
    if (!cause.isNull()) {
        ServiceFault::report(fault, cause);
        return Json::Value();
    }

    std::string reply;
    int status = 0;
    const int code = transport.post(url, &query, body, &reply, &status);
    if (code != 0) {
        ServiceFault::report(fault, transferCause("call", code));
        // A failed transfer never reaches the token refusal check, so it is not repeated.
        return transferFailure(code);
    }

    Json::Value result = readReply(reply);
    if (!isSuccessStatus(status)) {
        ServiceFault::report(fault, statusCause("call", status));
        // A non-2xx reply is still returned as parsed, which may be a null value, alongside its
        // status cause.
        return result;
    }
    // Only a first attempt repeats, so at most two calls are made. The repeat reports its own
    // cause.
    if (!repeated && isTokenRefusal(result))
        return callApi(url, parameters, body, true, fault);
    cause = replyFault(result);
    if (!cause.isNull())
        ServiceFault::report(fault, QStringLiteral("call: ") + cause);
    return result;
}

Json::Value BaiduApiClient::readReply(const std::string &reply) const
{
    Json::Value result;
    std::string errors;
    // A new reader comes from the shared builder for each reply.
    const std::unique_ptr<Json::CharReader> reader(readerBuilder->newCharReader());
    bool parsed = false;
    try {
        parsed = reader->parse(reply.data(), reply.data() + reply.size(), &result, &errors);
    } catch (const std::exception &error) {
        // Nesting deeper than the reader's limit.
        errors = error.what();
    }
    if (!parsed) {
        // A reply cut short may have filled part of the value; none of it counts.
        qWarning() << "face API: reply is not JSON:" << QString::fromStdString(errors).trimmed();
        // A null value is returned, so a partly filled result never reaches callers.
        return Json::Value();
    }
    return result;
}
