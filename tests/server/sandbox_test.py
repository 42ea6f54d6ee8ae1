#!/usr/bin/env python3
"""Does kolva-server run inside the sandbox of docs/service/kolva-server.service?

Without systemd as the init process the unit cannot be started here, so the test traces a real
kolva-server with strace while it answers every kind of request (keys, links, JSON, PDF, metrics;
on PostgreSQL when KOLVA_TEST_PG_URL is set, which loads the database module at run time) and
stops on SIGTERM, then holds what it did against the unit:
  - every system call it made must pass the unit's SystemCallFilter= lines, as systemd-analyze
    expands their groups (a refused call fails with EPERM under the unit);
  - MemoryDenyWriteExecute=yes: no mapping both writable and executable, no mprotect that makes
    memory executable;
  - RestrictAddressFamilies=: no socket of another family.
Usage: sandbox_test.py --kolva BIN --server BIN --unit FILE
"""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request


def fail(msg):
    print(f"sandbox_test: FAIL: {msg}", file=sys.stderr)
    sys.exit(1)


def syscall_groups():
    """Each @group of systemd-analyze with its members (names and @groups)."""
    out = subprocess.run(["systemd-analyze", "syscall-filter", "--no-pager"], check=True,
                         capture_output=True, text=True).stdout
    groups, current = {}, None
    for line in out.splitlines():
        if line.startswith("@"):
            current = groups.setdefault(line.strip(), set())
        elif current is not None and line.strip() and not line.strip().startswith("#"):
            current.add(line.strip())
    return groups


def expand(name, groups, seen=None):
    if not name.startswith("@"):
        return {name}
    seen = seen or set()
    if name in seen:
        return set()
    seen.add(name)
    result = set()
    for member in groups.get(name, ()):
        result |= expand(member, groups, seen)
    return result


def unit_settings(unit):
    settings = {}
    for line in open(unit):
        line = line.strip()
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            settings.setdefault(key, []).append(value)
    return settings


def allowed_syscalls(unit):
    groups = syscall_groups()
    allow, deny = set(), set()
    for value in unit_settings(unit).get("SystemCallFilter", []):
        names = value.split()
        if value.startswith("~"):
            names[0] = names[0][1:]
            for n in names:
                deny |= expand(n, groups)
        else:
            for n in names:
                allow |= expand(n, groups)
    # systemd always permits @default.
    return (allow | expand("@default", groups)) - deny


