#!/usr/bin/env python3
"""The statement service as its callers see it: a real kolva-server on loopback, real clients
(http.client, curl, openssl s_client), the demo company on SQLite and on PostgreSQL.

    service_test.py KOLVA_BINARY [unittest arguments]

KOLVA_TEST_PG_URL (scripts/with-services.sh) gives the PostgreSQL server; without it the
PostgreSQL cases skip. Every server listens on 127.0.0.1 on a port of its own choosing; every loop
is bounded in count and time.
"""

import hashlib
import http.client
import json
import os
import random
import shutil
import signal
import socket
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

KOLVA = None  # set from argv
AS_OF = "2026-12-31T18:00"


def run(*args, check=True, **kw):
    return subprocess.run(list(args), check=check, capture_output=True, **kw)


def kolva(*args, check=True):
    return run(KOLVA, *args, check=check)


def demo_sqlite(folder):
    path = os.path.join(folder, "demo.sqlite")
    kolva("init", "--demo", "--db", path)
    return path


def loans_of(db):
    out = kolva("loans", "--db", db).stdout.decode()
    return [tuple(line.split("\t")[:2]) for line in out.splitlines() if line]


def loan_path(employee, loan, leaf):
    q = urllib.parse.quote
    return f"/v1/employees/{q(employee, safe='')}/loans/{q(loan, safe='')}/{leaf}"


def pg_database(test):
    """A schema of its own on the test PostgreSQL server with the demo company; its URL."""
    base = os.environ.get("KOLVA_TEST_PG_URL")
    if not base:
        test.skipTest("KOLVA_TEST_PG_URL is not set (run under scripts/with-services.sh)")
    schema = "kolva_srv_%d_%d" % (os.getpid(), random.randrange(1 << 30))
    run("psql", "-X", "-q", base, "-c", f"CREATE SCHEMA {schema}")
    test.addCleanup(run, "psql", "-X", "-q", base, "-c", f"DROP SCHEMA {schema} CASCADE",
                    check=False)
    sep = "&" if "?" in base else "?"
    url = f"{base}{sep}options=-c%20search_path%3D{schema}"
    kolva("init", "--demo", "--db", url)
    return url


class Server:
    """kolva serve ARGS on 127.0.0.1:0, started through the kolva program."""

    def __init__(self, *args, expect_start=True):
        self.log_lines = []
        if "--drain-seconds" not in args:
            args = (*args, "--drain-seconds", "0")  # a test's server stops at once
        self.proc = subprocess.Popen([KOLVA, "serve", "--listen", "127.0.0.1:0", *args],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.port = None
        self._lock = threading.Lock()
        self._ready = threading.Event()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if expect_start:
            if not self._ready.wait(20) or self.port is None:
                self.proc.kill()
                raise AssertionError("the server did not start: " + self.log())

    def _read(self):
        for raw in self.proc.stderr:
            line = raw.decode(errors="replace").rstrip("\n")
            with self._lock:
                self.log_lines.append(line)
            if "listening on http" in line and self.port is None:
                self.port = int(line.split("listening on ")[1].split()[0].rsplit(":", 1)[1])
                self._ready.set()
        self._ready.set()

    def log(self):
        with self._lock:
            return "\n".join(self.log_lines)

    def request_lines(self):
        out = []
        with self._lock:
            for line in self.log_lines:
                if line.startswith("{"):
                    out.append(json.loads(line))
        return out

    def conn(self, timeout=30, **kw):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout, **kw)

    def get(self, path, headers=None, method="GET", body=None):
        c = self.conn()
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, dict(r.getheaders()), r.read()
        finally:
            c.close()

    def stop(self, sig=signal.SIGTERM, timeout=30):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        code = self.proc.wait(timeout)
        self._reader.join(5)
        return code

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(5)
        self.proc.stderr.close()


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kolva-server-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)


def problem_of(test, status, headers, body, expected):
    test.assertEqual(status, expected, body)
    test.assertEqual(headers.get("Content-Type"), "application/problem+json")
    doc = json.loads(body)
    test.assertEqual(doc["status"], expected)
    for key in ("type", "title", "detail"):
        test.assertIn(key, doc)
    return doc


