#!/usr/bin/env python3
"""Many machines on one: three `kolva serve` processes on loopback ports behind a real HAProxy
(docs/service/haproxy.cfg as it is shipped) over one PostgreSQL, loaded with wrk (schedules and
PDF statements of several loans in turn); one server is
stopped with SIGTERM in the middle of the run. No request may fail that the balancer could send
elsewhere: wrk must see no socket error and no answer other than 200, every server must have
answered, the stopped one must exit 0, and the others must still be serving after it.

--scenario restart stops one and starts it again on its port under load (a rolling restart's
step): nothing fails and the new process gets its share. --scenario overload sends far more
connections than the servers' workers and queues hold: with HAProxy's per-server maxconn the
burst waits at the balancer, nothing fails.

Usage: cluster_test.py --kolva BIN --haproxy-cfg FILE [--scenario stop-one|overload] [--seconds N]
Needs KOLVA_TEST_PG_URL (scripts/with-services.sh); exits 77 (skipped) without it.
"""
import argparse
import os
import re
import secrets
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
EMPLOYEE, LOAN = "10203040", "L-23-001"
ROUTE = f"/v1/employees/{EMPLOYEE}/loans/{LOAN}/schedule?as_of=2025-06-30"
# What the load asks for, in turn: schedules and PDF statements of several demo loans.
LOANS = [("10203040", "L-23-001"), ("10203040", "C-25-010"), ("52345678", "V-22-014"),
         ("43555666", "E-23-003")]
PATHS = [f"/v1/employees/{e}/loans/{n}/{what}?as_of=2025-06-30"
         for e, n in LOANS for what in ("schedule", "statement.pdf")]
WRK_SCRIPT = """
local paths = {%s}
local i = 0
request = function()
  i = i + 1
  return wrk.format("GET", paths[(i %% #paths) + 1])
end
""" % ", ".join(f'"{p}"' for p in PATHS)


WORK = None  # the folder of the processes' logs, shown when the test fails


def fail(msg):
    if WORK:
        for name in sorted(os.listdir(WORK)):
            with open(os.path.join(WORK, name), errors="replace") as f:
                tail = f.readlines()[-15:]
            print(f"---- {name} (last lines)\n{''.join(tail)}", file=sys.stderr)
    print(f"cluster_test: FAIL: {msg}", file=sys.stderr)
    sys.exit(1)


def log(msg):
    print(f"cluster_test: {msg}", flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, timeout=2.0):
    try:
        with urllib.request.urlopen(url, timeout=timeout) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()
    except OSError:
        return None, b""


def wait_for(what, check, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.1)
    fail(f"{what} not within {seconds} s")


def psql(base_url, sql):
    subprocess.run(["psql", base_url, "-v", "ON_ERROR_STOP=1", "-qc", sql], check=True,
                   stdout=subprocess.DEVNULL)


def start_server(args, db_url, work, procs, server_args, port, log_name):
    err = open(os.path.join(work, log_name), "wb")
    p = subprocess.Popen(
        [args.kolva, "serve", "--db", db_url, "--listen", f"127.0.0.1:{port}", "--no-auth"]
        + server_args, stdout=err, stderr=err)
    procs.append(p)
    return p


def start_cluster(args, db_url, work, procs, server_args, env_extra):
    """Three servers and HAProxy in front of them: (servers, ports, balancer URL)."""
    ports = [free_port() for _ in range(3)]
    servers = [start_server(args, db_url, work, procs, server_args, port,
                            f"server{i + 1}.log") for i, port in enumerate(ports)]
    for port in ports:
        wait_for(f"server on {port} ready",
                 lambda port=port: get(f"http://127.0.0.1:{port}/readyz")[0] == 200, 30)
    for path in PATHS:
        direct = get(f"http://127.0.0.1:{ports[0]}{path}", timeout=30)
        if direct[0] != 200:
            fail(f"{path} answered {direct[0]} directly: {direct[1][:300]!r}")
    lb_port = free_port()
    env = dict(os.environ, KOLVA_LB_BIND=f"127.0.0.1:{lb_port}",
               KOLVA_SERVER_1=f"127.0.0.1:{ports[0]}",
               KOLVA_SERVER_2=f"127.0.0.1:{ports[1]}",
               KOLVA_SERVER_3=f"127.0.0.1:{ports[2]}", **env_extra)
    lb_log = open(os.path.join(work, "haproxy.log"), "wb")
    lb = subprocess.Popen(["haproxy", "-db", "-f", args.haproxy_cfg], env=env,
                          stdout=lb_log, stderr=subprocess.STDOUT)
    procs.append(lb)
    lb_url = f"http://127.0.0.1:{lb_port}"
    wait_for("HAProxy answering", lambda: get(lb_url + ROUTE)[0] == 200, 10)
    # Two health checks a second apart: every server counted up.
    time.sleep(2.5)
    return servers, ports, lb_url


