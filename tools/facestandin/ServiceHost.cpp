#include "tools/facestandin/ServiceHost.h"

#include "tools/facestandin/StandinCertificates.h"

#include <httplib.h>
#include <json/json.h>

#include <chrono>
#include <iostream>
#include <regex>

namespace {

// The library compresses bodies of exactly "application/json" for a client that
// accepts gzip or Brotli; the program asks for both and decodes neither. With a
// charset the type is not on the library's list, so every reply goes out as it is.
const char *const jsonContentType = "application/json; charset=utf-8";

std::string literalPattern(const std::string &path)
{
    // httplib treats a route path as a regex, so every metacharacter is escaped: "/rest/2.0/face"
    // becomes "/rest/2\.0/face", whose dot matches only a dot.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(path, special, R"(\$&)");
}

void send(httplib::Response &response, int status, const std::string &body,
    const std::string &contentType = std::string())
{
    response.status = status;
    // A reply that names no content type goes out with the JSON type above.
    response.set_content(body, contentType.empty() ? jsonContentType : contentType.c_str());
}

// What the error replies of the listeners say.
std::string statusText(int status)
{
    static const struct
    {
        int status;
        const char *text;
    } texts[] = {
        {400, "bad request"},
        {404, "no service at this path"},
        {405, "method not allowed"},
        {413, "request body too large"},
        {414, "request target too long"},
    };
    // A status not in the table, such as 401 or 500, reads as "refused".
    for (const auto &entry : texts) {
        if (entry.status == status)
            return entry.text;
    }
    return "refused";
}

std::string errorBody(int status, const std::string &message)
{
    Json::Value body(Json::objectValue);
    body["error_code"] = status;
    body["error_msg"] = message;
    // Only the serialised body is used; the note stays empty.
    return ServiceReply::json(body, std::string()).body;
}

} // namespace

ServiceHost::ServiceHost(std::size_t bodyLimit)
    : maxBodyBytes(bodyLimit)
{
}

ServiceHost::~ServiceHost()
{
    stop();
}

void ServiceHost::add(const ServiceRoutes &more)
{
    routes.insert(routes.end(), more.begin(), more.end());
}

void ServiceHost::configure(httplib::Server &server, const std::string &scheme)
{
    // The library's own bound, for bodies it reads itself; routed POST bodies are counted against
    // maxBodyBytes below.
    server.set_payload_max_length(maxBodyBytes);
    // The library's default also shares the port with any other process that
    // asks (SO_REUSEPORT); a second stand-in on a taken port must fail instead.
    server.set_socket_options([](socket_t socket) {
        // This setup replaces the library's default, so only SO_REUSEADDR is set on the socket.
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&yes), sizeof yes);
    });
    for (const ServiceRoute &route : routes) {
        // Captures the route and scheme by copy, so the handler keeps them after configure()
        // returns; it sends the route's reply and logs it with the body size and note.
        const auto answer = [this, route, scheme](const httplib::Request &request,
                                httplib::Response &response, const std::string &body) {
            const ServiceReply reply = route.handle(request, body);
            send(response, reply.status, reply.body, reply.contentType);
            log(scheme, request.method, request.path, reply.status, body.size(), reply.note);
        };
        if (route.method == "GET") {
            server.Get(literalPattern(route.path),
                [answer](const httplib::Request &request, httplib::Response &response) {
                    // GET routes are handed an empty body.
                    answer(request, response, std::string());
                });
            continue;
        }
        // Bodies are read here rather than by the library, which refuses forms
        // over 8 KiB with 413 and decodes "+" in Base64 as a blank.
        server.Post(literalPattern(route.path),
            [this, answer, scheme](const httplib::Request &request, httplib::Response &response,
                const httplib::ContentReader &reader) {
                std::string body;
                const bool whole = reader([&](const char *data, std::size_t length) {
                    // The bound is checked before appending, so the body never exceeds
                    // maxBodyBytes: with a bound of 100 and chunks of 60 and 60, the second chunk
                    // is refused and 60 bytes are logged.
                    if (body.size() + length > maxBodyBytes)
                        return false;
                    body.append(data, length);
                    return true;
                });
                // A false return from the receiver stops the read; the route's handler then never
                // runs and the client gets a 413 with a JSON error.
                if (!whole) {
                    send(response, 413, errorBody(413, statusText(413)));
                    log(scheme, request.method, request.path, 413, body.size(), statusText(413));
                    return;
                }
                answer(request, response, body);
            });
    }
    // Requests no route took: unknown paths, oversized bodies, malformed requests.
    // A route's own refusal (a 401 with its body) is left as it is.
    const httplib::Server::HandlerWithResponse refusal
        = [this, scheme](const httplib::Request &request, httplib::Response &response) {
              // A non-empty body means a route already wrote this reply, so the library sends it
              // unchanged.
              if (!response.body.empty())
                  return httplib::Server::HandlerResponse::Unhandled;
              const std::string message = statusText(response.status);
              // The library's status stays and the body becomes JSON, as a 404 gets
              // {"error_code":404,"error_msg":"no service at this path"}.
              send(response, response.status, errorBody(response.status, message));
              log(scheme, request.method, request.path, response.status, request.body.size(), message);
              return httplib::Server::HandlerResponse::Handled;
          };
    server.set_error_handler(refusal);
    server.set_exception_handler([this, scheme](const httplib::Request &request, httplib::Response &response,
                                     std::exception_ptr thrown) {
        // A thrown value that is not a std::exception keeps this text.
        std::string what = "unknown exception";
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception &exception) {
            what = exception.what();
        } catch (...) {
        }
        // The client gets a fixed 500 body; the exception's own text goes only to the log.
        send(response, 500, errorBody(500, "internal error"));
        log(scheme, request.method, request.path, 500, request.body.size(), "failed: " + what);
    });
}

