#ifndef TOLVANE_SERVICEREPLY_H
#define TOLVANE_SERVICEREPLY_H

#include <string>

namespace Json {
class Value;
}

// What a stand-in service answers to one request: a JSON body, its HTTP status,
// and a short note for the request's line in the output.
struct ServiceReply
{
    int status = 200;
    std::string body; // compact JSON
    std::string note;
    // Empty for JSON; the demo page's files name theirs.
    std::string contentType;

    static ServiceReply json(const Json::Value &body, const std::string &note, int status = 200);
};

#endif
