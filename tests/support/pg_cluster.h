// A PostgreSQL cluster of a test's own, for faults that would disturb the shared test server: a
// postmaster stopped with SIGSTOP, a server with very few connections. Started with initdb and
// pg_ctl in a temporary folder on a loopback port (as user postgres when the test runs as root),
// removed by the destructor however the test ends (thawed first if it was frozen).
//
// Header-only and free of the test framework.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace kolva::test {

class PrivateCluster {
  public:
    // `serverOptions` go to the server as its command-line options ("-c max_connections=3").
    explicit PrivateCluster(const std::string& serverOptions = "") {
        for (int v : {17, 16, 15}) {
            const std::string bin = "/usr/lib/postgresql/" + std::to_string(v) + "/bin";
            if (std::filesystem::exists(bin + "/initdb")) {
                bin_ = bin;
                break;
            }
        }
        if (bin_.empty()) {
            error_ = "PostgreSQL server binaries not found";
            return;
        }
        char tmpl[] = "/tmp/kolva-pgc-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            error_ = "cannot create a temporary folder";
            return;
        }
        dir_ = tmpl;
        root_ = ::getuid() == 0;
        if (root_) sh("chown postgres: " + dir_);
        if (sh(as() + bin_ + "/initdb -D " + dir_ + "/data -U postgres -A trust -E UTF8 " +
               "--locale=C.UTF-8 --no-sync >" + dir_ + "/initdb.log 2>&1") != 0) {
            error_ = "initdb failed (see " + dir_ + "/initdb.log)";
            return;
        }
        std::mt19937 random{std::random_device{}()};
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = 40000 + static_cast<int>(random() % 20000);
            if (sh(as() + bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/server.log -w " +
                   "-t 30 -o \"-p " + std::to_string(port_) + " -k " + dir_ +
                   " -c listen_addresses=127.0.0.1 -c fsync=off " + serverOptions +
                   "\" start >/dev/null 2>&1") == 0) {
                started_ = true;
                break;
            }
        }
        if (!started_) error_ = "the server did not start (see " + dir_ + "/server.log)";
    }

    ~PrivateCluster() {
        if (started_) {
            thaw();
            sh(as() + bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate -w stop >/dev/null 2>&1");
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

    PrivateCluster(const PrivateCluster&) = delete;
    PrivateCluster& operator=(const PrivateCluster&) = delete;

    bool ok() const { return started_; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }

    // A URI of database `db` as user postgres; `query` is added after "?" when given.
    std::string url(const std::string& query = "", const std::string& db = "postgres") const {
        std::string u = "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + db;
        return query.empty() ? u : u + "?" + query;
    }

    // Runs one SQL statement with psql; its exit status.
    int psql(const std::string& sql) const {
        return sh(bin_ + "/psql -X -q -h 127.0.0.1 -p " + std::to_string(port_) +
                  " -U postgres -d postgres -c \"" + sql + "\" >/dev/null 2>&1");
    }

    // The postmaster stopped (SIGSTOP) and let go on (SIGCONT): it accepts no connection while
    // stopped, though the kernel still takes the TCP handshake.
    void freeze() {
        if (const pid_t pid = postmaster(); pid > 0 && ::kill(pid, SIGSTOP) == 0) frozen_ = true;
    }
    void thaw() {
        if (!frozen_) return;
        if (const pid_t pid = postmaster(); pid > 0) ::kill(pid, SIGCONT);
        frozen_ = false;
    }

  private:
    std::string as() const { return root_ ? "runuser -u postgres -- " : ""; }
    static int sh(const std::string& command) { return std::system(command.c_str()); }
    pid_t postmaster() const {
        std::ifstream in(dir_ + "/data/postmaster.pid");
        long pid = 0;
        in >> pid;
        return static_cast<pid_t>(pid);
    }

    std::string bin_, dir_, error_;
    int port_ = 0;
    bool root_ = false, started_ = false, frozen_ = false;
};

}  // namespace kolva::test