def request(url, method="GET", headers=None, data=None):
    req = urllib.request.Request(url, method=method, headers=headers or {}, data=data)
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kolva", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--unit", required=True)
    args = ap.parse_args()
    if not shutil.which("strace"):
        fail("strace is not installed (scripts/install-deps.sh)")
    allowed = allowed_syscalls(args.unit)
    if len(allowed) < 100:
        fail(f"only {len(allowed)} system calls in the filter: systemd-analyze was not read")
    families = unit_settings(args.unit).get("RestrictAddressFamilies", [""])[0].split()

    work = tempfile.mkdtemp(prefix="kolva-sandbox-")
    server = None
    dbname = None
    base = os.environ.get("KOLVA_TEST_PG_URL")
    try:
        if base:
            dbname = "kolva_sandbox_" + os.urandom(4).hex()
            subprocess.run(["psql", base, "-qc", f"CREATE DATABASE {dbname}"], check=True,
                           stdout=subprocess.DEVNULL)
            db = base.rsplit("/", 1)[0] + "/" + dbname
        else:
            db = os.path.join(work, "demo.sqlite")
        subprocess.run([args.kolva, "init", "--db", db, "--demo"], check=True,
                       stdout=subprocess.DEVNULL)
        key = subprocess.run([args.server, "key", "add", "payroll", "--keys",
                              os.path.join(work, "keys")], check=True, capture_output=True,
                             text=True).stdout.strip()
        with open(os.path.join(work, "link.key"), "wb") as f:
            f.write(os.urandom(32))
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        trace = os.path.join(work, "trace")
        log = open(os.path.join(work, "server.log"), "wb")
        server = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", trace, args.server, "--db", db, "--listen",
             f"127.0.0.1:{port}", "--workers", "2", "--drain-seconds", "0",
             "--api-keys", os.path.join(work, "keys"),
             "--link-key", os.path.join(work, "link.key")],
            stdout=log, stderr=log)
        url = f"http://127.0.0.1:{port}"
        deadline = time.monotonic() + 60
        while True:
            try:
                if request(url + "/readyz")[0] == 200:
                    break
            except OSError:
                pass
            if time.monotonic() > deadline or server.poll() is not None:
                fail("the server did not become ready: " +
                     open(os.path.join(work, "server.log"), errors="replace").read()[-2000:])
            time.sleep(0.2)
        auth = {"X-API-Key": key}
        loan = "/v1/employees/10203040/loans/L-23-001"
        checks = [
            (request(url + "/livez"), 200),
            (request(url + "/v1/loans", headers=auth), 200),
            (request(url + loan + "/schedule?as_of=2025-06-30&explain=true", headers=auth), 200),
            (request(url + loan + "/statement.pdf?as_of=2025-06-30", headers=auth), 200),
            (request(url + "/v1/loans"), 401),
            (request(url + "/metrics"), 200),
            (request(url + "/openapi.json"), 200),
        ]
        status, body = request(url + loan + "/links", method="POST", headers=auth, data=b"")
        checks.append(((status, body), 201))
        if status == 201:
            import json
            link = json.loads(body)["url"]
            checks.append((request(url + link + "/statement.pdf"), 200))
        for (got, _), want in checks:
            if got != want:
                fail(f"a request answered {got}, not {want}")
        # SIGTERM to the server itself, strace's child (strace does not pass it on).
        with open(f"/proc/{server.pid}/task/{server.pid}/children") as f:
            children = [int(c) for c in f.read().split()]
        if len(children) != 1:
            fail(f"strace has {len(children)} children, not the server alone")
        os.kill(children[0], signal.SIGTERM)
        try:
            rc = server.wait(timeout=60)
        except subprocess.TimeoutExpired:
            fail("the server did not stop on SIGTERM")
        if rc != 0:
            fail(f"the server exited {rc} on SIGTERM")

        used, wx, bad_families = set(), [], set()
        call = re.compile(r"^\d+\s+(?:<\.\.\. )?([a-z0-9_]+)\(")
        for line in open(trace, errors="replace"):
            m = call.match(line)
            if not m or "resumed>" in line.split("(", 1)[0]:
                continue
            name = m.group(1)
            used.add(name)
            if name in ("mmap", "mprotect", "pkey_mprotect") and "PROT_EXEC" in line:
                if "PROT_WRITE" in line or name != "mmap":
                    wx.append(line.strip())
            if name == "socket":
                fam = re.search(r"socket\((AF_[A-Z0-9]+)", line)
                if fam and fam.group(1) not in families:
                    bad_families.add(fam.group(1))
        if len(used) < 20:
            fail(f"only {len(used)} system calls traced: the trace is not the server's")
        refused = sorted(used - allowed)
        if refused:
            fail("system calls the unit's SystemCallFilter refuses: " + ", ".join(refused))
        if wx:
            fail("memory that MemoryDenyWriteExecute refuses:\n  " + "\n  ".join(wx[:5]))
        if bad_families:
            fail("socket families outside RestrictAddressFamilies: " + ", ".join(bad_families))
        print(f"sandbox_test: {len(used)} system calls, all within the unit's filter; "
              f"no writable executable memory; sockets {sorted(families)}")
        return 0
    finally:
        if server and server.poll() is None:
            server.kill()
            server.wait()
        if dbname:
            subprocess.run(["psql", base, "-qc", f"DROP DATABASE IF EXISTS {dbname}"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
