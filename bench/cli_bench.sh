#!/bin/bash
# Whole-process timings of the kolva program on SQLite, medians of paired runs:
#   - the long loan (about 800 schedule lines, 17 pages) from the database to a PDF
#     (`print --dest Disco`) against `schedule` of the same loan;
#   - `loans` (start-up and one SQLite read) against /bin/true;
#   - peak memory of a Disco run for a short and for the long statement.
# Usage: bench/cli_bench.sh [KOLVA_BINARY] [RUNS]   (default build/release/src/cli/kolva, 21 runs)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
KOLVA="${1:-$ROOT/build/release/src/cli/kolva}"
RUNS="${2:-21}"
[ -x "$KOLVA" ] || { echo "cli_bench: no kolva binary at $KOLVA" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "cli_bench: sqlite3 is not installed" >&2; exit 1; }
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
DB="$WORK/bench.sqlite"
"$KOLVA" init --db "$DB" --demo >/dev/null
# The long loan: a housing loan of 48,000,000 whose installment barely exceeds the interest.
sqlite3 "$DB" "INSERT INTO MSP SELECT EMPLEADO, 'V-25-900', 'Vivienda largo plazo', F_PRESTAMO,
  F_APROBADO, CLASE_PRE, F_INICIO, 48000000, 48000000, 0, 720, 15, MODALIDAD, 12.5, VLRNOEXENTO,
  DIASINTERES, 500150, FACTOR, TIPOANO, FORMAPAGO FROM MSP WHERE N_PRESTAMO = 'V-25-002'"
EMP=1020304050 LOAN=V-25-900
export QT_QPA_PLATFORM=offscreen

# Median wall time in milliseconds of RUNS runs of the command.
median_ms() {
    local times=() i start end
    for ((i = 0; i < RUNS; i++)); do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        times+=($(((end - start) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'
}

lines=$("$KOLVA" schedule --db "$DB" --employee $EMP --loan $LOAN --format csv | wc -l)
"$KOLVA" print --db "$DB" --employee $EMP --loan $LOAN --dest Disco --file "$WORK/long.pdf"
pages=$(pdfinfo "$WORK/long.pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
echo "long loan: $((lines - 1)) schedule lines, ${pages:-?} pages"

# The Disco run and the schedule alternate, so that the load of a shared machine falls on both
# alike; the ratio is the median of the ratios of each pair.
pair_times() {
    local i start mid end
    for ((i = 0; i < RUNS; i++)); do
        start=$(date +%s%N)
        "$KOLVA" print --db "$DB" --employee $EMP --loan $LOAN --dest Disco \
            --file "$WORK/long.pdf" >/dev/null 2>&1
        mid=$(date +%s%N)
        "$KOLVA" schedule --db "$DB" --employee $EMP --loan $LOAN --format csv >/dev/null 2>&1
        end=$(date +%s%N)
        echo "$(((mid - start) / 1000)) $(((end - mid) / 1000))"
    done
}
pair_times >"$WORK/pairs"
med() { sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]}'; }
pdf=$(awk '{print $1 / 1000}' "$WORK/pairs" | med)
sched=$(awk '{print $2 / 1000}' "$WORK/pairs" | med)
ratio=$(awk '{print $1 / $2}' "$WORK/pairs" | med)
echo "print --dest Disco (database to PDF): $pdf ms"
echo "schedule (same loan):                 $sched ms"
echo "ratio (median of $RUNS pairs): $ratio"
uptime_load=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || true)
echo "load average: ${uptime_load:-?}"

loans=$(median_ms "$KOLVA" loans --db "$DB")
truth=$(median_ms /bin/true)
echo "loans: $loans ms; /bin/true: $truth ms"

if [ -x /usr/bin/time ]; then
    for l in "52345678 V-22-014" "$EMP $LOAN"; do
        set -- $l
        rss=$(/usr/bin/time -f %M "$KOLVA" print --db "$DB" --employee "$1" --loan "$2" \
            --dest Disco --file "$WORK/m.pdf" 2>&1 >/dev/null | tail -1)
        p=$(pdfinfo "$WORK/m.pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
        echo "peak memory, Disco, $2 ($p pages): $rss KB"
    done
fi
