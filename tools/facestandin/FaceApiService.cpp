/*
 * Stands in for the face API's token and detection endpoints. token checks a client-credentials
 * request against the configured keys and issues a token from the store. detect redeems that
 * token, validates the JSON body, decodes the picture, measures its faces with the shared meter
 * and answers through DetectionReply. Every refusal goes through refuse, which turns an ApiError
 * into the API's numeric code and wording. Each reply also carries a one-line note that summarises
 * the outcome.
 */
#include "tools/facestandin/FaceApiService.h"

#include "tools/facestandin/DetectionReply.h"
#include "tools/facestandin/FaceMeter.h"
#include "tools/facestandin/FormFields.h"
#include "tools/facestandin/PictureInput.h"
#include "tools/facestandin/StandinOptions.h"

#include <httplib.h>
#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The detection's refusals, as the face API words them.
enum class ApiError
{
    TokenInvalid,
    TokenExpired,
    NotJson,
    MissingParameter,
    BadParameter,
    BadImage,
};
struct ApiErrorText
{
    ApiError error;
    int code;
    const char *message;
};
// refuse looks up codes here by ApiError; an error with no entry in this table falls back to
// 216100.
const ApiErrorText apiErrors[] = {
    {ApiError::TokenInvalid, 110, "Access token invalid or no longer valid"},
    {ApiError::TokenExpired, 111, "Access token expired"},
    {ApiError::NotJson, 222200, "request body should be json format"},
    {ApiError::MissingParameter, 222001, "required parameter missing"},
    {ApiError::BadParameter, 216100, "invalid param"},
    {ApiError::BadImage, 222203, "image check fail"},
};

ServiceReply refuse(ApiError error, const std::string &detail = std::string())
{
    for (const ApiErrorText &entry : apiErrors) {
        if (entry.error != error)
            continue;
        // A detail is appended after a colon, for example "required parameter missing: image".
        const std::string message = detail.empty() ? entry.message : entry.message + (": " + detail);
        return ServiceReply::json(DetectionReply::error(entry.code, message),
            "error_code " + std::to_string(entry.code) + " " + message);
    }
    return ServiceReply::json(DetectionReply::error(216100, "invalid param"), "error_code 216100");
}

// A member that must be a JSON string; false when absent or of another type.
bool textMember(const Json::Value &body, const char *name, std::string *value)
{
    const Json::Value &member = body[name];
    // An absent member reads as null, which is not a string, so both an absent member and one of
    // the wrong type return false and leave *value untouched.
    if (!member.isString())
        return false;
    *value = member.asString();
    return true;
}

} // namespace

// The token store gets the same lifetime that token reports as expires_in. The meter is held by
// reference, so it must outlive the service.
FaceApiService::FaceApiService(const StandinOptions &options, FaceMeter &requestMeter)
    : apiKey(options.apiKey)
    , secretKey(options.secretKey)
    , lifetimeSeconds(options.tokenLifetimeSeconds)
    , meter(requestMeter)
    , tokens("24.", std::chrono::seconds(options.tokenLifetimeSeconds), false)
{
}

ServiceRoutes FaceApiService::routes()
{
    // GET and POST token requests share this one handler.
    const auto token = [this](const httplib::Request &request, const std::string &body) {
        return this->token(request, body);
    };
    return {
        {"GET", "/oauth/2.0/token", token},
        {"POST", "/oauth/2.0/token", token},
        {"POST", "/rest/2.0/face/v3/detect",
            [this](
                const httplib::Request &request, const std::string &body) { return detect(request, body); }},
    };
}

