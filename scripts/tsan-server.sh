#!/bin/bash
# Runs kolva-server built with ThreadSanitizer with 8 statement workers, on SQLite and on the
# PostgreSQL server of scripts/with-services.sh (KOLVA_TEST_PG_URL), under parallel schedule and
# statement requests (16 clients at once), then stops it with SIGTERM. Fails on any report of
# ThreadSanitizer, any answer other than 200, or an exit status other than 0. Nothing is suppressed.
# Usage: scripts/with-services.sh scripts/tsan-server.sh KOLVA_BINARY
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
kolva=${1:?usage: $0 KOLVA_BINARY}
copies=6  # 7 demo loans, each 1 + 6 times: 49 loans
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"

failures=0
run() {
    local engine=$1 db=$2 log="$work/$1.log"
    if ! "$kolva" init --demo --db "$db" >"$log" 2>&1 ||
       ! "$here/grow-demo.sh" "$db" "$copies" >>"$log" 2>&1; then
        echo "tsan-server: $engine: the demo could not be made:" >&2
        cat "$log" >&2
        failures=$((failures + 1))
        return
    fi
    local start=$SECONDS
    "$kolva" serve --db "$db" --no-auth --listen 127.0.0.1:0 --workers 8 --drain-seconds 0 \
        2>"$log" &
    pid=$!
    local port=""
    for _ in $(seq 1 300); do
        port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$log" | grep -o '[0-9]*$')
        [ -n "$port" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$port" ]; then
        echo "tsan-server: $engine: the server did not start:" >&2
        cat "$log" >&2
        failures=$((failures + 1))
        return
    fi
    # Every loan's schedule (with its explanations) and statement, twice, 16 at a time.
    "$kolva" loans --db "$db" | python3 -c '
import sys, urllib.parse
port = sys.argv[1]
for line in sys.stdin:
    e, n = line.split("\t")[:2]
    q = lambda t: urllib.parse.quote(t, safe=str())
    base = f"http://127.0.0.1:{port}/v1/employees/{q(e)}/loans/{q(n)}"
    for _ in range(2):
        print(base + "/schedule?explain=true")
        print(base + "/statement.pdf?as_of=2026-12-31")
' "$port" >"$work/urls"
    xargs -P 16 -n 1 curl -s -o /dev/null --max-time 120 -w '%{http_code}\n' <"$work/urls" \
        >"$work/codes"
    kill -TERM "$pid"
    wait "$pid"
    local status=$?
    pid=""
    local asked answered
    asked=$(wc -l <"$work/urls")
    answered=$(grep -c '^200$' "$work/codes")
    if [ "$status" -ne 0 ] || [ "$asked" -eq 0 ] || [ "$answered" -ne "$asked" ] || grep -q ThreadSanitizer "$log"; then
        [ "$status" -eq 66 ] && echo "tsan-server: $engine: ThreadSanitizer reported a fault" >&2
        echo "tsan-server: $engine: FAILED (exit $status, $answered of $asked answered 200):" >&2
        sort "$work/codes" | uniq -c >&2
        grep -v '^{' "$log" | head -n 80 >&2
        failures=$((failures + 1))
        return
    fi
    echo "tsan-server: $engine: $asked requests, 16 at a time on 8 workers, no report" \
         "($((SECONDS - start)) s)"
}

run sqlite "$work/demo.sqlite"
if [ -n "${KOLVA_TEST_PG_URL:-}" ]; then
    schema="kolva_tsan_srv_$$"
    psql -X -q "$KOLVA_TEST_PG_URL" -c "CREATE SCHEMA $schema" >/dev/null
    sep='?'
    case $KOLVA_TEST_PG_URL in *\?*) sep='&' ;; esac
    run postgresql "$KOLVA_TEST_PG_URL${sep}options=-c%20search_path%3D$schema"
    PGOPTIONS=--client-min-messages=warning \
        psql -X -q "$KOLVA_TEST_PG_URL" -c "DROP SCHEMA $schema CASCADE" >/dev/null
else
    echo "tsan-server: postgresql: skipped, KOLVA_TEST_PG_URL is not set"
fi
[ "$failures" -eq 0 ]
