// kolva-server: `kolva serve` hands its command line over to this program, as `kolva gui` does to
// kolva-desktop, so that kolva itself links no network library.
#include <signal.h>
#include <sqlite3.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <string>

#include "kolva/kolva.h"
#include "report/metrics.h"
#include "server/auth.h"
#include "server/server.h"

int main(int argc, char** argv) {
    // kolva hands over with its stop signals blocked (its own handling of them), and a blocked
    // mask survives exec: the service takes SIGTERM and SIGINT itself, on its event loop.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    // `kolva serve ARGS…` starts this program with the same arguments; it may be started as
    // `kolva-server ARGS…` too.
    int skip = (argc > 1 && std::strcmp(argv[1], "serve") == 0) ? 1 : 0;
    std::vector<std::string> args;
    for (int i = argc - 1; i > skip; --i) args.emplace_back(argv[i]);

    CLI::App app{
        "kolva serve: the statement service over HTTP. Schedules as JSON, statements as PDF, "
        "self-service links; see docs/service/ for running it behind a balancer",
        "kolva serve"};
    app.set_version_flag("--version", std::string("kolva-server ") + kolva_version(),
                         "print the version (the library's and the packages' too) and exit");
    kolva::server::ServerOptions options;
    kolva::server::AuthOptions auth;
    options.db = "kolva.sqlite";
    if (const char* env = std::getenv("KOLVA_DB"); env != nullptr && *env != '\0') options.db = env;
    app.add_option("--db", options.db,
                   "database: an SQLite file (or sqlite:PATH) or a postgresql:// URI")
        ->default_str(options.db);
    app.add_option("--listen", options.listen,
                   "HOST:PORT to listen on (repeatable; [::1]:PORT for IPv6; port 0: any free)")
        ->default_str("127.0.0.1:8080");
    app.add_option("--workers", options.workers,
                   "statement workers, each with its own database connection (default: the "
                   "number of cores)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--network-threads", options.networkThreads,
                   "threads reading and writing connections")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--queue", options.queue,
                   "statements that may wait for a worker before the service answers 503 "
                   "(default: 8 per worker)");
    app.add_option("--max-connections", options.maxConnections,
                   "open connections; one more is answered 503 and closed")
        ->capture_default_str();
    int requestTimeout = 30, idleTimeout = 60, drainSeconds = 10;
    app.add_option("--request-timeout", requestTimeout,
                   "seconds a request may take to arrive whole")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--idle-timeout", idleTimeout,
                   "seconds a kept-alive connection may wait for its next request")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--drain-seconds", drainSeconds,
                   "after SIGTERM or SIGINT: seconds of not ready before new connections are "
                   "refused")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--tls-cert", options.tlsCert, "TLS: the server's certificate chain (PEM)");
    app.add_option("--tls-key", options.tlsKey, "TLS: the server's private key (PEM)");
    app.add_option("--client-ca", options.clientCa,
                   "mutual TLS: a client certificate signed by this CA (PEM) sees every loan; "
                   "its subject CN is the caller");
    app.add_option("--api-keys", auth.apiKeysFile,
                   "API keys: lines \"NAME SHA256HEX\" (kolva serve key add); a key sees every "
                   "loan");
    app.add_option("--jwt-issuer", auth.jwtIssuer, "bearer JWTs: the issuer (iss), exact");
    app.add_option("--jwt-audience", auth.jwtAudience, "bearer JWTs: the audience (aud), exact");
    app.add_option("--jwt-keys", auth.jwtKeysFile, "bearer JWTs: the issuer's keys (JWKS file)");
    app.add_option("--jwt-employee-claim", auth.employeeClaim,
                   "the claim naming an employee, who sees only their own loans")
        ->capture_default_str();
    app.add_option("--jwt-roles-claim", auth.rolesClaim, "the claim listing the caller's roles")
        ->capture_default_str();
    app.add_option("--jwt-clerk-role", auth.clerkRole, "the role of a clerk, who sees every loan")
        ->capture_default_str();
    app.add_option("--link-key", auth.linkKeyFile,
                   "self-service links: a file of 32 or more random bytes that signs them");
    int linkTtl = 900;
    app.add_option("--link-ttl", linkTtl, "seconds a self-service link is valid")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_flag("--no-auth", auth.noAuth,
                 "check no credentials: every caller sees every loan (loopback addresses only)");

    std::string keyName, keysFile;
    CLI::App* key = app.add_subcommand("key", "API keys");
    key->require_subcommand(1);
    CLI::App* keyAdd = key->add_subcommand(
        "add", "add a key for NAME to FILE: prints the new key once, stores only its SHA-256");
    keyAdd->add_option("NAME", keyName, "who the key is for (no white space)")->required();
    keyAdd->add_option("--keys", keysFile, "the API keys file (created when missing)")->required();

    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        std::fprintf(stderr, "kolva: error: %s\nRun kolva serve --help for more information.\n",
                     e.what());
        return 2;
    }
    if (keyAdd->parsed()) {
        try {
            const std::string made = kolva::server::addApiKey(keyName, keysFile);
            std::printf("%s\n", made.c_str());
            std::fprintf(stderr, "kolva serve: key for %s added to %s; it is shown only now\n",
                         keyName.c_str(), keysFile.c_str());
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kolva: error: %s\n", e.what());
            return 1;
        }
    }
    options.requestTimeout = std::chrono::seconds(requestTimeout);
    options.idleTimeout = std::chrono::seconds(idleTimeout);
    options.drainSeconds = std::chrono::seconds(drainSeconds);
    auth.linkTtl = std::chrono::seconds(linkTtl);
    auth.clientCa = !options.clientCa.empty();
    // Each worker has a connection of its own, used by its thread only: SQLite need not lock a
    // connection for each call, nor count every allocation under one lock of the process
    // (which the workers otherwise wait on in turn). Set before SQLite is first used.
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // The fonts are read once, before the first statement needs them.
    kolva::report::startFontSetup();
    return kolva::server::runServer(options, auth);
}
