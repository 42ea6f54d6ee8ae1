#!/bin/bash
# Cost of one statement as the company grows: `kolva batch --jobs JOBS` on the demo grown to about
# 80, 960 and 5,000 loans, on SQLite and on a private PostgreSQL, with the schema's indexes and
# without them (dropped, as in a database made before them). Prints milliseconds a statement and
# the peak memory of the run.
# Usage: bench/batch_scale.sh [KOLVA_BINARY] [SIZES] [JOBS]   (default
#        build/release/src/cli/kolva, "80 960 5000", 1); starts its own services through
#        scripts/with-services.sh.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
KOLVA="$(realpath "${1:-$ROOT/build/release/src/cli/kolva}")"
SIZES="${2:-80 960 5000}"
JOBS="${3:-1}"
if ! [[ $JOBS =~ ^[1-9][0-9]*$ ]]; then
    echo "$0: JOBS must be a whole number from 1, not \"$JOBS\"" >&2
    exit 2
fi
if [ -z "${KOLVA_TEST_PG_URL:-}" ]; then
    exec "$ROOT/scripts/with-services.sh" "$0" "$KOLVA" "$SIZES" "$JOBS"
fi
WORK="$(mktemp -d /tmp/kolva-scale.XXXXXX)"
DBNAME="kolva_scale_$$"
trap 'psql -q "$KOLVA_TEST_PG_URL" -c "DROP DATABASE IF EXISTS $DBNAME" >/dev/null 2>&1; rm -rf "$WORK"' EXIT
PG="${KOLVA_TEST_PG_URL%/*}/$DBNAME"

run() { # db: prints "ms-a-statement peak-MB"
    rm -rf "$WORK/out"
    local start end loans
    start="$(date +%s%N)"
    /usr/bin/time -f '%M' -o "$WORK/rss" "$KOLVA" batch --db "$1" --out "$WORK/out" --jobs "$JOBS" \
        --as-of 2026-12-31 >/dev/null 2>&1
    end="$(date +%s%N)"
    loans="$(find "$WORK/out" -name '*.pdf' | wc -l)"
    awk -v a="$start" -v b="$end" -v n="$loans" -v m="$(cat "$WORK/rss")" \
        'BEGIN { printf "%7.2f %7.1f", (b - a) / 1e6 / n, m / 1024 }'
}

echo "kolva batch --jobs $JOBS"
printf '%-10s %6s %-9s %8s %8s\n' engine loans indexes ms/stmt peak-MB
for size in $SIZES; do
    copies=$(( (size + 6) / 7 - 1 ))
    psql -q "$KOLVA_TEST_PG_URL" -c "DROP DATABASE IF EXISTS $DBNAME" >/dev/null
    psql -q "$KOLVA_TEST_PG_URL" -c "CREATE DATABASE $DBNAME" >/dev/null
    rm -f "$WORK/d.sqlite"
    for db in "$WORK/d.sqlite" "$PG"; do
        "$KOLVA" init --demo --db "$db" >/dev/null
        "$ROOT/scripts/grow-demo.sh" "$db" "$copies" >/dev/null
    done
    psql -q "$PG" -c "ANALYZE" >/dev/null
    loans=$(( 7 * (copies + 1) ))
    for engine in sqlite postgresql; do
        db="$WORK/d.sqlite"; [ "$engine" = postgresql ] && db="$PG"
        printf '%-10s %6s %-9s %s\n' "$engine" "$loans" with "$(run "$db")"
        drop="DROP INDEX LIB_PRESTAMO_FECHA; DROP INDEX DCPT_CNSMSPS;"
        if [ "$engine" = sqlite ]; then sqlite3 "$db" "$drop"; else psql -q "$db" -c "$drop"; fi
        printf '%-10s %6s %-9s %s\n' "$engine" "$loans" without "$(run "$db")"
        "$KOLVA" init --db "$db" >/dev/null
    done
done
