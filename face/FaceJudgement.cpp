#include "face/FaceJudgement.h"

#include "config/Settings.h"

#include <QDebug>
#include <QJsonValue>

#include <json/value.h>

#include <cmath>
#include <string>

namespace {

// What the user is told for each reason a photo is refused; `passed` has no message.
struct ReasonMessage
{
    bool CheckResult::*reason;
    const char *message; // UTF-8
};

const ReasonMessage reasonMessages[] = {
    {&CheckResult::tooBright, "光线过亮,请调暗一点"},
    {&CheckResult::tooDark, "光线不够,请调亮一点"},
    {&CheckResult::blurry, "人脸不清晰,请离摄像头近一点"},
    {&CheckResult::chinCovered, "下巴有遮挡,清理后重试"},
    {&CheckResult::noseCovered, "鼻子有遮挡,清理后重试"},
    {&CheckResult::mouthCovered, "嘴巴有遮挡,清理后重试"},
    {&CheckResult::leftCheekCovered, "左脸有遮挡,清理后重试"},
    {&CheckResult::rightCheekCovered, "右脸有遮挡,清理后重试"},
    {&CheckResult::faceTooBig, "人脸太大,请离摄像头远一点"},
    {&CheckResult::faceTooSmall, "人脸太小,请离摄像头近一点"},
    {&CheckResult::glasses, "请摘下眼镜,在试一次"},
    {&CheckResult::moveRight, "位置不对,请向右边移动一点"},
    {&CheckResult::moveLeft, "位置不对,请向左边移动一点"},
    {&CheckResult::topTooFar, "头顶距离顶部太远了,请离近一点"},
    {&CheckResult::topTooNear, "头顶距离顶部太近了,请离远一点"},
    {&CheckResult::tooClose, "离摄像头太近,后退一点"},
    {&CheckResult::leftEyeCovered, "左眼有遮挡,清理后重试"},
    {&CheckResult::rightEyeCovered, "右眼有遮挡,清理后重试"},
    {&CheckResult::angleTooLarge, "人脸偏转角度过大,请把头竖直"},
    {&CheckResult::noFace, "未检测到人脸"},
    {&CheckResult::tooManyFailures, "采集失败次数过多,请重新开始采集"},
};

// The order in which the face page looks for a reason to show. It differs from
// the judgement's order: a result may also carry a reason the collection set
// itself (tooManyFailures).
bool CheckResult::*const pageOrder[] = {
    &CheckResult::noFace,
    &CheckResult::blurry,
    &CheckResult::tooClose,
    &CheckResult::faceTooBig,
    &CheckResult::faceTooSmall,
    &CheckResult::moveRight,
    &CheckResult::moveLeft,
    &CheckResult::topTooFar,
    &CheckResult::topTooNear,
    &CheckResult::tooDark,
    &CheckResult::tooBright,
    &CheckResult::chinCovered,
    &CheckResult::rightEyeCovered,
    &CheckResult::leftEyeCovered,
    &CheckResult::rightCheekCovered,
    &CheckResult::leftCheekCovered,
    &CheckResult::mouthCovered,
    &CheckResult::noseCovered,
    &CheckResult::glasses,
    &CheckResult::angleTooLarge,
    &CheckResult::tooManyFailures,
};

const char *messageOf(bool CheckResult::*reason)
{
    for (const ReasonMessage &entry : reasonMessages) {
        if (entry.reason == reason)
            return entry.message;
    }
    return nullptr;
}

// The covered parts of a face, in the order the judgement tests them, each
// against the one occlusion maximum.
struct OcclusionPart
{
    const char *key;
    bool CheckResult::*reason;
};

const OcclusionPart occlusionParts[] = {
    {"chin", &CheckResult::chinCovered},
    {"left_cheek", &CheckResult::leftCheekCovered},
    {"right_cheek", &CheckResult::rightCheekCovered},
    {"left_eye", &CheckResult::leftEyeCovered},
    {"right_eye", &CheckResult::rightEyeCovered},
    {"nose", &CheckResult::noseCovered},
    {"mouth", &CheckResult::mouthCovered},
};
constexpr int occlusionPartCount = int(sizeof(occlusionParts) / sizeof(occlusionParts[0]));

// Glasses count only when the detection is surer than this; not a setting.
constexpr double glassesProbabilityMax = 0.7;

// The members of the first face that the judgement reads.
struct DetectedFace
{
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    double rotation = 0;
    double occlusion[occlusionPartCount] = {};
    double blur = 0;
    double illumination = 0;
    double completeness = 0;
    std::string glassesType;
    double glassesProbability = 0;
};

// Reads members of the reply without ever asking jsoncpp for a conversion it
// would throw on. Absent and null members read as 0 or "", and an absent or null
// object as one without members; a member of any other type than the expected
// one makes the reply malformed, and `fault` says which.
class ReplyReader
{
public:
    QString fault;

    bool malformed() const { return !fault.isNull(); }

    // The object `key` of `object`: null when absent or null.
    const Json::Value &object(const Json::Value &parent, const char *key)
    {
        const Json::Value &value = member(parent, key);
        if (!value.isNull() && !value.isObject())
            refuse(key, "an object");
        return malformed() ? Json::Value::nullSingleton() : value;
    }

    // A finite number; booleans are no numbers here, whatever jsoncpp's version says.
    double number(const Json::Value &parent, const char *key)
    {
        const Json::Value &value = member(parent, key);
        if (value.isNull())
            return 0;
        if (!value.isNumeric() || value.isBool() || !std::isfinite(value.asDouble())) {
            refuse(key, "a finite number");
            return 0;
        }
        return value.asDouble();
    }