class SameAsProgram(TempDirTest):
    """What it answers equals what the program prints, loan by loan, on both engines."""

    def check_engine(self, db):
        loans = loans_of(db)
        self.assertGreaterEqual(len(loans), 7)
        with Server("--db", db, "--no-auth", "--workers", "3") as srv:
            for employee, loan in loans:
                for explain in (False, True):
                    want = kolva("schedule", "--db", db, "--employee", employee, "--loan", loan,
                                 "--format", "json", *(["--explain"] if explain else [])).stdout
                    path = loan_path(employee, loan, "schedule")
                    status, headers, body = srv.get(path + ("?explain=true" if explain else ""))
                    self.assertEqual(status, 200, body)
                    self.assertEqual(headers["Content-Type"], "application/json")
                    self.assertEqual(body, want, f"{employee} {loan} explain={explain}")
                pdf = os.path.join(self.dir, "want.pdf")
                kolva("print", "--db", db, "--employee", employee, "--loan", loan, "--dest",
                      "Disco", "--file", pdf, "--as-of", AS_OF, "--user", "anonymous")
                with open(pdf, "rb") as f:
                    want = f.read()
                status, headers, body = srv.get(
                    loan_path(employee, loan, "statement.pdf") + "?as_of=" + AS_OF)
                self.assertEqual(status, 200, body[:200])
                self.assertEqual(headers["Content-Type"], "application/pdf")
                self.assertEqual(body, want, f"PDF of {employee} {loan}")
                etag = '"' + hashlib.sha256(want).hexdigest() + '"'
                self.assertEqual(headers["ETag"], etag)
                status, headers, body = srv.get(
                    loan_path(employee, loan, "statement.pdf") + "?as_of=" + AS_OF,
                    {"If-None-Match": 'W/"x", ' + etag})
                self.assertEqual((status, body), (304, b""))
                self.assertEqual(headers["ETag"], etag)
                status, _, body = srv.get(
                    loan_path(employee, loan, "statement.pdf") + "?as_of=" + AS_OF,
                    {"If-None-Match": '"' + "0" * 64 + '"'})
                self.assertEqual(status, 200)
                self.assertEqual(body, want)
            # Another moment is another statement (the header's date), under another ETag.
            employee, loan = loans[0]
            _, h1, _ = srv.get(loan_path(employee, loan, "statement.pdf") + "?as_of=2026-01-02")
            _, h2, _ = srv.get(loan_path(employee, loan, "statement.pdf") + "?as_of=2026-01-03")
            self.assertNotEqual(h1["ETag"], h2["ETag"])
            # The loan list, page by page through the cursor, is `kolva loans`.
            seen, cursor = [], None
            for _ in range(20):
                q = "?limit=2" + (f"&cursor={urllib.parse.quote(cursor)}" if cursor else "")
                status, _, body = srv.get("/v1/loans" + q)
                self.assertEqual(status, 200, body)
                page = json.loads(body)
                self.assertLessEqual(len(page["loans"]), 2)
                seen += [(l["employee"], l["loan"]) for l in page["loans"]]
                cursor = page["next"]
                if cursor is None:
                    break
            self.assertEqual(seen, loans)
            status, _, body = srv.get("/v1/loans?employee=" + loans[0][0])
            self.assertEqual([l["loan"] for l in json.loads(body)["loans"]],
                             [n for e, n in loans if e == loans[0][0]])

    def test_sqlite(self):
        self.check_engine(demo_sqlite(self.dir))

    def test_postgresql(self):
        self.check_engine(pg_database(self))


