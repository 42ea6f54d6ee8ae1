#!/bin/bash
# Statements per second of `kolva batch` on the grown demo company (294 loans), on SQLite and on a
# private PostgreSQL, at 1 and 8 jobs, with the number of statements the server received.
# Usage: bench/batch_throughput.sh [KOLVA_BINARY]   (default build/release/src/cli/kolva)
# Starts its own services through scripts/with-services.sh when KOLVA_TEST_PG_URL is not set.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
KOLVA="$(realpath "${1:-$ROOT/build/release/src/cli/kolva}")"
if [ -z "${KOLVA_TEST_PG_URL:-}" ]; then
    exec "$ROOT/scripts/with-services.sh" "$0" "$KOLVA"
fi
WORK="$(mktemp -d /tmp/kolva-bench.XXXXXX)"
DBNAME="kolva_bench_$$"
trap 'psql -q "$KOLVA_TEST_PG_URL" -c "DROP DATABASE IF EXISTS $DBNAME" >/dev/null 2>&1; rm -rf "$WORK"' EXIT
psql -q "$KOLVA_TEST_PG_URL" -c "CREATE DATABASE $DBNAME" >/dev/null
PG="${KOLVA_TEST_PG_URL%/*}/$DBNAME"
"$KOLVA" init --demo --db "$PG" >/dev/null
"$ROOT/scripts/grow-demo.sh" "$PG" 41 >/dev/null
"$KOLVA" init --demo --db "$WORK/d.sqlite" >/dev/null
"$ROOT/scripts/grow-demo.sh" "$WORK/d.sqlite" 41 >/dev/null
LOANS="$(psql -tA "$PG" -c 'SELECT count(*) FROM msp')"

xacts() { psql -tA "$PG" -c "SELECT xact_commit + xact_rollback FROM pg_stat_database WHERE datname = '$DBNAME'"; }
seconds() { # db jobs: the wall time of one run
    local start end
    rm -rf "$WORK/out"
    start="$(date +%s%N)"
    "$KOLVA" batch --db "$1" --out "$WORK/out" --jobs "$2" --as-of 2026-12-31 >/dev/null 2>&1
    end="$(date +%s%N)"
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}
printf '%-10s %4s %8s %12s\n' engine jobs seconds statements/s
for jobs in 1 8; do
    for engine in sqlite postgresql; do
        db="$WORK/d.sqlite"; [ "$engine" = postgresql ] && db="$PG"
        best=""
        for _ in 1 2 3; do
            t="$(seconds "$db" "$jobs")"
            if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best="$t"; fi
        done
        printf '%-10s %4s %8s %12s\n' "$engine" "$jobs" "$best" \
            "$(awk -v n="$LOANS" -v t="$best" 'BEGIN { printf "%.1f", n / t }')"
    done
done
# What the server saw: every statement outside a transaction block is a transaction of its own.
sleep 0.6  # the statistics collector flushes at most every 500 ms
before="$(xacts)"
seconds "$PG" 1 >/dev/null
sleep 0.6
after="$(xacts)"
echo "PostgreSQL, 1 job: $(( (after - before) / LOANS )) transactions a loan statement ($LOANS loans)"
