#ifndef TOLVANE_BAIDUFACECLIENT_H
#define TOLVANE_BAIDUFACECLIENT_H

#include "cloud/BaiduApiClient.h"

#include <QString>

#include <string>

// The face API's face detection (version 3), built for one detection.
class BaiduFaceClient : public BaiduApiClient
{
public:
    BaiduFaceClient(const std::string &appId, const std::string &apiKey, const std::string &secretKey);
    ~BaiduFaceClient();

    // Posts {"image", "image_type", <options>}, every member a JSON string, as
    // styled JSON to "/rest/2.0/face/v3/detect" and returns the reply (see
    // BaiduApiClient::callApi(), also for `fault`).
    Json::Value detectFace(const std::string &image, const std::string &imageType,
        const BaiduParameters &options, QString *fault = nullptr);
};

#endif
