#ifndef TOLVANE_DEMOSITESERVICE_H
#define TOLVANE_DEMOSITESERVICE_H

#include "tools/facestandin/ServiceRoute.h"

#include <string>

// The demo page over HTTP, as a platform serves its pages: "/demo/" and
// "/demo/index.html" give the page, "/demo/tolvane.classic.js" the client
// beside it, each read afresh from the demo folder for every request. Pages
// of this site have the origin "http://127.0.0.1:<port>", which the agent can
// be told to serve; a page opened from the file system has none.
class DemoSiteService
{
public:
    explicit DemoSiteService(const std::string &folder);
    ~DemoSiteService() = default;

    ServiceRoutes routes();

private:
    ServiceReply file(const std::string &name, const std::string &contentType) const;

    const std::string folder;
};

#endif
