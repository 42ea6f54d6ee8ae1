#!/bin/bash
# Builds kolva and runs every test against real services (see scripts/with-services.sh), then the
# risky configurations:
#   ci    the whole suite, release build, warnings as errors
#   asan  the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer, leaks on
#   tsan  `kolva batch --jobs 8` over a few hundred loans on SQLite and PostgreSQL under
#         ThreadSanitizer (scripts/tsan-batch.sh), a C host of the library whose four threads
#         print four loans at once (tests/api/threads_check.py), and `kolva serve` answering
#         parallel statements on 8 workers (scripts/tsan-server.sh)
#   fuzz  each libFuzzer target (Clang) for KOLVA_FUZZ_SECONDS (30) from the seeds in fuzz/corpus
#   packages  the Debian packages built from a clean copy of HEAD (their build runs the tests that
#         need no server), lintian, installed with apt, the installed programs' smoke test, purged
#         (scripts/package-check.sh; needs root)
# KOLVA_TEST_STEPS picks steps (default "ci asan tsan fuzz packages"); arguments go to both ctest runs
# (e.g. -R Pattern). Every step runs even when an earlier one fails; the script ends with a line
# per step and ctest's closing lines of the ci suite, and exits non-zero if any step failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
steps=" ${KOLVA_TEST_STEPS:-ci asan tsan fuzz packages} "
for s in $steps; do
    case $s in ci | asan | tsan | fuzz | packages) ;; *) echo "test.sh: unknown step $s" >&2; exit 2 ;; esac
done
jobs=$(nproc)
fuzz_seconds=${KOLVA_FUZZ_SECONDS:-30}
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

./scripts/install-deps.sh --test

results=()
status=0
# record STEP RC SECONDS
record() {
    if [ "$2" -eq 0 ]; then
        results+=("test.sh: $1 passed ($3 s)")
    else
        results+=("test.sh: $1 FAILED ($3 s)")
        status=1
    fi
}
want() { [[ $steps == *" $1 "* ]]; }

# build PRESET [BUILD ARGS...]: configures and builds the preset; non-zero when either fails, so
# that the step is recorded as failed and the steps after it still run.
build() {
    local preset=$1
    shift
    echo "test.sh: == $preset: build"
    cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" "$@"
}

# suite PRESET ARGS...: builds the preset and runs ctest on it with fresh services.
suite() {
    local preset=$1 start=$SECONDS rc=0
    shift
    if ! build "$preset"; then
        record "$preset build" 1 $((SECONDS - start))
        return 0
    fi
    echo "test.sh: == $preset: tests"
    ./scripts/with-services.sh ctest --preset "$preset" -j"$jobs" "$@" 2>&1 |
        tee "$logs/$preset.log" || rc=$?
    record "$preset suite" "$rc" $((SECONDS - start))
}

if want ci; then suite ci "$@"; fi
if want asan; then suite asan "$@"; fi

if want tsan && ! build tsan --target kolva kolva-server api_threads_host; then
    record "tsan build" 1 0
elif want tsan; then
    start=$SECONDS rc=0
    echo "test.sh: == tsan: kolva batch --jobs 8"
    ./scripts/with-services.sh ./scripts/tsan-batch.sh "$root/build/tsan/src/cli/kolva" || rc=$?
    record "tsan batch" "$rc" $((SECONDS - start))
    start=$SECONDS rc=0
    echo "test.sh: == tsan: four threads of a C host of the library"
    python3 tests/api/threads_check.py --host "$root/build/tsan/tests/api/api_threads_host" \
        --kolva "$root/build/tsan/src/cli/kolva" --work "$logs/threads" --rounds 25 || rc=$?
    record "tsan library threads" "$rc" $((SECONDS - start))
    start=$SECONDS rc=0
    echo "test.sh: == tsan: kolva serve, parallel statements on 8 workers"
    ./scripts/with-services.sh ./scripts/tsan-server.sh "$root/build/tsan/src/cli/kolva" || rc=$?
    record "tsan serve" "$rc" $((SECONDS - start))
fi

if want fuzz && ! build fuzz; then
    record "fuzz build" 1 0
elif want fuzz; then
    start=$SECONDS rc=0
    # New inputs go to a working corpus outside the repository; fuzz/corpus is only read.
    artifacts="$root/build/fuzz/artifacts"
    mkdir -p "$artifacts"
    for target in picture row_fill request_target credentials; do
        work="$logs/corpus-$target"
        mkdir -p "$work"
        dict=()
        [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
        echo "test.sh: == fuzz: ${target}_fuzz for $fuzz_seconds s"
        if build/fuzz/fuzz/"${target}_fuzz" -max_total_time="$fuzz_seconds" -timeout=25 \
                -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
                "${dict[@]}" "$work" "fuzz/corpus/$target" >"$logs/fuzz-$target.log" 2>&1; then
            grep -E '^(Done|stat::number_of_executed_units)' "$logs/fuzz-$target.log" || true
        else
            rc=1
            echo "test.sh: ${target}_fuzz FAILED; the input is kept in $artifacts:" >&2
            grep -v -E '^#[0-9]+' "$logs/fuzz-$target.log" | tail -n 60 >&2
        fi
    done
    record "fuzz" "$rc" $((SECONDS - start))
fi

if want packages; then
    start=$SECONDS rc=0
    echo "test.sh: == packages"
    KOLVA_JOBS=$jobs ./scripts/with-services.sh ./scripts/package-check.sh "$root/build/packages" ||
        rc=$?
    record "packages" "$rc" $((SECONDS - start))
fi

echo
printf '%s\n' "${results[@]}"
# ctest's closing lines of the ci suite (or of the asan suite when ci was not run).
for preset in ci asan; do
    if [ -f "$logs/$preset.log" ]; then
        echo
        sed -n '/^[0-9]*% tests passed/,$p' "$logs/$preset.log"
        break
    fi
done
exit "$status"
