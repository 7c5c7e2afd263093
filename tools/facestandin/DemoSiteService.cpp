/*
 * Serves a fixed list of demo files over HTTP GET. Each file is read from the site folder on every
 * request and returned with its content type. routes builds one route per entry, and each route's
 * closure holds the file name and type and calls file. An empty folder gives no routes at all.
 */
#include "tools/facestandin/DemoSiteService.h"

#include <json/json.h>

#include <fstream>
#include <iterator>

namespace {

// A file larger than 4 MiB gets the same 404 JSON reply as a missing one, and is never read.
constexpr std::streamoff maxFileBytes = 4 * 1024 * 1024;

const char *const htmlType = "text/html; charset=utf-8";
const char *const scriptType = "text/javascript; charset=utf-8";

} // namespace

DemoSiteService::DemoSiteService(const std::string &siteFolder)
    : folder(siteFolder)
{
}

ServiceRoutes DemoSiteService::routes()
{
    if (folder.empty())
        return {};
    // A fixed set of names: nothing else of the folder, or beyond it, is served.
    const struct
    {
        const char *path;
        const char *file;
        const char *type;
    } files[] = {
        {"/demo/", "index.html", htmlType},
        {"/demo/index.html", "index.html", htmlType},
        {"/demo/tolvane.classic.js", "tolvane.classic.js", scriptType},
    };
    ServiceRoutes routes;
    for (const auto &entry : files) {
        const std::string name = entry.file;
        const std::string type = entry.type;
        // The lambda captures this, so the service must outlive the routes it hands out.
        routes.push_back({"GET", entry.path,
            [this, name, type](const httplib::Request &, const std::string &) { return file(name, type); }});
    }
    return routes;
}

ServiceReply DemoSiteService::file(const std::string &name, const std::string &contentType) const
{
    const std::string path = folder + "/" + name;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // Opening at the end makes tellg the file's size; a failed open gives -1 and so the 404.
    const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
    if (size < 0 || size > maxFileBytes) {
        Json::Value reply(Json::objectValue);
        reply["error"] = "cannot serve " + path;
        return ServiceReply::json(reply, "404 cannot serve " + path, 404);
    }
    in.seekg(0);
    std::string text(std::istreambuf_iterator<char>(in), {});
    return {200, text, path + ", " + std::to_string(text.size()) + " bytes", contentType};
}
