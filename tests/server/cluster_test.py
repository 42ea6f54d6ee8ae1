#!/usr/bin/env python3
"""Many machines on one: three `kolva serve` processes on loopback ports behind a real HAProxy
(docs/service/haproxy.cfg as it is shipped) over one PostgreSQL, loaded with wrk (schedules and
PDF statements of several loans in turn); one server is
stopped with SIGTERM in the middle of the run. No request may fail that the balancer could send
elsewhere: wrk must see no socket error and no answer other than 200, every server must have
answered, the stopped one must exit 0, and the others must still be serving after it.

Usage: cluster_test.py --kolva BIN --haproxy-cfg FILE [--seconds N]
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kolva", required=True)
    ap.add_argument("--haproxy-cfg", required=True)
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
        ports = [free_port() for _ in range(3)]
        servers = []
        for i, port in enumerate(ports):
            err = open(os.path.join(work, f"server{i + 1}.log"), "wb")
            p = subprocess.Popen(
                [args.kolva, "serve", "--db", db_url, "--listen", f"127.0.0.1:{port}", "--workers", "2",
                 "--no-auth", "--drain-seconds", "1"],
                stdout=err, stderr=err)
            procs.append(p)
            servers.append(p)
        for port in ports:
            wait_for(f"server on {port} ready",
                     lambda port=port: get(f"http://127.0.0.1:{port}/readyz")[0] == 200, 30)
        for path in PATHS:
            direct = get(f"http://127.0.0.1:{ports[0]}{path}", timeout=30)
            if direct[0] != 200:
                fail(f"{path} answered {direct[0]} directly: {direct[1][:300]!r}")
        script = os.path.join(work, "paths.lua")
        with open(script, "w") as f:
            f.write(WRK_SCRIPT)

        lb_port = free_port()
        env = dict(os.environ, KOLVA_LB_BIND=f"127.0.0.1:{lb_port}",
                   KOLVA_SERVER_1=f"127.0.0.1:{ports[0]}",
                   KOLVA_SERVER_2=f"127.0.0.1:{ports[1]}",
                   KOLVA_SERVER_3=f"127.0.0.1:{ports[2]}")
        lb_log = open(os.path.join(work, "haproxy.log"), "wb")
        lb = subprocess.Popen(["haproxy", "-db", "-f", args.haproxy_cfg], env=env,
                              stdout=lb_log, stderr=subprocess.STDOUT)
        procs.append(lb)
        lb_url = f"http://127.0.0.1:{lb_port}"
        wait_for("HAProxy answering", lambda: get(lb_url + ROUTE)[0] == 200, 10)
        # Two health checks a second apart: every server counted up.
        time.sleep(2.5)

        log(f"wrk for {args.seconds} s over 16 connections; SIGTERM to server 2 after "
            f"{args.seconds // 3} s")
        wrk = subprocess.Popen(
            ["wrk", "-t", "2", "-c", "16", "-d", f"{args.seconds}s", "--timeout", "10s",
             "--latency", "-s", script, lb_url],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        time.sleep(args.seconds // 3)
        stopped = servers[1]
        stopped.send_signal(signal.SIGTERM)
        try:
            out, _ = wrk.communicate(timeout=args.seconds + 30)
        except subprocess.TimeoutExpired:
            wrk.kill()
            fail("wrk did not finish")
        print(out)
        try:
            rc = stopped.wait(timeout=40)
        except subprocess.TimeoutExpired:
            fail("the stopped server did not exit within 40 s")
        if rc != 0:
            fail(f"the stopped server exited {rc}")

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

        # The two that run still answer, through the balancer and directly.
        for i in (0, 2):
            status, _ = get(f"http://127.0.0.1:{ports[i]}/readyz")
            if status != 200:
                fail(f"server {i + 1} is not ready after the run ({status})")
        if get(lb_url + ROUTE)[0] != 200:
            fail("the balancer does not answer after the run")

        # Each server logs a JSON line per request: every one of them took part.
        served = {}
        for i in range(3):
            with open(os.path.join(work, f"server{i + 1}.log"), errors="replace") as f:
                routes = [line for line in f if '"route":"/v1/employees/' in line]
            served[f"server {i + 1}"] = len(routes)
            if not any("statement.pdf" in line for line in routes):
                fail(f"server {i + 1} printed no statement")
        log(f"{total} requests; answered by server: {served}")
        for name, count in served.items():
            if count == 0:
                fail(f"{name} answered no request: the load did not spread")
        log("passed: no request lost while a server stopped")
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