class Requests(TempDirTest):
    """Paths, parameters and errors: clear answers, and the server keeps serving."""

    def setUp(self):
        super().setUp()
        self.db = demo_sqlite(self.dir)
        # A loan number with a "/", quotes and UTF-8, copied from a demo loan.
        self.odd = 'A/1 "q\' ñ'
        with sqlite3.connect(self.db) as c:
            cols = [r[1] for r in c.execute("PRAGMA table_info(MSP)")]
            row = list(c.execute("SELECT * FROM MSP WHERE N_PRESTAMO = 'L-23-001'").fetchone())
            row[cols.index("N_PRESTAMO")] = self.odd
            c.execute(f"INSERT INTO MSP VALUES ({','.join('?' * len(row))})", row)
            # A loan whose class is not in CMP: the procedure's own message ends its run.
            row[cols.index("N_PRESTAMO")] = "SIN-CLASE"
            row[cols.index("CLASE_PRE")] = "ZZ"
            c.execute(f"INSERT INTO MSP VALUES ({','.join('?' * len(row))})", row)
            # A loan with a date that is not a date: bad data, a fault of the database.
            row[cols.index("N_PRESTAMO")] = "MAL-FECHA"
            row[cols.index("CLASE_PRE")] = row[cols.index("CLASE_PRE")]
            row[cols.index("F_INICIO")] = "2023-02-30"
            c.execute(f"INSERT INTO MSP VALUES ({','.join('?' * len(row))})", row)
        self.srv = Server("--db", self.db, "--no-auth", "--workers", "2")
        self.addCleanup(self.srv.__exit__)

    def test_odd_loan_number(self):
        want = kolva("schedule", "--db", self.db, "--employee", "10203040", "--loan", self.odd,
                     "--format", "json").stdout
        status, _, body = self.srv.get(loan_path("10203040", self.odd, "schedule"))
        self.assertEqual(status, 200, body)
        self.assertEqual(body, want)
        self.assertEqual(json.loads(body)["loan"], self.odd)

    def test_errors(self):
        good = loan_path("52345678", "V-22-014", "schedule")
        cases = [
            # (method, target, status, a text the detail must hold, why)
            ("GET", good + "?as_of=2026-02-30", 400, "as_of", "a day that does not exist"),
            ("GET", good + "?explain=yes", 400, "explain", "not a boolean"),
            ("GET", "/v1/loans?limit=0", 400, "limit", "limit below 1"),
            ("GET", "/v1/loans?limit=abc", 400, "limit", "limit not a number"),
            ("GET", "/v1/loans?cursor=%%%", 400, "cursor", "bad escape in the query"),
            ("GET", "/v1/loans?cursor=bm9wZQ", 400, "cursor", "a cursor it never gave"),
            ("GET", "/v1/loans?limit=1&limit=2", 400, "limit", "a parameter given twice"),
            ("GET", "/v1/employees/5%zz/loans/V-22-014/schedule", 400, "%", "bad escape"),
            ("GET", "/v1/employees/5%00/loans/V-22-014/schedule", 400, "NUL", "a NUL byte"),
            ("GET", loan_path("52345678", "NOPE", "schedule"), 404, "no such loan", "no loan"),
            ("GET", loan_path("99", "V-22-014", "statement.pdf"), 404, "no such loan", "no emp"),
            ("GET", "/v1/employees/../loans/V-22-014/schedule", 404, "", "a .. segment"),
            ("GET", "/v1/employees/%2e%2e/loans/x/schedule", 404, "", "an escaped .."),
            ("GET", "/v1/employees/52345678/loans/V-22-014/../../../../livez", 404, "", ".."),
            ("GET", "/etc/passwd", 404, "no such resource", "no route"),
            ("GET", "/v1/employees//loans/x/schedule", 404, "", "an empty segment"),
            ("DELETE", good, 405, "GET", "a method the route does not take"),
            ("GET", loan_path("52345678", "V-22-014", "links"), 405, "POST", "GET on a POST"),
        ]
        for method, target, status, text, why in cases:
            with self.subTest(why=why, target=target):
                got = self.srv.get(target, method=method)
                doc = problem_of(self, *got, status)
                self.assertIn(text, doc["detail"])
                if status == 405:
                    self.assertIn(text, got[1]["Allow"])
        # Not found is one answer, whichever part is missing.
        a = self.srv.get(loan_path("52345678", "NOPE", "schedule"))[2]
        b = self.srv.get(loan_path("NOPE", "V-22-014", "schedule"))[2]
        self.assertEqual(a, b)
        self.assertEqual(self.srv.get(good)[0], 200)

    def test_procedure_messages_and_faults(self):
        # 422 with the procedure's message, for the schedule and the statement alike.
        for leaf in ("schedule", "statement.pdf"):
            doc = problem_of(self, *self.srv.get(loan_path("10203040", "SIN-CLASE", leaf)), 422)
            self.assertEqual(doc["detail"], "Clase de Prestamo no encontrado")
        # 500 with an id, and the log line of that id says what went wrong; the answer does not.
        status, headers, body = self.srv.get(loan_path("10203040", "MAL-FECHA", "schedule"))
        doc = problem_of(self, status, headers, body, 500)
        self.assertNotIn("F_INICIO", doc["detail"])
        rid = doc["detail"].split()[-1]
        deadline = time.time() + 5
        while time.time() < deadline:
            lines = [l for l in self.srv.request_lines() if l.get("id") == rid]
            if len(lines) >= 2:
                break
            time.sleep(0.05)
        self.assertTrue(any("F_INICIO" in l.get("error", "") for l in lines), lines)
        self.assertTrue(any(l.get("status") == 500 for l in lines), lines)
        self.assertEqual(self.srv.get(loan_path("52345678", "V-22-014", "schedule"))[0], 200)

    def test_limits(self):
        # Headers over 16 KiB.
        status, headers, body = self.srv.get("/livez", {"X-Big": "a" * 17000})
        problem_of(self, status, headers, body, 413)
        # A body over 4 KiB.
        status, headers, body = self.srv.get(loan_path("52345678", "V-22-014", "links"),
                                             method="POST", body=b"x" * 5000)
        problem_of(self, status, headers, body, 413)
        # Headers just under the limit are fine.
        self.assertEqual(self.srv.get("/livez", {"X-Big": "a" * 15000})[0], 200)
        self.assertEqual(self.srv.get(loan_path("52345678", "V-22-014", "schedule"))[0], 200)

    def test_keep_alive(self):
        c = self.srv.conn()
        ports = set()
        for path in ["/livez", loan_path("52345678", "V-22-014", "schedule"), "/v1/loans"] * 3:
            c.request("GET", path)
            r = c.getresponse()
            r.read()
            self.assertEqual(r.status, 200)
            ports.add(c.sock.getsockname()[1])
        self.assertEqual(len(ports), 1, "one connection for every request")
        c.close()
        status, _, _ = self.srv.get("/livez", {"Connection": "close"})
        self.assertEqual(status, 200)

    def test_curl_and_log(self):
        out = run("curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %{content_type}",
                  f"http://127.0.0.1:{self.srv.port}/v1/employees/52345678/loans/V-22-014/"
                  "statement.pdf").stdout.decode()
        self.assertEqual(out, "200 application/pdf")
        # The PDF's log line: its route (the pattern, never the target), status, bytes, caller.
        deadline = time.time() + 5
        while time.time() < deadline:
            lines = [l for l in self.srv.request_lines()
                     if l.get("route", "").endswith("statement.pdf")]
            if lines:
                break
            time.sleep(0.05)
        line = lines[-1]
        self.assertEqual(line["route"], "/v1/employees/{e}/loans/{n}/statement.pdf")
        self.assertEqual((line["method"], line["status"], line["caller"]),
                         ("GET", 200, "anonymous"))
        self.assertGreater(line["bytes"], 1000)
        for key in ("time", "ms", "id"):
            self.assertIn(key, line)

    def test_metrics(self):
        for _ in range(3):
            self.srv.get(loan_path("52345678", "V-22-014", "schedule"))
        self.srv.get(loan_path("52345678", "V-22-014", "statement.pdf"))
        self.srv.get(loan_path("52345678", "NOPE", "schedule"))
        status, headers, body = self.srv.get("/metrics")
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/plain; version=0.0.4"))
        samples = {}
        for line in body.decode().splitlines():
            if line and not line.startswith("#"):
                name, value = line.rsplit(" ", 1)
                samples[name] = float(value)
        route = "/v1/employees/{e}/loans/{n}/schedule"
        self.assertEqual(samples[f'kolva_http_requests_total{{route="{route}",status="200"}}'], 3)
        self.assertEqual(samples[f'kolva_http_requests_total{{route="{route}",status="404"}}'], 1)
        self.assertEqual(samples[f'kolva_http_request_duration_seconds_count{{route="{route}"}}'],
                         4)
        self.assertEqual(samples["kolva_statements_total"], 1)
        self.assertEqual(samples['kolva_workers{state="total"}'], 2)
        self.assertIn('kolva_workers{state="busy"}', samples)
        self.assertIn("kolva_database_errors_total", samples)


