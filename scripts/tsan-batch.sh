#!/bin/bash
# Runs `kolva batch --jobs 8` built with ThreadSanitizer over a few hundred loans, on SQLite and on
# the PostgreSQL server of scripts/with-services.sh (KOLVA_TEST_PG_URL), and fails on any report
# of ThreadSanitizer, any loan not written or any other exit status than 0. Nothing is suppressed.
# Usage: scripts/with-services.sh scripts/tsan-batch.sh KOLVA_BINARY
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
kolva=${1:?usage: $0 KOLVA_BINARY}
copies=42  # 7 demo loans, each 1 + 42 times: 301 loans
loans=$((7 * (1 + copies)))
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

options="halt_on_error=1 exitcode=66 second_deadlock_stack=1"

failures=0
# run ENGINE DB: makes the demo in DB, grows it and prints every loan in 8 threads.
run() {
    local engine=$1 db=$2 log="$work/$1.log" out="$work/$1-out"
    if ! "$kolva" init --demo --db "$db" >"$log" 2>&1 ||
       ! "$here/grow-demo.sh" "$db" "$copies" >>"$log" 2>&1; then
        echo "tsan-batch: $engine: the demo could not be made:" >&2
        cat "$log" >&2
        failures=$((failures + 1))
        return
    fi
    local start=$SECONDS status
    TSAN_OPTIONS="$options" "$kolva" batch --db "$db" --jobs 8 --out "$out" >"$log" 2>&1
    status=$?
    local written
    written=$(find "$out" -name '*.pdf' 2>/dev/null | wc -l)
    if [ "$status" -ne 0 ] || ! grep -q "^$loans statements written to .*; 0 failed, 0 ended early, 0 not written$" "$log" ||
       [ "$written" -ne "$loans" ]; then
        [ "$status" -eq 66 ] && echo "tsan-batch: $engine: ThreadSanitizer reported a fault" >&2
        echo "tsan-batch: $engine: FAILED (exit $status, $written of $loans PDFs); its output:" >&2
        cat "$log" >&2
        failures=$((failures + 1))
        return
    fi
    echo "tsan-batch: $engine: $loans loans in 8 threads, no report ($((SECONDS - start)) s)"
}

run SQLite "$work/batch.sqlite"
if [ -z "${KOLVA_TEST_PG_URL:-}" ]; then
    echo "tsan-batch: PostgreSQL: no server (KOLVA_TEST_PG_URL unset); run under with-services.sh" >&2
    failures=$((failures + 1))
else
    base=${KOLVA_TEST_PG_URL%/*}
    if PGOPTIONS='-c client_min_messages=warning' psql -X -q -d "$KOLVA_TEST_PG_URL" \
            -c 'DROP DATABASE IF EXISTS kolva_tsan_batch' -c 'CREATE DATABASE kolva_tsan_batch'; then
        run PostgreSQL "$base/kolva_tsan_batch"
    else
        echo "tsan-batch: PostgreSQL: cannot create the database kolva_tsan_batch" >&2
        failures=$((failures + 1))
    fi
fi
exit $((failures > 0))
