#include "BaiduApiClient.h"

#include "Settings.h"

#include <QDebug>

#include <json/json.h>

#include <exception>

namespace {

constexpr char tokenPath[] = "/oauth/2.0/token";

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

} // namespace

BaiduApiClient::BaiduApiClient(
    const std::string &appId, const std::string &apiKey, const std::string &secretKey)
    : appId(appId)
    , apiKey(apiKey)
    , secretKey(secretKey)
    , readerBuilder(new Json::CharReaderBuilder)
{
}

BaiduApiClient::~BaiduApiClient() = default;

std::string BaiduApiClient::serviceUrl(const std::string &path)
{
    std::string base = faceApiUrl.get().toStdString();
    if (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + path;
}

std::string BaiduApiClient::fetchAccessToken()
{
    const BaiduParameters parameters {
        {"grant_type", "client_credentials"}, {"client_id", apiKey}, {"client_secret", secretKey}};
    std::string reply;
    const int code = transport.get(serviceUrl(tokenPath), &parameters, &reply);
    if (code != 0) {
        // Sent as the token all the same: the service refuses it and the call
        // is repeated once with a token fetched anew.
        return Json::StyledWriter().write(transferFailure(code));
    }
    const Json::Value result = readReply(reply);
    if (!result.isObject())
        return std::string();
    const Json::Value &token = result["access_token"];
    return token.isString() ? token.asString() : std::string();
}

Json::Value BaiduApiClient::callApi(
    const std::string &url, const BaiduParameters &parameters, const std::string &body, bool repeated)
{
    BaiduParameters query = parameters;
    query["charset"] = "UTF-8";
    query["aipSdk"] = "C";
    query["aipSdkVersion"] = "0.8.4";
    query["access_token"] = fetchAccessToken();

    std::string reply;
    const int code = transport.post(url, &query, body, &reply);
    if (code != 0)
        return transferFailure(code);

    Json::Value result = readReply(reply);
    if (!repeated && isTokenRefusal(result))
        return callApi(url, parameters, body, true);
    return result;
}

Json::Value BaiduApiClient::readReply(const std::string &reply) const
{
    Json::Value result;
    std::string errors;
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
        return Json::Value();
    }
    return result;
}
