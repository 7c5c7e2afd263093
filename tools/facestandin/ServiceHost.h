#ifndef TOLVANE_SERVICEHOST_H
#define TOLVANE_SERVICEHOST_H

#include "tools/facestandin/ServiceRoute.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Response;
} // namespace httplib

class StandinCertificates;

// The stand-in's two listeners on 127.0.0.1, one over HTTP and one over
// HTTPS, serving the same routes. Every reply is JSON sent uncompressed,
// whatever the request accepts; every request gets one line on standard
// output; request bodies are bounded.
class ServiceHost
{
public:
    explicit ServiceHost(std::size_t maxBodyBytes);
    ~ServiceHost(); // stops and joins

    // Before start().
    void add(const ServiceRoutes &routes);

    // Binds both ports (0: chosen by the system) and starts serving; false with
    // `error` set when a port cannot be bound.
    bool start(int httpPort, int httpsPort, const StandinCertificates &certificates, std::string *error);
    int httpPort() const { return boundHttp; }
    int httpsPort() const { return boundHttps; }

    void stop();

private:
    void configure(httplib::Server &server, const std::string &scheme);
    void log(const std::string &scheme, const std::string &method, const std::string &path, int status,
        std::size_t bytesIn, const std::string &note);

    const std::size_t maxBodyBytes;
    ServiceRoutes routes;
    std::unique_ptr<httplib::Server> http;
    std::unique_ptr<httplib::Server> https;
    int boundHttp = 0;
    int boundHttps = 0;
    std::vector<std::thread> listeners;
    std::mutex outputMutex;
};

#endif
