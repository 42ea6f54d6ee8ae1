#!/bin/bash
# The statement service under wrk (keep-alive connections, --latency), N statement workers, on the
# demo company grown to 294 loans in SQLite:
#   - schedule JSON of the demo's longest loan at 64 connections: requests a second, median and
#     p99 latency, against the same loan's schedule built in N threads in process
#     (schedule_bench BM_BuildScheduleThreads);
#   - statement PDFs of every loan in turn: statements a second, against `kolva batch --jobs N`
#     on the same loans;
#   - the server's resident memory after 10,000 and after 100,000 requests or more.
# Usage: bench/service_bench.sh [N] [BUILD_DIR]   (default: 2 workers, build/release)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
N=${1:-2}
BUILD="$(realpath "${2:-$ROOT/build/release}")"
KOLVA="$BUILD/src/cli/kolva"
WORK="$(mktemp -d /tmp/kolva-service-bench.XXXXXX)"
PID=""
trap '[ -n "$PID" ] && kill -KILL "$PID" 2>/dev/null; rm -rf "$WORK"' EXIT
DB="$WORK/d.sqlite"
EMPLOYEE=52345678 LOAN=V-22-014
"$KOLVA" init --demo --db "$DB" >/dev/null
"$ROOT/scripts/grow-demo.sh" "$DB" 41 >/dev/null
LOANS=$("$KOLVA" loans --db "$DB" | wc -l)

echo "== in process: the schedule of $EMPLOYEE $LOAN in $N threads (schedule_bench)"
KOLVA_BENCH_DB="$DB" KOLVA_BENCH_EMPLOYEE=$EMPLOYEE KOLVA_BENCH_LOAN=$LOAN KOLVA_BENCH_THREADS=$N \
    "$BUILD/bench/schedule_bench" --benchmark_filter=BM_BuildScheduleThreads \
    --benchmark_min_time=3 --benchmark_out="$WORK/inprocess.json" --benchmark_out_format=json \
    >/dev/null 2>&1
INPROC=$(python3 -c 'import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
print("%.0f" % b["items_per_second"])' "$WORK/inprocess.json")
# The same with SQLite set up as kolva-server sets it up (one thread per connection, no
# allocation count).
KOLVA_BENCH_SQLITE_AS_SERVICE=1 KOLVA_BENCH_DB="$DB" KOLVA_BENCH_EMPLOYEE=$EMPLOYEE \
    KOLVA_BENCH_LOAN=$LOAN KOLVA_BENCH_THREADS=$N "$BUILD/bench/schedule_bench" \
    --benchmark_filter=BM_BuildScheduleThreads --benchmark_min_time=3 \
    --benchmark_out="$WORK/inprocess-mt.json" --benchmark_out_format=json >/dev/null 2>&1
INPROC_MT=$(python3 -c 'import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
print("%.0f" % b["items_per_second"])' "$WORK/inprocess-mt.json")

"$KOLVA" serve --db "$DB" --no-auth --listen 127.0.0.1:0 --workers "$N" --queue 1024 \
    --drain-seconds 0 2>"$WORK/server.log" &
PID=$!
PORT=""
for _ in $(seq 1 100); do
    PORT=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$WORK/server.log" | grep -o '[0-9]*$' || true)
    [ -n "$PORT" ] && break
    sleep 0.1
done
[ -n "$PORT" ] || { cat "$WORK/server.log"; exit 1; }
rss() { awk '/VmRSS/ { print $2 / 1024 " MB" }' "/proc/$PID/status"; }
URL="http://127.0.0.1:$PORT/v1/employees/$EMPLOYEE/loans/$LOAN/schedule"

echo "== service: schedule JSON, $N workers, 64 connections"
wrk -t2 -c64 -d3s "$URL" >/dev/null  # warm up
wrk -t2 -c64 -d10s --latency "$URL" | tee "$WORK/schedule.txt" | grep -E 'Latency|50%|99%|Requests/sec|Non-2xx'
echo "in process: $INPROC schedules/s in $N threads ($INPROC_MT with SQLite set up as the service)"

# Every loan's statement in turn, from each wrk connection.
"$KOLVA" loans --db "$DB" | python3 -c '
import sys, urllib.parse
q = lambda t: urllib.parse.quote(t, safe=str())
paths = []
for line in sys.stdin:
    e, n = line.split("\t")[:2]
    paths.append(f"/v1/employees/{q(e)}/loans/{q(n)}/statement.pdf?as_of=2026-12-31")
print("paths = {" + ",".join(chr(34) + p + chr(34) for p in paths) + "}")
print("i = 0")
print("request = function() i = i % #paths + 1; return wrk.format(nil, paths[i]) end")
' >"$WORK/pdfs.lua"
echo "== service: statement PDFs of the $LOANS loans in turn, $N workers, $((4 * N)) connections"
wrk -t2 -c$((4 * N)) -d10s -s "$WORK/pdfs.lua" "http://127.0.0.1:$PORT" | tee "$WORK/pdf.txt" | grep -E 'Requests/sec|Non-2xx'
# Three batch runs (each about a second on 294 loans) against the ten seconds of wrk, on a
# machine whose load may change between them: each figure is shown.
for run in 1 2 3; do
    rm -rf "$WORK/out"
    start=$(date +%s%N)
    "$KOLVA" batch --db "$DB" --out "$WORK/out" --jobs "$N" --as-of 2026-12-31 >/dev/null 2>&1
    end=$(date +%s%N)
    awk -v n="$LOANS" -v a="$start" -v b="$end" -v j="$N" \
        'BEGIN { printf "kolva batch --jobs %d: %.1f statements/s (%d in %.2f s)\n", j, n / ((b - a) / 1e9), n, (b - a) / 1e9 }'
done
wrk -t2 -c$((4 * N)) -d5s -s "$WORK/pdfs.lua" "http://127.0.0.1:$PORT" | grep -E 'Requests/sec|Non-2xx'

[ -n "${KOLVA_BENCH_SKIP_MEMORY:-}" ] && exit 0
echo "== memory over 100,000 requests"
wrk -t2 -c16 -d2s "$URL" >/dev/null
echo "after warm-up: $(rss)"
total=0
while [ "$total" -lt 100000 ]; do
    got=$(wrk -t4 -c64 -d5s "$URL" | awk '/requests in/ { print $1 }')
    total=$((total + got))
    echo "after $total requests: $(rss)"
done
