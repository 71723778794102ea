#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh            (all tests, then the sanitizer runs: the engines' concurrency
#                                    tests under TSan; the engines' and the JUCE-side tests and the
#                                    fuzz targets under ASan+UBSan with clang)
#        BREVANT_SKIP_SANITIZERS=1 scripts/test.sh   (the plain build only)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh

jobs="$(nproc)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

if [ "${BREVANT_SKIP_SANITIZERS:-0}" != "1" ]; then
    for preset in tsan asan-juce; do
        echo "== $preset =="
        cmake --preset "$preset" >/dev/null
        cmake --build --preset "$preset" -j "$jobs"
        ctest --preset "$preset" -j "$jobs"
    done
fi