bool ServiceHost::start(
    int httpPort, int httpsPort, const StandinCertificates &certificates, std::string *error)
{
    // Both servers exist before either is configured, so a TLS setup failure returns before any
    // port is bound.
    http = std::make_unique<httplib::Server>();
    https = std::make_unique<httplib::SSLServer>(certificates.certificate(), certificates.key());
    if (!https->is_valid()) {
        *error = "cannot set up TLS";
        return false;
    }
    configure(*http, "http");
    configure(*https, "https");

    // For port 0, bind_to_any_port returns the port the system chose; for a fixed port, success
    // records that port and failure -1, and any result of 0 or less is refused.
    const auto bind = [error](httplib::Server &server, int port, const char *scheme, int *bound) {
        *bound = port == 0                           ? server.bind_to_any_port("127.0.0.1")
            : server.bind_to_port("127.0.0.1", port) ? port
                                                     : -1;
        if (*bound <= 0) {
            *error = std::string("cannot listen for ") + scheme + " on 127.0.0.1:" + std::to_string(port)
                + (port == 0 ? std::string()
                             : " (the port is taken: an older stand-in may still run; "
                               "`ss -ltnp 'sport = :"
                            + std::to_string(port) + "'` names its owner)");
            return false;
        }
        return true;
    };
    // When HTTP cannot bind, HTTPS is not tried.
    if (!bind(*http, httpPort, "http", &boundHttp) || !bind(*https, httpsPort, "https", &boundHttps))
        return false;
    // listen_after_bind blocks until stop(), so each server gets its own thread.
    for (httplib::Server *server : {http.get(), https.get()})
        listeners.emplace_back([server] { server->listen_after_bind(); });
    // A stop() that comes before a listener runs would be lost, and its join
    // would wait for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every millisecond, with one 10-second deadline shared by both servers.
    for (httplib::Server *server : {http.get(), https.get()}) {
        while (!server->is_running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                *error = "the listeners did not start";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

void ServiceHost::stop()
{
    // The servers are null when start() was never called, as in the destructor of a host that
    // never started.
    for (httplib::Server *server : {http.get(), https.get()}) {
        if (server)
            server->stop();
    }
    for (std::thread &listener : listeners)
        listener.join();
    // Clearing the joined threads lets a second stop(), such as the destructor's after an explicit
    // one, join nothing.
    listeners.clear();
}

void ServiceHost::log(const std::string &scheme, const std::string &method, const std::string &path,
    int status, std::size_t bytesIn, const std::string &note)
{
    // Handlers of both servers run on the library's worker threads, so the lock keeps each line
    // whole; endl flushes it at once.
    const std::lock_guard<std::mutex> lock(outputMutex);
    std::cout << scheme << ' ' << method << ' ' << path << " (" << bytesIn << " bytes) " << status << ' '
              << note << std::endl;
}
