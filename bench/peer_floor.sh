#!/bin/bash
# kolva against a floor of a Python + ReportLab program printing the same statements, on one core.
# Grows the demo company to about 80 loans, prints them with `kolva batch --jobs 1`, and has
# bench/peer_floor.py draw the very same pages with ReportLab (prepared from kolva's PDFs before
# the clock starts; see its header for what the floor leaves out). Then, pinned to one core and
# alternating which goes first, ROUNDS runs of each: the wall time of the whole `kolva batch`
# process against the drawing time alone of ReportLab, medians, in milliseconds a statement, and
# their ratio (a lower bound of kolva's lead over such a peer).
# Before timing it checks that the two sets of files hold the same text (pdftotext of every pair,
# word positions of one pair) and renders the first page of one pair with pdftoppm, counting the
# pixels that differ.
# Usage: bench/peer_floor.sh [KOLVA_BINARY]   (default build/release/src/cli/kolva)
#   ROUNDS=7   runs of each       CORE=N    the core to pin to (default: the idlest over a second)
#   LOANS=80   about this many    PAGES_DIR=DIR   keep the rendered pages (kolva.png, floor.png)
#   PYTHON=/usr/bin/python3 (an interpreter with Debian's python3-reportlab)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
KOLVA="$(realpath "${1:-$ROOT/build/release/src/cli/kolva}")"
ROUNDS="${ROUNDS:-7}"
LOANS="${LOANS:-80}"
PYTHON="${PYTHON:-/usr/bin/python3}"
FLOOR="$ROOT/bench/peer_floor.py"
AS_OF=2026-12-31T18:00

if [ ! -x "$KOLVA" ]; then
    echo "peer_floor: no kolva program at $KOLVA (build the release preset)" >&2
    exit 1
fi
if ! "$PYTHON" -c 'import reportlab' 2>/dev/null; then
    echo "peer_floor: $PYTHON cannot import reportlab; run scripts/install-deps.sh --test" >&2
    exit 1
fi
for var in ROUNDS LOANS; do
    if ! [[ ${!var} =~ ^[1-9][0-9]*$ ]]; then
        echo "peer_floor: $var must be a positive number, not ${!var}" >&2
        exit 2
    fi
done

# The idlest core over one second, from the per-core counters of /proc/stat.
idlest_core() {
    local before after
    before="$(grep '^cpu[0-9]' /proc/stat)"
    sleep 1
    after="$(grep '^cpu[0-9]' /proc/stat)"
    paste <(echo "$before") <(echo "$after") | awk '{
        n = (NF - 2) / 2; busy = 0; total = 0
        for (i = 2; i <= n + 1; i++) {
            d = $(i + n + 1) - $i; total += d
            if (i != 5 && i != 6) busy += d   # idle and iowait
        }
        printf "%s %.3f\n", substr($1, 4), total ? busy / total : 0 }' | sort -k2 -n | head -1
}
if [ -z "${CORE:-}" ]; then
    read -r CORE busy < <(idlest_core)
    echo "peer_floor: core $CORE," \
        "$(awk -v b="$busy" 'BEGIN { printf "%.0f", b * 100 }') % busy in the last second"
fi
[[ $CORE =~ ^[0-9]+$ ]] || { echo "peer_floor: CORE must be a core number, not $CORE" >&2; exit 2; }
PIN=(taskset -c "$CORE")

WORK="$(mktemp -d /tmp/kolva-peer.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
DB="$WORK/d.sqlite"
copies=$(( (LOANS + 6) / 7 - 1 ))
"$KOLVA" init --demo --db "$DB" >/dev/null
[ "$copies" -gt 0 ] && "$ROOT/scripts/grow-demo.sh" "$DB" "$copies" >/dev/null

kolva_batch() {
    rm -rf "$WORK/kolva"
    "${PIN[@]}" "$KOLVA" batch --db "$DB" --out "$WORK/kolva" --jobs 1 --as-of "$AS_OF" \
        >/dev/null 2>&1
}
floor_draw() { # prints "statements milliseconds" of the drawing alone
    rm -rf "$WORK/floor"
    "${PIN[@]}" "$PYTHON" "$FLOOR" draw "$WORK/plan.json" "$WORK/floor"
}

# The pages to draw, taken from kolva's own files, and a first run of each (not counted).
kolva_batch
N="$(find "$WORK/kolva" -name '*.pdf' | wc -l)"
"$PYTHON" "$FLOOR" prepare "$WORK/kolva" "$WORK/plan.json"
floor_draw >/dev/null