class Connections(TempDirTest):
    """Slow and idle clients, and too many of them."""

    def test_slow_client_and_too_many(self):
        db = demo_sqlite(self.dir)
        with Server("--db", db, "--no-auth", "--workers", "1", "--request-timeout", "2",
                    "--idle-timeout", "3", "--max-connections", "4") as srv:
            slow = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
            slow.sendall(b"GET /livez HTTP/1.1\r\nHost: x\r\nX-Never: ")  # never ends
            idle = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
            # Two more fill the limit; the fifth is answered 503 and closed.
            extra = [socket.create_connection(("127.0.0.1", srv.port), timeout=10)
                     for _ in range(2)]
            time.sleep(0.3)
            over = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
            answer = over.recv(4096)
            self.assertTrue(answer.startswith(b"HTTP/1.1 503"), answer)
            over.close()
            for s in extra:
                s.close()
            time.sleep(0.3)
            # Others are served meanwhile.
            self.assertEqual(srv.get("/livez")[0], 200)
            # The slow one is closed after the request timeout, without an answer.
            started = time.time()
            self.assertEqual(slow.recv(4096), b"")
            self.assertLess(time.time() - started, 6)
            # The idle one after the idle timeout.
            self.assertEqual(idle.recv(4096), b"")
            slow.close()
            idle.close()
            self.assertEqual(srv.get("/livez")[0], 200)

    def test_full_queue_answers_503(self):
        db = demo_sqlite(self.dir)
        with Server("--db", db, "--no-auth", "--workers", "1", "--queue", "1") as srv:
            path = loan_path("52345678", "V-22-014", "statement.pdf")
            results = []
            lock = threading.Lock()

            def one():
                status, headers, body = srv.get(path)
                with lock:
                    results.append((status, headers.get("Retry-After")))

            threads = [threading.Thread(target=one) for _ in range(12)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(60)
            statuses = sorted(s for s, _ in results)
            self.assertEqual(len(results), 12)
            self.assertTrue(set(statuses) <= {200, 503}, statuses)
            self.assertIn(503, statuses)
            self.assertIn(200, statuses)
            self.assertTrue(all(r == "1" for s, r in results if s == 503))


class Shutdown(TempDirTest):
    def test_sigterm_under_load(self):
        db = demo_sqlite(self.dir)
        srv = Server("--db", db, "--no-auth", "--workers", "2", "--drain-seconds", "2")
        path = loan_path("52345678", "V-22-014", "statement.pdf")
        stop = threading.Event()
        results, lock = [], threading.Lock()

        def load():
            c = srv.conn()
            for _ in range(400):
                if stop.is_set():
                    break
                try:
                    c.request("GET", path)
                    r = c.getresponse()
                    body = r.read()
                    with lock:
                        results.append((r.status, len(body), r.getheader("Connection")))
                    if r.getheader("Connection") == "close":
                        break
                except (ConnectionError, http.client.HTTPException, OSError):
                    # A new connection after the drain time is refused: never a request lost
                    # half way, which would show as a short body above.
                    break
            c.close()

        threads = [threading.Thread(target=load) for _ in range(4)]
        for t in threads:
            t.start()
        time.sleep(1)
        srv.proc.send_signal(signal.SIGTERM)
        time.sleep(0.2)
        status, _, _ = srv.get("/readyz")
        self.assertEqual(status, 503, "not ready at once")
        self.assertEqual(srv.get("/livez")[0], 200, "still live while draining")
        code = srv.proc.wait(30)
        stop.set()
        for t in threads:
            t.join(30)
        srv._reader.join(5)
        self.assertEqual(code, 0, srv.log())
        self.assertGreater(len(results), 4)
        self.assertTrue(all(s == 200 and n > 1000 for s, n, _ in results), results)
        self.assertIn("stopped", srv.log())


class Startup(TempDirTest):
    def test_refuses_without_auth(self):
        db = demo_sqlite(self.dir)
        r = kolva("serve", "--db", db, "--listen", "127.0.0.1:0", check=False)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"--no-auth", r.stderr)
        r = kolva("serve", "--db", db, "--no-auth", "--listen", "0.0.0.0:0", check=False)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"loopback", r.stderr)
        r = kolva("serve", "--db", db, "--no-auth", "--listen", "nohost", check=False)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"nohost", r.stderr)
        with Server("--db", db, "--no-auth") as srv:
            self.assertIn("no authentication", srv.log_lines[0])
            self.assertIn("--no-auth", srv.log_lines[0])

    def test_help(self):
        r = kolva("serve", "--help")
        for option in (b"--db", b"--listen", b"--workers", b"--drain-seconds", b"--no-auth",
                       b"--tls-cert", b"--api-keys"):
            self.assertIn(option, r.stdout)
        self.assertIn(b"serve", kolva("--help").stdout)

    def test_missing_database(self):
        # The service starts (it is live) but is not ready, and answers 503, not 500.
        with Server("--db", os.path.join(self.dir, "none.sqlite"), "--no-auth") as srv:
            self.assertEqual(srv.get("/livez")[0], 200)
            problem_of(self, *srv.get("/readyz"), 503)
            got = srv.get(loan_path("52345678", "V-22-014", "schedule"))
            problem_of(self, *got, 503)
            self.assertEqual(got[1]["Retry-After"], "1")


