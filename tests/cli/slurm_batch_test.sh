#!/bin/bash
# A month-end run on a real (private, single-node) Slurm cluster against the private PostgreSQL:
# the documented array script prints a grown demo company in four tasks; every loan must be printed
# exactly once and byte for byte as one machine prints it with the same --as-of. Then one task is
# killed mid-run and resubmitted: it keeps what it had finished and prints only the rest.
# Usage: slurm_batch_test.sh KOLVA_BINARY   (exit 77: skipped, with the reason)
set -uo pipefail
KOLVA="$(realpath "$1")"
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
SCRIPT="$ROOT/docs/batch/kolva-monthly.sbatch"
AS_OF=2026-12-31T18:00

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

[ -n "${KOLVA_TEST_PG_URL:-}" ] || skip "no private PostgreSQL (KOLVA_TEST_PG_URL; run under scripts/with-services.sh)"
command -v psql >/dev/null || skip "psql missing"
# shellcheck source=scripts/slurm-cluster.sh
. "$ROOT/scripts/slurm-cluster.sh"
kolva_slurm_start || skip "no private Slurm cluster (see the line above)"

WORK="$(mktemp -d /tmp/kolva-slurm-test.XXXXXX)"
chmod 755 "$WORK"
DBNAME="kolva_slurm_$$"
cleanup() {
    "$KOLVA_SLURM_STOP" >/dev/null 2>&1
    psql -q "$KOLVA_TEST_PG_URL" -c "DROP DATABASE IF EXISTS $DBNAME" >/dev/null 2>&1
    rm -rf "$WORK"
}
trap cleanup EXIT

psql -q "$KOLVA_TEST_PG_URL" -c "CREATE DATABASE $DBNAME" >/dev/null || fail "cannot create $DBNAME"
DB="${KOLVA_TEST_PG_URL%/*}/$DBNAME"
"$KOLVA" init --demo --db "$DB" >/dev/null || fail "kolva init --demo"
"$ROOT/scripts/grow-demo.sh" "$DB" 41 >/dev/null || fail "growing the demo"  # 294 loans
LOANS="$(psql -tA "$DB" -c 'SELECT count(*) FROM msp')"
[ "$LOANS" -ge 200 ] || fail "only $LOANS loans"

# One machine, every loan.
"$KOLVA" batch --db "$DB" --out "$WORK/one" --as-of "$AS_OF" --jobs 4 >"$WORK/one.log" 2>&1 ||
    { cat "$WORK/one.log"; fail "one-machine batch"; }

# The documented array script, four tasks.
export KOLVA="$KOLVA" KOLVA_DB="$DB" KOLVA_OUT="$WORK/array" KOLVA_AS_OF="$AS_OF"
mkdir -p "$WORK/array" "$WORK/logs"
cd "$WORK/logs" || fail "cd"
timeout 300 sbatch --wait --cpus-per-task=2 --output="$WORK/logs/%a.log" "$SCRIPT" >"$WORK/sbatch.out" 2>&1 ||
    { cat "$WORK/sbatch.out" "$WORK"/logs/*.log; fail "the array job failed"; }
cat "$WORK"/logs/*.log

check_set() { # folder: every loan once, every file as one machine printed it
    local dir="$1" n
    n="$(cat "$dir"/kolva-manifest-*-of-4.jsonl | wc -l)"
    [ "$n" = "$LOANS" ] || fail "$dir: $n manifest lines for $LOANS loans"
    n="$(cat "$dir"/kolva-manifest-*-of-4.jsonl | sed 's/.*"file":"\([^"]*\)".*/\1/' | sort -u | wc -l)"
    [ "$n" = "$LOANS" ] || fail "$dir: $n distinct files in the manifests for $LOANS loans"
    grep -h '"outcome"' "$dir"/kolva-manifest-*-of-4.jsonl | grep -qv '"outcome":"written"' &&
        fail "$dir: a loan was not written"
    n="$(find "$dir" -name '*.pdf' | wc -l)"
    [ "$n" = "$LOANS" ] || fail "$dir: $n PDF files for $LOANS loans"
    local f
    for f in "$WORK"/one/*.pdf; do
        cmp -s "$f" "$dir/$(basename "$f")" || fail "$dir/$(basename "$f") differs from the one-machine run"
    done
}
check_set "$WORK/array"
echo "array run: $LOANS loans printed once each, byte-identical to one machine"

# Kill task 2 mid-run, then resubmit it.
export KOLVA_OUT="$WORK/killed"
mkdir -p "$WORK/killed"
JOB="$(sbatch --parsable --cpus-per-task=1 --output="$WORK/logs/killed-%a.log" "$SCRIPT")" ||
    fail "sbatch"
M2="$WORK/killed/kolva-manifest-2-of-4.jsonl"
for _ in $(seq 1 600); do
    [ -f "$M2" ] && [ "$(wc -l <"$M2")" -ge 5 ] && break
    sleep 0.02
done
pkill -KILL -f -- "--out $WORK/killed .*--resume" 2>/dev/null ||
    fail "no task was running to be killed: the kill-and-resume case did not happen"
sleep 0.2
# Only task 2 is killed: the others may already be done; wait for the array to drain.
for _ in $(seq 1 300); do
    squeue -h -j "$JOB" 2>/dev/null | grep -q . || break
    sleep 0.2
done
before="$(wc -l <"$M2")"
SHARE2="$(wc -l <"$WORK/array/kolva-manifest-2-of-4.jsonl")"
[ "$before" -lt "$SHARE2" ] ||
    fail "task 2 had finished all its $SHARE2 loans before the kill: the kill-and-resume case did not happen"
# What the killed task had finished: file, inode and modification time.
: >"$WORK/finished.txt"
sed 's/.*"file":"\([^"]*\)".*/\1/' "$M2" | while read -r f; do
    stat -c '%n %i %Y.%y' "$WORK/killed/$f" >>"$WORK/finished.txt"
done
[ -s "$WORK/finished.txt" ] || fail "the killed task left no finished statement"
timeout 300 sbatch --wait --array=2 --cpus-per-task=1 --output="$WORK/logs/resumed-%a.log" "$SCRIPT" >/dev/null 2>&1 ||
    { cat "$WORK"/logs/resumed-*.log; fail "the resubmitted task failed"; }
cat "$WORK"/logs/resumed-*.log
grep -q "resuming: $before of" "$WORK"/logs/resumed-*.log || fail "the resumed task did not keep the $before finished statements"
while read -r name rest; do
    now="$(stat -c '%n %i %Y.%y' "$name")"
    [ "$now" = "$name $rest" ] || fail "$name was printed again"
done <"$WORK/finished.txt"
# The other tasks may have been cut too if the kill came late; resubmit any whose manifest is short.
for k in 1 3 4; do
    timeout 300 sbatch --wait --array=$k --cpus-per-task=1 --output="$WORK/logs/fill-%a.log" "$SCRIPT" >/dev/null 2>&1
done
check_set "$WORK/killed"
echo "killed task resumed: $before statements kept, the rest printed, nothing printed twice"
echo "1 passed, 0 failed"
