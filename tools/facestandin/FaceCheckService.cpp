/*
 * Answers one POST route by reading the form field "image", decoding it as a Base64 picture,
 * measuring its faces with the meter and asking the judgement for a refusal. Every outcome, even a
 * missing or undecodable picture, is a status-200 JSON reply whose checkInfo is "yes" or "no" with
 * a text.
 */
#include "tools/facestandin/FaceCheckService.h"

#include "tools/facestandin/DefaultJudgement.h"
#include "tools/facestandin/FaceMeter.h"
#include "tools/facestandin/FormFields.h"
#include "tools/facestandin/PictureInput.h"

#include <json/json.h>

namespace {

// The note starts with the verdict word, so the request's output line shows it.
ServiceReply checkReply(bool passed, const std::string &text)
{
    Json::Value reply(Json::objectValue);
    reply["checkInfo"] = passed ? "yes" : "no";
    reply["checkInfo_text"] = text;
    return ServiceReply::json(reply, std::string(passed ? "yes " : "no ") + text);
}

} // namespace

FaceCheckService::FaceCheckService(
    const std::string &servedPath, FaceMeter &requestMeter, const DefaultJudgement &judge)
    : path(servedPath)
    , meter(requestMeter)
    , judgement(judge)
{
}

ServiceRoutes FaceCheckService::routes()
{
    return {
        {"POST", path, [this](const httplib::Request &, const std::string &body) { return check(body); }}};
}

ServiceReply FaceCheckService::check(const std::string &body)
{
    const std::string image = FormFields(body).value("image");
    if (image.empty())
        return checkReply(false, "缺少图片");
    cv::Mat picture;
    std::string error;
    if (!PictureInput::decode(image, &picture, &error))
        return checkReply(false, "图片无法识别");
    // An empty refusal means the judgement accepted the measured faces; any other text is sent
    // back as the reason.
    const QString refusal = judgement.refusal(meter.measure(picture));
    return refusal.isEmpty() ? checkReply(true, "人脸检测通过") : checkReply(false, refusal.toStdString());
}
