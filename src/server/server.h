// kolva-server: the statement service over HTTP/1.1 (and TLS), answering what `kolva schedule`
// and `kolva print` give, to many callers at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "server/auth.h"

namespace kolva::server {

struct ServerOptions {
    std::string db;                           // --db
    std::vector<std::string> listen;          // --listen HOST:PORT (default 127.0.0.1:8080)
    int workers = 0;                          // --workers; 0: the number of cores
    int networkThreads = 2;                   // --network-threads
    std::size_t queue = 0;                    // --queue: statements waiting; 0: 8 per worker
    std::size_t maxConnections = 1024;        // --max-connections
    std::chrono::seconds requestTimeout{30};  // --request-timeout: to read one request
    std::chrono::seconds idleTimeout{60};     // --idle-timeout: a keep-alive connection idle
    std::chrono::seconds drainSeconds{10};    // --drain-seconds
    std::string tlsCert, tlsKey, clientCa;    // --tls-cert, --tls-key, --client-ca
};

// One route the service answers: its method and its path pattern ("{x}" is one segment).
struct RouteInfo {
    std::string_view method;
    std::string_view pattern;
};

// The OpenAPI 3.1 description of every route (openapi.json, embedded).
extern const char* const kOpenApi;

// Every route, in the order they are matched (what /openapi.json describes).
std::vector<RouteInfo> routeTable();

// Runs the service until SIGTERM or SIGINT, then drains and returns 0; a configuration that
// cannot be used (a listen address, a certificate, an auth file, an open service on a
// non-loopback address) is reported on standard error and gives 1 (2 for a usage error).
int runServer(const ServerOptions& options, const AuthOptions& auth);

}  // namespace kolva::server