    std::string text(const Json::Value &parent, const char *key)
    {
        const Json::Value &value = member(parent, key);
        if (value.isNull())
            return std::string();
        if (!value.isString()) {
            refuse(key, "a text");
            return std::string();
        }
        return value.asString();
    }

    void refuse(const char *key, const char *expected)
    {
        if (!malformed())
            fault = QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), QLatin1String(expected));
    }

private:
    // `parent` is an object or null here: object() never hands out anything else.
    const Json::Value &member(const Json::Value &parent, const char *key)
    {
        if (malformed() || !parent.isObject())
            return Json::Value::nullSingleton();
        const Json::Value *value = parent.find(key, key + std::char_traits<char>::length(key));
        return value ? *value : Json::Value::nullSingleton();
    }
};

// Fills `face` from the first face of the reply. False when the reply names no
// face (an error reply has no "result") or is malformed; the latter is logged.
bool readFirstFace(const Json::Value &reply, DetectedFace &face)
{
    ReplyReader reader;
    if (!reply.isNull() && !reply.isObject())
        reader.refuse("reply", "an object");
    const Json::Value &result = reader.object(reply, "result");
    // The count is an integer; a fraction counts as its whole part.
    const double count = std::trunc(reader.number(result, "face_num"));
    if (!reader.malformed() && count < 1)
        return false;

    const Json::Value *first = nullptr;
    if (!reader.malformed()) {
        const Json::Value &list = result["face_list"];
        if (!list.isArray() || list.empty())
            reader.refuse("face_list", "an array holding a face");
        else if (!list[0u].isObject())
            reader.refuse("face_list", "an array whose first face is an object");
        else
            first = &list[0u];
    }

    if (first) {
        const Json::Value &location = reader.object(*first, "location");
        face.left = reader.number(location, "left");
        face.top = reader.number(location, "top");
        face.width = reader.number(location, "width");
        face.height = reader.number(location, "height");
        face.rotation = reader.number(location, "rotation");

        const Json::Value &quality = reader.object(*first, "quality");
        const Json::Value &occlusion = reader.object(quality, "occlusion");
        for (int i = 0; i < occlusionPartCount; ++i)
            face.occlusion[i] = reader.number(occlusion, occlusionParts[i].key);
        face.blur = reader.number(quality, "blur");
        face.illumination = reader.number(quality, "illumination");
        face.completeness = std::trunc(reader.number(quality, "completeness"));

        const Json::Value &glasses = reader.object(*first, "glasses");
        face.glassesType = reader.text(glasses, "type");
        face.glassesProbability = reader.number(glasses, "probability");
    }

    if (reader.malformed()) {
        qWarning().noquote() << "Face detection reply refused, taken as no face:" << reader.fault;
        return false;
    }
    return true;
}

CheckResult verdict(bool CheckResult::*reason)
{
    CheckResult result;
    result.*reason = true;
    return result;
}

} // namespace

CheckResult tolvane::judgeDetectResult(Json::Value reply)
{
    DetectedFace face;
    if (!readFirstFace(reply, face))
        return verdict(&CheckResult::noFace);

    // The first test that fails decides; a value equal to its limit passes.
    if (face.blur > Settings::blurMax.get())
        return verdict(&CheckResult::blurry);
    if (face.glassesProbability > glassesProbabilityMax && face.glassesType != "none")
        return verdict(&CheckResult::glasses);
    if (face.illumination > Settings::illuminationMax.get())
        return verdict(&CheckResult::tooBright);
    if (face.illumination < Settings::illuminationMin.get())
        return verdict(&CheckResult::tooDark);
    if (face.completeness == 0)
        return verdict(&CheckResult::tooClose);
    if (face.height > Settings::heightMax.get() || face.width > Settings::widthMax.get())
        return verdict(&CheckResult::faceTooBig);
    if (face.height < Settings::heightMin.get() || face.width < Settings::widthMin.get())
        return verdict(&CheckResult::faceTooSmall);
    if (face.left > Settings::leftMax.get())
        return verdict(&CheckResult::moveRight);
    if (face.left < Settings::leftMin.get())
        return verdict(&CheckResult::moveLeft);
    if (face.top > Settings::topMax.get())
        return verdict(&CheckResult::topTooFar);
    if (face.top < Settings::topMin.get())
        return verdict(&CheckResult::topTooNear);
    const double covered = Settings::occlusionMax.get();
    for (int i = 0; i < occlusionPartCount; ++i) {
        if (face.occlusion[i] > covered)
            return verdict(occlusionParts[i].reason);
    }
    if (face.rotation > Settings::rotationMax.get() || face.rotation < Settings::rotationMin.get())
        return verdict(&CheckResult::angleTooLarge);
    return verdict(&CheckResult::passed);
}

MsgResult tolvane::parseCheckInfo(const QJsonObject &reply)
{
    const QJsonValue checkInfo = reply.value(QLatin1String("checkInfo"));
    if (!checkInfo.isUndefined() && !checkInfo.isNull() && !checkInfo.isString())
        qWarning() << "Face-check reply: \"checkInfo\" is not a text, the photo is not accepted";
    MsgResult result;
    result.passed = checkInfo.toString() == QLatin1String("yes");
    result.message = reply.value(QLatin1String("checkInfo_text")).toString();
    return result;
}

QString tolvane::checkResultMessage(const CheckResult &result)
{
    for (bool CheckResult::*reason : pageOrder) {
        if (result.*reason)
            return QString::fromUtf8(messageOf(reason));
    }
    return QString();
}
