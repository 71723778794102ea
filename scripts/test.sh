#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh            (all tests, then the sanitizer runs: the concurrency tests under
#                                    TSan, the plug-ins' processors and bundles among them; the
#                                    engines' and the JUCE-side tests and the fuzz targets under
#                                    ASan+UBSan with clang)
#        BREVANT_SKIP_SANITIZERS=1 scripts/test.sh   (the plain build only)
#
# The plain build's tests run while the sanitizer builds compile, and each sanitizer suite as soon as
# its build is done: much of the plain suite waits on browsers, virtual displays and real-time audio
# rather than computing, and the compiler and the other suites fill the time. Their output is shown
# once they are done. Every suite runs even when an earlier one failed;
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

# The failed tests of every suite, named again at the end where a short tail of the output shows them.
print_failed_tests() {
    local log
    for log in "$@"; do
        [ -f "$log" ] || continue
        sed -n '/^The following tests FAILED:/,/^[^[:space:]]/p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' \
            | sed -E "s|^[[:space:]]+|  $(basename "$(dirname "$log")"): |"
    done
}

finish() {
    print_stage_times
    count_tests "${logs[@]}"
    echo "tests: $passed passed, $failed_tests failed"
    print_failed_tests "${logs[@]}"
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

# Every suite runs in the background from the moment its build is done, beside the builds and the
# other suites still running: the plain suite beside the sanitizer builds, each sanitizer suite beside
# the plain suite's tail. Its time is measured from its own start to its end; its output is shown
# once it is over.
suite_pids=()
suite_names=()
suite_starts=()
start_suite() {
    local log="build/$1/test-suite.log"
    logs+=("$log")
    rm -f "build/$1/test-suite.end"
    { ctest --preset "$1" -j "$jobs" >"$log" 2>&1; local status=$?; date +%s >"build/$1/test-suite.end"
      exit "$status"; } &
    suite_pids+=($!)
    suite_names+=("$1")
    suite_starts+=($(date +%s))
}

start_suite default
run_stage "build tsan" build tsan && start_suite tsan
run_stage "build asan-juce" build asan-juce && start_suite asan-juce

for i in "${!suite_pids[@]}"; do
    wait "${suite_pids[$i]}"
    status=$?
    stage_names+=("test ${suite_names[$i]} (in the background)")
    stage_seconds+=($(($(cat "build/${suite_names[$i]}/test-suite.end") - suite_starts[i])))
    echo "== ${suite_names[$i]} =="
    cat "build/${suite_names[$i]}/test-suite.log"
    [ "$status" -eq 0 ] || failed+=("test ${suite_names[$i]}")
done
finish
