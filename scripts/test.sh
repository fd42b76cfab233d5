#!/usr/bin/env bash
# Installs what is missing, builds everything (plug-in, tests, tools) with AddressSanitizer and
# UBSan, and runs every test. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build_dir="${KAVREL_TEST_BUILD_DIR:-build-test}"
jobs="${KAVREL_JOBS:-$(nproc)}"

# The benchmark is built too (not run) so it cannot rot unnoticed.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_SANITIZE=ON -DKAVREL_TESTS=ON -DKAVREL_BENCH=ON
cmake --build "$build_dir" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
# The editor tests and the editor-opening host tests need a display: one Xvfb for the whole run.
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600
