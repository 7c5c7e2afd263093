/*
 * Wraps the picture, its type and the options into one JSON object of string members and hands it
 * to the inherited callApi, which fetches a token, posts and reads the reply.
 */
#include "cloud/BaiduFaceClient.h"

#include <json/json.h>

BaiduFaceClient::BaiduFaceClient(const std::string &id, const std::string &key, const std::string &secret)
    : BaiduApiClient(id, key, secret)
{
}

BaiduFaceClient::~BaiduFaceClient() = default;

Json::Value BaiduFaceClient::detectFace(
    const std::string &image, const std::string &imageType, const BaiduParameters &options, QString *fault)
{
    Json::Value request(Json::objectValue);
    request["image"] = image;
    request["image_type"] = imageType;
    // Options are written after image and image_type, so an option of either name replaces that
    // member.
    for (const auto &option : options)
        request[option.first] = option.second;
    const std::string body = Json::StyledWriter().write(request);
    return callApi(serviceUrl("/rest/2.0/face/v3/detect"), BaiduParameters(), body, false, fault);
}
