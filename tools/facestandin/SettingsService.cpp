/*
 * Serves one settings document at a configured GET path, reading the file afresh on each request
 * and passing its bytes on unchanged. No file name, an unreadable file or one over 1 MiB answers
 * 404 with a JSON error object.
 */
#include "tools/facestandin/SettingsService.h"

#include <json/json.h>

#include <fstream>
#include <iterator>

namespace {

// A settings document is a few hundred bytes; anything this large is a mistake.
constexpr std::streamoff maxDocumentBytes = 1024 * 1024;

// Every failure of document() comes through here, so each one answers 404 with its reason in the
// object's error field.
ServiceReply missing(const std::string &why)
{
    Json::Value reply(Json::objectValue);
    reply["error"] = why;
    return ServiceReply::json(reply, "404 " + why, 404);
}

} // namespace

SettingsService::SettingsService(const std::string &servedPath, const std::string &documentFile)
    : path(servedPath)
    , file(documentFile)
{
}

ServiceRoutes SettingsService::routes()
{
    return {{"GET", path, [this](const httplib::Request &, const std::string &) { return document(); }}};
}

ServiceReply SettingsService::document() const
{
    if (file.empty())
        return missing("no settings file was given");
    // Opened at the end, so tellg() gives the file's size before anything is read; binary mode
    // keeps that count equal to the bytes served.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        return missing("cannot read " + file);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > maxDocumentBytes)
        return missing(file + " is larger than 1 MiB");
    // Back to the start before the whole file is read into the reply body.
    in.seekg(0);
    std::string text(std::istreambuf_iterator<char>(in), {});
    return {200, text, file + ", " + std::to_string(text.size()) + " bytes", std::string()};
}