# The same text in every pair, the same words at the same places in one.
differ=0
for f in "$WORK"/kolva/*.pdf; do
    cmp -s <(pdftotext -layout "$f" -) <(pdftotext -layout "$WORK/floor/${f##*/}" -) ||
        differ=$(( differ + 1 ))
done
files=("$WORK"/kolva/*.pdf)
sample="${files[0]##*/}"
pdftotext -bbox "$WORK/kolva/$sample" "$WORK/a.html"
pdftotext -bbox "$WORK/floor/$sample" "$WORK/b.html"
placed="$("$PYTHON" - "$WORK/a.html" "$WORK/b.html" <<'EOF'
import re, sys
def words(path):
    return [(m.group(3), float(m.group(1)), float(m.group(2))) for m in re.finditer(
        r'<word xMin="([-0-9.]+)" yMin="[-0-9.]+" xMax="[-0-9.]+" yMax="([-0-9.]+)">([^<]*)</word>',
        open(path, encoding="utf-8").read())]
a, b = words(sys.argv[1]), words(sys.argv[2])
same = len(a) == len(b) and all(u[0] == v[0] for u, v in zip(a, b))
shift = max((max(abs(u[1] - v[1]), abs(u[2] - v[2])) for u, v in zip(a, b)), default=0.0)
print("%d words, %s, left ends and baselines within %.3f pt"
      % (len(a), "the same words" if same else "DIFFERENT words", shift))
EOF
)"
pages="${PAGES_DIR:-$WORK}"
mkdir -p "$pages"
pdftoppm -r 100 -png -f 1 -singlefile "$WORK/kolva/$sample" "$pages/kolva"
pdftoppm -r 100 -png -f 1 -singlefile "$WORK/floor/$sample" "$pages/floor"
pixels="$(compare -metric AE "$pages/kolva.png" "$pages/floor.png" null: 2>&1 || true)"
echo "peer_floor: $N statements; pdftotext differs in $differ of $N pairs;" \
    "$sample: $placed; page 1 at 100 dpi: $pixels pixels differ"
[ "$differ" -eq 0 ] || echo "peer_floor: WARNING: the floor's text is not kolva's" >&2

# The rounds, alternating which goes first.
: >"$WORK/k" && : >"$WORK/f" && : >"$WORK/w"
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$ROUNDS"); do
    for which in kolva floor; do
        if [ $(( round % 2 )) -eq 0 ]; then
            which=$([ "$which" = kolva ] && echo floor || echo kolva)
        fi
        start="$(date +%s%N)"
        if [ "$which" = kolva ]; then
            kolva_batch
            end="$(date +%s%N)"
            echo "$(( (end - start) / 1000 ))" >>"$WORK/k"
        else
            read -r n ms < <(floor_draw)
            end="$(date +%s%N)"
            if [ "$n" -ne "$N" ]; then
                echo "peer_floor: the floor drew $n of $N statements" >&2
                exit 1
            fi
            echo "$ms" >>"$WORK/f"
            echo "$(( (end - start) / 1000 ))" >>"$WORK/w"
        fi
    done
done
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

median() {
    sort -g "$1" | awk '{ v[NR] = $1 }
        END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# "SCALE MEDIAN FASTEST SLOWEST" of a file of times (SCALE: its unit in milliseconds, inverted).
row() {
    printf '%s %s %s\n' "$2" "$(median "$1")" "$(sort -g "$1" | sed -n '1p;$p' | tr '\n' ' ')"
}
{
    echo "$N $ROUNDS $CORE $(nproc) $load_before $load_after"
    row "$WORK/k" 1000
    row "$WORK/f" 1
    row "$WORK/w" 1000
} | awk 'NR == 1 {
        printf "%d statements, %d rounds on core %s of %d", $1, $2, $3, $4
        printf " (load average %s %s %s before, %s %s %s after)\n", $5, $6, $7, $8, $9, $10
        n = $1
        printf "%-44s %9s %9s %9s\n", "ms a statement", "median", "fastest", "slowest"
        split("kolva batch --jobs 1 (whole process)|ReportLab floor (drawing and saving only)|" \
              "ReportLab floor (whole process, for scale)", label, "|")
        next
    }
    {
        m[NR - 1] = $2 / $1 / n
        printf "%-44s %9.3f %9.3f %9.3f\n", label[NR - 1], m[NR - 1], $3 / $1 / n, $4 / $1 / n
    }
    END { printf "ratio of the medians, floor / kolva: %.2fx (at least this against the peer)\n",
          m[2] / m[1] }'
