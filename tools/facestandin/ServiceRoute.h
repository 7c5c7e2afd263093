#ifndef TOLVANE_SERVICEROUTE_H
#define TOLVANE_SERVICEROUTE_H

#include "tools/facestandin/ServiceReply.h"

#include <functional>
#include <string>
#include <vector>

namespace httplib {
struct Request;
}

// One method and path that a stand-in service answers. The handler gets the
// request and its body, read whole within the host's bound.
struct ServiceRoute
{
    std::string method; // "GET" or "POST"
    std::string path; // exact, without query
    std::function<ServiceReply(const httplib::Request &, const std::string &body)> handle;
};
using ServiceRoutes = std::vector<ServiceRoute>;

#endif