def openssl(*args, cwd):
    run("openssl", *args, cwd=cwd)


def make_pki(folder):
    """A CA, a server certificate for 127.0.0.1, a client of the CA and one of another CA."""
    for ca in ("ca", "other"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{ca}.key",
                "-out", f"{ca}.pem", "-days", "2", "-subj", f"/CN=kolva test {ca}", cwd=folder)

    def issue(name, ca, cn, ext):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out",
                f"{name}.csr", "-subj", f"/CN={cn}", cwd=folder)
        with open(os.path.join(folder, f"{name}.ext"), "w") as f:
            f.write(ext)
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
                "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext",
                cwd=folder)

    issue("server", "ca", "127.0.0.1", "subjectAltName=IP:127.0.0.1\n")
    issue("payroll", "ca", "payroll-system", "extendedKeyUsage=clientAuth\n")
    issue("stranger", "other", "stranger", "extendedKeyUsage=clientAuth\n")


class Tls(TempDirTest):
    def test_mutual_tls(self):
        db = demo_sqlite(self.dir)
        make_pki(self.dir)
        p = lambda name: os.path.join(self.dir, name)
        with Server("--db", db, "--tls-cert", p("server.pem"), "--tls-key", p("server.key"),
                    "--client-ca", p("ca.pem")) as srv:
            self.assertIn("https://", srv.log())
            path = loan_path("52345678", "V-22-014", "schedule")

            def call(cert):
                ctx = ssl.create_default_context(cafile=p("ca.pem"))
                if cert:
                    ctx.load_cert_chain(p(cert + ".pem"), p(cert + ".key"))
                c = http.client.HTTPSConnection("127.0.0.1", srv.port, context=ctx, timeout=20)
                try:
                    c.request("GET", path)
                    r = c.getresponse()
                    return r.status, dict(r.getheaders()), r.read()
                finally:
                    c.close()

            status, _, body = call("payroll")
            self.assertEqual(status, 200, body)
            want = kolva("schedule", "--db", db, "--employee", "52345678", "--loan", "V-22-014",
                         "--format", "json").stdout
            self.assertEqual(body, want)
            status, headers, body = call(None)
            problem_of(self, status, headers, body, 401)
            self.assertEqual(headers["WWW-Authenticate"], "Bearer")
            with self.assertRaises((ssl.SSLError, ConnectionError, OSError)):
                call("stranger")
            # openssl s_client: the certificate's CN is the caller of the log line.
            r = run("openssl", "s_client", "-connect", f"127.0.0.1:{srv.port}", "-quiet",
                    "-CAfile", p("ca.pem"), "-cert", p("payroll.pem"), "-key", p("payroll.key"),
                    input=b"GET /v1/loans HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                    check=False, timeout=20)
            self.assertIn(b"HTTP/1.1 200", r.stdout)
            deadline = time.time() + 5
            while time.time() < deadline:
                if any(l.get("route") == "/v1/loans" for l in srv.request_lines()):
                    break
                time.sleep(0.05)
            line = [l for l in srv.request_lines() if l.get("route") == "/v1/loans"][-1]
            self.assertEqual(line["caller"], "payroll-system")


class Credentials(TempDirTest):
    """API keys and links end to end; no key or token is ever written to the log."""

    def test_keys_and_links(self):
        db = demo_sqlite(self.dir)
        keys = os.path.join(self.dir, "keys")
        key = kolva("serve", "key", "add", "nomina", "--keys", keys).stdout.decode().strip()
        self.assertGreaterEqual(len(key), 32)
        with open(keys) as f:
            self.assertNotIn(key, f.read())
        link_key = os.path.join(self.dir, "link.key")
        with open(link_key, "wb") as f:
            f.write(os.urandom(32))
        with Server("--db", db, "--api-keys", keys, "--link-key", link_key) as srv:
            path = loan_path("52345678", "V-22-014", "schedule")
            problem_of(self, *srv.get(path), 401)
            problem_of(self, *srv.get(path, {"X-API-Key": key + "x"}), 401)
            status, _, body = srv.get(path, {"X-API-Key": key})
            self.assertEqual(status, 200, body)
            status, headers, body = srv.get(loan_path("52345678", "V-22-014", "links"),
                                            {"X-API-Key": key}, method="POST")
            self.assertEqual(status, 201, body)
            link = json.loads(body)
            self.assertTrue(link["url"].startswith("/s/"))
            token = link["url"][3:]
            # The link's page (tests/browser checks what it shows).
            status, headers, page = srv.get(link["url"])
            self.assertEqual(status, 200, page)
            self.assertEqual(headers.get("Content-Type"), "text/html; charset=utf-8")
            self.assertIn(b'<span id="employee">52345678</span>', page)
            status, headers, pdf = srv.get(link["url"] + "/statement.pdf?as_of=" + AS_OF)
            self.assertEqual(status, 200)
            want = os.path.join(self.dir, "want.pdf")
            kolva("print", "--db", db, "--employee", "52345678", "--loan", "V-22-014", "--dest",
                  "Disco", "--file", want, "--as-of", AS_OF, "--user", "52345678")
            with open(want, "rb") as f:
                self.assertEqual(pdf, f.read(), "a link's statement shows its employee as user")
            forged = token[:-2] + ("AA" if not token.endswith("AA") else "BB")
            status, headers, refusal = srv.get("/s/" + forged)
            self.assertEqual(status, 403)
            self.assertEqual(headers.get("Content-Type"), "text/html; charset=utf-8")
            self.assertNotIn(b"52345678", refusal)
            problem_of(self, *srv.get(loan_path("52345678", "NOPE", "links"),
                                      {"X-API-Key": key}, method="POST"), 404)
            time.sleep(0.3)
            log = srv.log()
            self.assertNotIn(key, log)
            self.assertNotIn(token, log)


class PgRestart(TempDirTest):
    """PostgreSQL restarted under load: 503 while it is gone, never a 500, back by itself."""

    def setUp(self):
        super().setUp()
        bins = [f"/usr/lib/postgresql/{v}/bin" for v in (17, 16, 15)]
        self.bin = next((b for b in bins if os.path.exists(b + "/initdb")), None)
        if self.bin is None:
            self.skipTest("PostgreSQL server binaries not found")
        self.pgdir = tempfile.mkdtemp(prefix="kolva-srv-pg-")
        self.addCleanup(shutil.rmtree, self.pgdir, True)
        self.as_pg = ["runuser", "-u", "postgres", "--"] if os.getuid() == 0 else []
        if os.getuid() == 0:
            shutil.chown(self.pgdir, "postgres")
        run(*self.as_pg, self.bin + "/initdb", "-D", self.pgdir + "/data", "-U", "postgres",
            "-A", "trust", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync")
        for _ in range(5):
            self.port = random.randrange(40000, 60000)
            if self.pg_ctl("start", "-t", "30", "-o",
                           f"-p {self.port} -k {self.pgdir} -c listen_addresses=127.0.0.1 "
                           "-c fsync=off").returncode == 0:
                break
        else:
            self.fail("the private PostgreSQL did not start")
        self.addCleanup(self.pg_ctl, "stop", "-m", "immediate")

    def pg_ctl(self, *args):
        return run(*self.as_pg, self.bin + "/pg_ctl", "-D", self.pgdir + "/data", "-l",
                   self.pgdir + "/server.log", "-w", *args, check=False)

    def test_restart_under_load(self):
        url = f"postgresql://postgres@127.0.0.1:{self.port}/postgres?connect_timeout=2"
        kolva("init", "--demo", "--db", url)
        with Server("--db", url, "--no-auth", "--workers", "2") as srv:
            path = loan_path("52345678", "V-22-014", "schedule")
            self.assertEqual(srv.get(path)[0], 200)
            stop = threading.Event()
            statuses, lock = [], threading.Lock()

            def load():
                for _ in range(5000):
                    if stop.is_set():
                        break
                    try:
                        status = srv.get(path)[0]
                    except OSError:
                        status = -1
                    with lock:
                        statuses.append(status)
                    time.sleep(0.01)

            threads = [threading.Thread(target=load) for _ in range(3)]
            for t in threads:
                t.start()
            time.sleep(0.5)
            self.assertEqual(self.pg_ctl("stop", "-m", "fast").returncode, 0)
            time.sleep(1.5)
            problem_of(self, *srv.get(path), 503)
            problem_of(self, *srv.get("/readyz"), 503)
            self.assertEqual(self.pg_ctl("start", "-t", "30", "-o",
                                         f"-p {self.port} -k {self.pgdir} "
                                         "-c listen_addresses=127.0.0.1 -c fsync=off"
                                         ).returncode, 0)
            # Back by itself, without a restart of the service.
            deadline = time.time() + 20
            while time.time() < deadline and srv.get(path)[0] != 200:
                time.sleep(0.2)
            time.sleep(0.5)
            stop.set()
            for t in threads:
                t.join(30)
            self.assertEqual(srv.get(path)[0], 200)
            self.assertEqual(srv.get("/readyz")[0], 200)
            self.assertIn(503, statuses)
            self.assertTrue(set(statuses) <= {200, 503}, sorted(set(statuses)))


class OpenApi(TempDirTest):
    """The served description is valid OpenAPI 3.1 (swagger-parser, pinned in a lock file)."""

    def test_valid(self):
        db = demo_sqlite(self.dir)
        with Server("--db", db, "--no-auth") as srv:
            status, headers, body = srv.get("/openapi.json")
        self.assertEqual(status, 200)
        doc = json.loads(body)
        self.assertEqual(doc["openapi"], "3.1.0")
        here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "openapi")
        tools = os.environ.get("KOLVA_OPENAPI_TOOLS") or os.path.join(self.dir, "tools")
        if not os.path.exists(os.path.join(tools, "node_modules", "@apidevtools")):
            os.makedirs(tools, exist_ok=True)
            for name in ("package.json", "package-lock.json", "validate.mjs"):
                shutil.copy(os.path.join(here, name), tools)
            run("npm", "ci", "--no-audit", "--no-fund", "--ignore-scripts", cwd=tools,
                timeout=240)
        spec = os.path.join(self.dir, "openapi.json")
        with open(spec, "wb") as f:
            f.write(body)
        shutil.copy(os.path.join(here, "validate.mjs"), tools)
        r = run("node", os.path.join(tools, "validate.mjs"), spec, check=False)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # A broken document is refused (the validator does look).
        doc["paths"]["/livez"]["get"]["responses"] = {"200": {"content": {}}}
        with open(spec, "w") as f:
            json.dump(doc, f)
        r = run("node", os.path.join(tools, "validate.mjs"), spec, check=False)
        self.assertEqual(r.returncode, 1, r.stdout)


if __name__ == "__main__":
    KOLVA = sys.argv.pop(1)
    unittest.main()
