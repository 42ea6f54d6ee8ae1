#!/bin/bash
# How `kolva batch` scales with its workers: --jobs 1 against --jobs 8 on the demo grown to about
# 960 loans, on SQLite and on a private PostgreSQL, runs alternated, medians of ROUNDS rounds.
# Each run writes into a new folder (as a month's first run does); the folders are removed only
# at the end, so that freeing one run's files does not slow the next. Before the runs it prints
# how busy the machine's cores were over one second, to say how many of them were free.
# Usage: bench/batch_jobs.sh [KOLVA_BINARY]   (default build/release/src/cli/kolva)
#        ROUNDS=5 (default), COPIES=137 (966 loans).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
KOLVA="$(realpath "${1:-$ROOT/build/release/src/cli/kolva}")"
ROUNDS="${ROUNDS:-5}"
COPIES="${COPIES:-137}"
if [ -z "${KOLVA_TEST_PG_URL:-}" ]; then
    exec "$ROOT/scripts/with-services.sh" "$0" "$KOLVA"
fi
WORK="$(mktemp -d "${TMPDIR:-/tmp}/kolva-jobs.XXXXXX")"
DBNAME="kolva_jobs_$$"
trap 'psql -q "$KOLVA_TEST_PG_URL" -c "DROP DATABASE IF EXISTS $DBNAME" >/dev/null 2>&1; rm -rf "$WORK"' EXIT
psql -q "$KOLVA_TEST_PG_URL" -c "CREATE DATABASE $DBNAME" >/dev/null
PG="${KOLVA_TEST_PG_URL%/*}/$DBNAME"
for db in "$WORK/d.sqlite" "$PG"; do
    "$KOLVA" init --demo --db "$db" >/dev/null
    "$ROOT/scripts/grow-demo.sh" "$db" "$COPIES" >/dev/null
done
psql -q "$PG" -c "ANALYZE" >/dev/null
LOANS=$(( 7 * (COPIES + 1) ))

# Busy share of each core over one second, from /proc/stat.
busy() {
    local a b
    a="$(grep '^cpu[0-9]' /proc/stat)"; sleep 1; b="$(grep '^cpu[0-9]' /proc/stat)"
    paste <(echo "$a") <(echo "$b") | awk '{
        n = (NF - 2) / 2; t1 = 0; t2 = 0
        for (i = 2; i <= n + 1; i++) t1 += $i
        for (i = n + 3; i <= NF; i++) t2 += $i
        idle1 = $5 + $6; idle2 = $(n + 5) + $(n + 6)
        used = 1 - (idle2 - idle1) / (t2 - t1); if (used < 0.1) free++
        printf "%s %.0f%%  ", $1, 100 * used
    } END { printf "\n%d cores under 10%% busy\n", free }'
}
busy

run=0
seconds() { # db jobs: the wall time of one run, into a new folder
    local start end
    run=$((run + 1))
    start="$(date +%s%N)"
    "$KOLVA" batch --db "$1" --out "$WORK/out$run" --jobs "$2" --as-of 2026-12-31 >/dev/null 2>&1
    end="$(date +%s%N)"
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-10s %6s %10s %10s %8s\n' engine loans "jobs 1 s" "jobs 8 s" ratio
for engine in sqlite postgresql; do
    db="$WORK/d.sqlite"; [ "$engine" = postgresql ] && db="$PG"
    seconds "$db" 8 >/dev/null  # warm the caches
    one=(); eight=()
    for ((r = 0; r < ROUNDS; r++)); do
        if (( r % 2 )); then
            eight+=("$(seconds "$db" 8)"); one+=("$(seconds "$db" 1)")
        else
            one+=("$(seconds "$db" 1)"); eight+=("$(seconds "$db" 8)")
        fi
    done
    m1="$(printf '%s\n' "${one[@]}" | median)"
    m8="$(printf '%s\n' "${eight[@]}" | median)"
    awk -v e="$engine" -v n="$LOANS" -v a="$m1" -v b="$m8" \
        'BEGIN { printf "%-10s %6d %10.3f %10.3f %7.2fx\n", e, n, a, b, a / b }'
done
busy
