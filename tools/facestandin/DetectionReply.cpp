/*
 * Builds JSON replies shaped like the face API's. Each reply has an envelope with the error code,
 * the message, a rising log id and a Unix timestamp in seconds, plus either a face list or a null
 * result. result caps the number of faces and fills each entry from the measured box, rotation,
 * blur, illumination and completeness. The fields it cannot measure are given fixed values.
 */
#include "tools/facestandin/DetectionReply.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

// The parts whose cover the real service measures; the stand-in cannot see a
// cover and reports every part as uncovered.
const char *const occlusionParts[]
    = {"left_eye", "right_eye", "nose", "mouth", "left_cheek", "right_cheek", "chin"};

// This counter is shared by all replies. It is atomic so that concurrent requests each get a
// distinct id, starting at 1.
std::atomic<unsigned long long> nextLogId {1};

Json::Value envelope(int code, const std::string &message)
{
    Json::Value reply(Json::objectValue);
    reply["error_code"] = code;
    reply["error_msg"] = message;
    reply["log_id"] = Json::UInt64(nextLogId++);
    reply["timestamp"] = Json::Int64(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    reply["cached"] = 0;
    return reply;
}

Json::Value faceEntry(const MeasuredFace &face)
{
    Json::Value entry(Json::objectValue);
    Json::Value &location = entry["location"];
    location["left"] = face.box.x;
    location["top"] = face.box.y;
    location["width"] = face.box.width;
    location["height"] = face.box.height;
    location["rotation"] = face.rotation;
    entry["face_probability"] = 1;
    entry["angle"]["roll"] = face.rotation;
    entry["angle"]["yaw"] = 0; // not measured
    entry["angle"]["pitch"] = 0; // not measured

    Json::Value &quality = entry["quality"];
    for (const char *part : occlusionParts)
        quality["occlusion"][part] = 0.0; // pretended: no cover is looked for
    quality["blur"] = face.blur;
    quality["illumination"] = face.illumination;
    quality["completeness"] = face.complete ? 1 : 0;

    // Pretended: glasses are not looked for.
    entry["glasses"]["type"] = "none";
    entry["glasses"]["probability"] = 1.0;
    return entry;
}

} // namespace

Json::Value DetectionReply::result(const std::vector<MeasuredFace> &faces, int maxFaces)
{
    // A maxFaces below 1 counts as 1. For example, three faces with maxFaces 2 give count 2, and
    // no faces give count 0 and the 222202 error.
    const std::size_t count = std::min(faces.size(), std::size_t(std::max(1, maxFaces)));
    if (count == 0)
        return error(222202, "pic not has face");
    Json::Value reply = envelope(0, "SUCCESS");
    Json::Value &result = reply["result"];
    result["face_num"] = Json::UInt64(count);
    result["face_list"] = Json::Value(Json::arrayValue);
    for (std::size_t i = 0; i < count; ++i)
        result["face_list"].append(faceEntry(faces[i]));
    return reply;
}

Json::Value DetectionReply::error(int code, const std::string &message)
{
    Json::Value reply = envelope(code, message);
    // The result key is set to null explicitly, so it is present in an error reply just as it is
    // in a success reply.
    reply["result"] = Json::Value::null;
    return reply;
}