def wrk_run(args, work, lb_url, connections, during=None):
    """wrk over `connections` for args.seconds, `during()` called a third of the way in; fails
    on any socket error or answer other than 2xx/3xx. The number of requests."""
    script = os.path.join(work, "paths.lua")
    with open(script, "w") as f:
        f.write(WRK_SCRIPT)
    wrk = subprocess.Popen(
        ["wrk", "-t", "2", "-c", str(connections), "-d", f"{args.seconds}s", "--timeout", "10s",
         "--latency", "-s", script, lb_url],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if during:
        time.sleep(args.seconds // 3)
        during()
    try:
        out, _ = wrk.communicate(timeout=args.seconds + 30)
    except subprocess.TimeoutExpired:
        wrk.kill()
        fail("wrk did not finish")
    print(out)
    m = re.search(r"(\d+) requests in", out)
    if not m:
        fail("no request count in wrk's output")
    total = int(m.group(1))
    if total < 50:
        fail(f"only {total} requests: the load did not run")
    if "Socket errors" in out:
        fail("wrk saw socket errors: " + re.search(r"Socket errors.*", out).group(0))
    if "Non-2xx or 3xx responses" in out:
        fail("wrk saw failed answers: " +
             re.search(r"Non-2xx or 3xx responses.*", out).group(0))
    return total


def served_by_each(work):
    """Each server logs a JSON line per request: how many each answered; every one of them must
    have answered some, statements among them."""
    served = {}
    for i in range(3):
        with open(os.path.join(work, f"server{i + 1}.log"), errors="replace") as f:
            routes = [line for line in f if '"route":"/v1/employees/' in line]
        served[f"server {i + 1}"] = len(routes)
        if not any("statement.pdf" in line for line in routes):
            fail(f"server {i + 1} printed no statement: the load did not spread")
    return served


def stop_one(args, db_url, work, procs):
    """One server stopped with SIGTERM under load: nothing lost, the others serve on."""
    servers, ports, lb_url = start_cluster(
        args, db_url, work, procs, ["--workers", "2", "--drain-seconds", "1"], {})
    stopped = servers[1]
    log(f"wrk for {args.seconds} s over 16 connections; SIGTERM to server 2 after "
        f"{args.seconds // 3} s")
    total = wrk_run(args, work, lb_url, 16, lambda: stopped.send_signal(signal.SIGTERM))
    try:
        rc = stopped.wait(timeout=40)
    except subprocess.TimeoutExpired:
        fail("the stopped server did not exit within 40 s")
    if rc != 0:
        fail(f"the stopped server exited {rc}")
    for i in (0, 2):
        status, _ = get(f"http://127.0.0.1:{ports[i]}/readyz")
        if status != 200:
            fail(f"server {i + 1} is not ready after the run ({status})")
    if get(lb_url + ROUTE)[0] != 200:
        fail("the balancer does not answer after the run")
    log(f"{total} requests; answered by server: {served_by_each(work)}")
    log("passed: no request lost while a server stopped")


def restart(args, db_url, work, procs):
    """A rolling restart's step: one server stopped with SIGTERM under load and started again
    on its port; nothing lost, and the balancer sends the new process its share."""
    server_args = ["--workers", "2", "--drain-seconds", "1"]
    servers, ports, lb_url = start_cluster(args, db_url, work, procs, server_args, {})
    restarted = []

    def stop_and_start():
        servers[1].send_signal(signal.SIGTERM)
        try:
            rc = servers[1].wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail("the stopped server did not exit within 30 s")
        if rc != 0:
            fail(f"the stopped server exited {rc}")
        restarted.append(start_server(args, db_url, work, procs, server_args, ports[1],
                                      "server2-again.log"))

    log(f"wrk for {args.seconds} s over 16 connections; server 2 stopped and started again "
        f"after {args.seconds // 3} s")
    total = wrk_run(args, work, lb_url, 16, stop_and_start)
    with open(os.path.join(work, "server2-again.log"), errors="replace") as f:
        again = sum(1 for line in f if '"route":"/v1/employees/' in line)
    log(f"{total} requests; the restarted server answered {again}")
    if again == 0:
        fail("the restarted server was given no request")
    log("passed: a server restarted under load, nothing lost")


def overload(args, db_url, work, procs):
    """Far more connections than the servers' workers and queues hold: HAProxy's per-server
    maxconn keeps each server's queue from filling (which would fail its /readyz and take it
    out), so the burst waits at the balancer and every request is answered."""
    workers, queue = 1, 2
    servers, ports, lb_url = start_cluster(
        args, db_url, work, procs, ["--workers", str(workers), "--queue", str(queue), "--drain-seconds", "0"],
        {"KOLVA_SERVER_MAXCONN": str(workers + queue - 1)})
    log(f"wrk for {args.seconds} s over 48 connections; each server holds "
        f"{workers} worker and {queue} queued")
    total = wrk_run(args, work, lb_url, 48)
    log(f"{total} requests; answered by server: {served_by_each(work)}")
    log("passed: an overload waits at the balancer and nothing fails")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kolva", required=True)
    ap.add_argument("--haproxy-cfg", required=True)
    ap.add_argument("--scenario", choices=["stop-one", "restart", "overload"], default="stop-one")
    ap.add_argument("--seconds", type=int, default=6)
    args = ap.parse_args()
    base = os.environ.get("KOLVA_TEST_PG_URL")
    if not base:
        print("cluster_test: KOLVA_TEST_PG_URL is not set (run under scripts/with-services.sh)")
        return SKIP

    # A database of its own beside the other tests'.
    dbname = "kolva_cluster_" + secrets.token_hex(4)
    psql(base, f"CREATE DATABASE {dbname}")
    db_url = base.rsplit("/", 1)[0] + "/" + dbname
    procs = []
    global WORK
    work = WORK = tempfile.mkdtemp(prefix="kolva-cluster-")
    try:
        subprocess.run([args.kolva, "init", "--db", db_url, "--demo"], check=True,
                       stdout=subprocess.DEVNULL)
        scenarios = {"stop-one": stop_one, "restart": restart, "overload": overload}
        scenarios[args.scenario](args, db_url, work, procs)
        return 0
    finally:
        for p in procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        try:
            psql(base, f"DROP DATABASE IF EXISTS {dbname}")
        except subprocess.CalledProcessError:
            pass
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
