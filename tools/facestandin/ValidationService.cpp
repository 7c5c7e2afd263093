/*
 * Stands in for the face validation service. GET /auth checks an access key, a time in
 * milliseconds and an MD5 signature, then hands out a single-use token. POST /valid/detect redeems
 * that token, decodes the base64 picture, measures its faces and answers with the judgement's
 * result code. A client therefore authenticates before each detection, at most 300 seconds ahead
 * of it. The service only refers to the shared FaceMeter and DefaultJudgement, while the
 * TokenStore is its own.
 */
#include "tools/facestandin/ValidationService.h"

#include "tools/facestandin/DefaultJudgement.h"
#include "tools/facestandin/FaceMeter.h"
#include "tools/facestandin/PictureInput.h"
#include "tools/facestandin/StandinOptions.h"

#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

// A signed time further off the clock than this is refused.
constexpr long long maxClockSkewMs = 5 * 60 * 1000;
// A validation token is good for one detection within this time.
constexpr std::chrono::seconds validTokenLifetime(300);

ServiceReply authReply(bool success, const std::string &message, const std::string &token = std::string())
{
    Json::Value reply(Json::objectValue);
    reply["success"] = success;
    reply["message"] = message;
    // data carries the token only on success and is JSON null otherwise.
    reply["data"] = success ? Json::Value(token) : Json::Value::null;
    return ServiceReply::json(reply, success ? "token issued" : "refused: " + message);
}

ServiceReply codeReply(const std::string &code, const std::string &message)
{
    Json::Value reply(Json::objectValue);
    // success follows from the code alone, so only OP_SUS-1000 reads as success.
    reply["success"] = code == "OP_SUS-1000";
    reply["code"] = code;
    reply["message"] = message;
    return ServiceReply::json(reply, code + (message.empty() ? "" : " " + message));
}

long long nowMs()
{
    // Wall-clock time, because the signed unixTime comes from the client's clock; token expiry
    // uses a steady clock instead.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

ValidationService::ValidationService(
    const StandinOptions &options, FaceMeter &requestMeter, const DefaultJudgement &judge)
    : accessKey(options.accessKey)
    , accessSecret(options.accessSecret)
    , meter(requestMeter)
    , judgement(judge)
    , tokens("vt-", validTokenLifetime, true)
{
}

ServiceRoutes ValidationService::routes()
{
    return {
        {"GET", "/auth",
            [this](const httplib::Request &request, const std::string &) { return authenticate(request); }},
        {"POST", "/valid/detect",
            [this](
                const httplib::Request &request, const std::string &body) { return detect(request, body); }},
    };
}

std::string ValidationService::md5Hex(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An MD5 digest is 16 bytes, so the result is 32 hex digits.
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

ServiceReply ValidationService::authenticate(const httplib::Request &request)
{
    const std::string key = request.get_param_value("accessKey");
    const std::string time = request.get_param_value("unixTime");
    const std::string sign = request.get_param_value("sign");
    // The checks run in a fixed order, and the first one that fails gives the message: key, time
    // format, clock skew, signature.
    if (key != accessKey)
        return authReply(false, "unknown accessKey");
    // Milliseconds since 1970, at most 16 digits so that the number cannot overflow.
    if (time.empty() || time.size() > 16 || !std::all_of(time.begin(), time.end(), ::isdigit))
        return authReply(false, "unixTime is not a time in milliseconds");
    // A unixTime 300001 ms away from now is refused, while exactly 300000 passes.
    if (std::llabs(nowMs() - std::stoll(time)) > maxClockSkewMs)
        return authReply(false, "unixTime is more than five minutes off");
    // The expected sign is the MD5 hex of key, time and secret joined with nothing between them.
    // The comparison is exact, so upper-case hex is refused.
    if (sign != md5Hex(key + time + accessSecret))
        return authReply(false, "sign does not match");
    return authReply(true, "success", tokens.issue());
}

ServiceReply ValidationService::detect(const httplib::Request &request, const std::string &text)
{
    // The token is redeemed before the body is read, so a request with a bad body still uses it
    // up. A missing header reads as an empty string, which issue() never makes.
    if (tokens.redeem(request.get_header_value("token")) != TokenStore::State::Valid)
        return codeReply("OP_ERR-4001", "token unknown, expired or used");

    Json::Value body;
    std::string parseErrors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // A body that parses but is not an object, such as an array, gets the same code as invalid
    // JSON.
    if (!reader->parse(text.data(), text.data() + text.size(), &body, &parseErrors) || !body.isObject())
        return codeReply("OP_ERR-4000", "body is not a JSON object");
    const Json::Value &image = body["imageBase64"];
    if (!image.isString() || image.asString().empty())
        return codeReply("OP_ERR-4000", "imageBase64 missing");

    cv::Mat picture;
    std::string error;
    // A picture that cannot be decoded answers OP_ERR-4002 with PictureInput's own message.
    if (!PictureInput::decode(image.asString(), &picture, &error))
        return codeReply("OP_ERR-4002", error);
    const std::vector<MeasuredFace> faces = meter.measure(picture);
    // The message only counts the faces; the judgement alone picks the code.
    return codeReply(judgement.validationCode(faces), std::to_string(faces.size()) + " face(s)");
}
