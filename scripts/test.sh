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
# -noreset: between two parallel tests the server may briefly have no client, and a resetting
# server refuses the next test's connection.
# A failed case runs once more: the window tests drive a bare X server whose focus and timing a
# loaded machine can upset. A real fault fails both times; the log shows every first failure.
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
    ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2

# The VST 3 validator (extensive mode) and pluginval (strictness 10, fixed seed, its editor tests
# under Xvfb) on the bundle just built, when the prebuilt tools are at hand. The bundle carries
# AddressSanitizer, whose runtime must be loaded first in these uninstrumented programs; the
# sanitizer then also checks the plug-in while the validators drive it.
tools_dir="${KAVREL_VALIDATORS:-../shared/tools}/bin"
bundle="$build_dir/KavrelMod_artefacts/RelWithDebInfo/VST3/KAVREL MOD Free.vst3"

if [ -x "$tools_dir/vst3-validator" ] && [ -x "$tools_dir/pluginval" ]; then
    validator_home="$(mktemp -d)"
    trap 'rm -rf "$validator_home"' EXIT
    asan_runtime="$(gcc -print-file-name=libasan.so)"

    echo "test.sh: vst3-validator -e on $bundle"
    HOME="$validator_home" LD_PRELOAD="$asan_runtime" "$tools_dir/vst3-validator" -e "$bundle" > "$validator_home/vst3-validator.log" 2>&1 \
        || { cat "$validator_home/vst3-validator.log"; echo "test.sh: vst3-validator failed"; exit 1; }
    grep -E "^Result: [0-9]+ tests passed, 0 tests failed" "$validator_home/vst3-validator.log" \
        || { cat "$validator_home/vst3-validator.log"; echo "test.sh: vst3-validator reported failures"; exit 1; }

    echo "test.sh: pluginval --strictness-level 10 on $bundle"
    xvfb-run -a -s "-screen 0 1600x1000x24" \
        env -u VERBOSE -u REPEAT -u OUTPUT_DIR -u VST3VALIDATOR HOME="$validator_home" LD_PRELOAD="$asan_runtime" \
        "$tools_dir/pluginval" --strictness-level 10 --random-seed 20261222 --validate-in-process --validate "$bundle" \
        > "$validator_home/pluginval.log" 2>&1 \
        || { cat "$validator_home/pluginval.log"; echo "test.sh: pluginval failed"; exit 1; }
    tail -n 1 "$validator_home/pluginval.log"
else
    echo "test.sh: validators skipped: no vst3-validator and pluginval in $tools_dir"
fi
