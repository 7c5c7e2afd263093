/*
 * Writes the body as single-line JSON with UTF-8 text unescaped, leaving the content type empty.
 */
#include "tools/facestandin/ServiceReply.h"

#include <json/json.h>

ServiceReply ServiceReply::json(const Json::Value &body, const std::string &note, int status)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return {status, Json::writeString(writer, body), note, std::string()};
}