ServiceReply FaceApiService::token(const httplib::Request &request, const std::string &body)
{
    // The credentials come in the query, or in a form body.
    const FormFields form(body);
    const auto parameter = [&](const char *name) {
        // A query parameter takes precedence over a form field of the same name.
        return request.has_param(name) ? request.get_param_value(name) : form.value(name);
    };
    Json::Value reply(Json::objectValue);
    // The checks run in order: grant type, client id, then secret. A request wrong in several ways
    // is refused for the first one, with 400 for the grant type and 401 for the others.
    if (parameter("grant_type") != "client_credentials") {
        reply["error"] = "unsupported_grant_type";
        reply["error_description"] = "The authorization grant type is not supported";
        return ServiceReply::json(reply, "refused: grant_type", 400);
    }
    if (parameter("client_id") != apiKey) {
        reply["error"] = "invalid_client";
        reply["error_description"] = "unknown client id";
        return ServiceReply::json(reply, "refused: unknown client id", 401);
    }
    if (parameter("client_secret") != secretKey) {
        reply["error"] = "invalid_client";
        reply["error_description"] = "Client authentication failed";
        return ServiceReply::json(reply, "refused: wrong client secret", 401);
    }
    const std::string token = tokens.issue();
    reply["access_token"] = token;
    reply["expires_in"] = Json::Int64(lifetimeSeconds);
    reply["scope"] = "public brain_all_scope";
    reply["session_key"] = "";
    reply["session_secret"] = "";
    reply["refresh_token"] = "";
    return ServiceReply::json(reply, "token issued, lifetime " + std::to_string(lifetimeSeconds) + " s");
}

ServiceReply FaceApiService::detect(const httplib::Request &request, const std::string &text)
{
    // The token is checked before the body, so an unknown or expired token is refused even when
    // the body is not JSON.
    switch (tokens.redeem(request.get_param_value("access_token"))) {
    case TokenStore::State::Unknown:
        return refuse(ApiError::TokenInvalid);
    case TokenStore::State::Expired:
        return refuse(ApiError::TokenExpired);
    case TokenStore::State::Valid:
        break;
    }

    Json::Value body;
    std::string parseErrors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // Valid JSON that is not an object, such as an array, is refused as not JSON too.
    if (!reader->parse(text.data(), text.data() + text.size(), &body, &parseErrors) || !body.isObject())
        return refuse(ApiError::NotJson);

    std::string image, imageType;
    // An empty image string counts as missing.
    if (!textMember(body, "image", &image) || image.empty())
        return refuse(ApiError::MissingParameter, "image");
    if (!textMember(body, "image_type", &imageType))
        return refuse(ApiError::MissingParameter, "image_type");
    if (imageType != "BASE64")
        return refuse(ApiError::BadParameter, "image_type " + imageType + " (only BASE64 is served)");

    // "max_face_num" 1 to 10, as text or number; 1 when absent.
    long long maxFaces = 1;
    const Json::Value &max = body["max_face_num"];
    if (max.isIntegral() && !max.isBool()) {
        maxFaces = max.asInt64();
    } else if (max.isString()) {
        const std::string given = max.asString();
        char *end = nullptr;
        // strtoll stops at the first non-digit, so a leftover such as "3x", or an empty string,
        // sets the value to 0. Thus "3" passes and "11" is refused by the range check.
        maxFaces = std::strtoll(given.c_str(), &end, 10);
        if (given.empty() || *end != '\0')
            maxFaces = 0;
    } else if (!max.isNull()) {
        maxFaces = 0;
    }
    if (maxFaces < 1 || maxFaces > 10)
        return refuse(ApiError::BadParameter, "max_face_num");

    cv::Mat picture;
    std::string error;
    // A decoding failure is reported as "image check fail", followed by the decoder's own text.
    if (!PictureInput::decode(image, &picture, &error))
        return refuse(ApiError::BadImage, error);
    const std::vector<MeasuredFace> faces = meter.measure(picture);
    // Faces beyond maxFaces are left out of the reply but are still counted in the note.
    const Json::Value reply = DetectionReply::result(faces, int(maxFaces));

    std::string note = std::to_string(picture.cols) + "x" + std::to_string(picture.rows) + ": "
        + std::to_string(faces.size()) + " face(s)";
    if (!faces.empty()) {
        const MeasuredFace &face = faces.front();
        // The note describes only the first face; snprintf cuts the text at 160 bytes.
        char measured[160];
        std::snprintf(measured, sizeof measured,
            ", first %dx%d at %d,%d, illumination %.0f, blur %.2f, rotation %.1f", face.box.width,
            face.box.height, face.box.x, face.box.y, face.illumination, face.blur, face.rotation);
        note += measured;
    }
    return ServiceReply::json(reply, note);
}
