#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh            (all tests, then the sanitizer runs: the engines' concurrency
#                                    tests under TSan; the engines' and the JUCE-side tests and the
#                                    fuzz targets under ASan+UBSan with clang)
#        BREVANT_SKIP_SANITIZERS=1 scripts/test.sh   (the plain build only)
#
# The plain build's tests run while the sanitizer builds compile: much of that suite waits on
# browsers, virtual displays and real-time audio rather than computing, and the compiler fills the
# time. Their output is shown once they are done. Every suite runs even when an earlier one failed;
# the script fails if any did, and ends with the time each stage took.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs="$(nproc)"
failed=()
stage_names=()
stage_seconds=()

# run_stage <name> <command...>: runs the command, records its time and whether it failed.
run_stage() {
    local name="$1" start status
    shift
    start=$(date +%s)
    "$@"
    status=$?
    stage_names+=("$name")
    stage_seconds+=($(($(date +%s) - start)))
    [ "$status" -eq 0 ] || failed+=("$name")
    return "$status"
}

print_stage_times() {
    local i
    echo "== time per stage =="
    for i in "${!stage_names[@]}"; do
        printf '%6d s  %s\n' "${stage_seconds[$i]}" "${stage_names[$i]}"
    done
}

# Adds up the counts from the summary line of each suite's log ("N% tests passed, F tests failed out
# of T").
count_tests() {
    local log line
    passed=0; failed_tests=0
    for log in "$@"; do
        line=$(grep -E 'tests failed out of [0-9]+' "$log" | tail -n 1)
        [ -n "$line" ] || continue
        local f t
        f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
        t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
        passed=$((passed + t - f)); failed_tests=$((failed_tests + f))
    done
}

logs=()
# run_tests <preset>: one suite, its output shown and kept for the count.
run_tests() {
    local log="build/$1/test-suite.log"
    logs+=("$log")
    ctest --preset "$1" -j "$jobs" 2>&1 | tee "$log"
}

finish() {
    print_stage_times
    count_tests "${logs[@]}"
    echo "tests: $passed passed, $failed_tests failed"
    if [ "${#failed[@]}" -gt 0 ]; then
        echo "FAILED: ${failed[*]}"
        exit 1
    fi
    exit 0
}

build() {
    cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

run_stage "setup" bash scripts/setup.sh || finish
run_stage "build default" build default || finish

if [ "${BREVANT_SKIP_SANITIZERS:-0}" = "1" ]; then
    run_stage "test default" run_tests default
    finish
fi

# The plain suite in the background; its time is measured from its own start to its end.
default_log="build/default/test-suite.log"
logs+=("$default_log")
default_start=$(date +%s)
ctest --preset default -j "$jobs" >"$default_log" 2>&1 &
default_pid=$!

run_stage "build tsan" build tsan
tsan_built=$?
run_stage "build asan-juce" build asan-juce
asan_built=$?

wait "$default_pid"
default_status=$?
stage_names+=("test default (beside the builds)")
stage_seconds+=($(($(date +%s) - default_start)))
echo "== default =="
cat "$default_log"
[ "$default_status" -eq 0 ] || failed+=("test default")

if [ "$tsan_built" -eq 0 ]; then
    echo "== tsan =="
    run_stage "test tsan" run_tests tsan
fi
if [ "$asan_built" -eq 0 ]; then
    echo "== asan-juce =="
    run_stage "test asan-juce" run_tests asan-juce
fi
finish
