#!/usr/bin/env bash
# Builds the plug-in and its test suites with ThreadSanitizer and runs, under Xvfb:
#   1. the state stress test, both modes, KAVREL_STRESS_SECONDS (default 30) each: the audio thread
#      processing, a host thread saving (then restoring and saving) and the message thread running
#      preset loads, A/B, copies, undo/redo and knob drags with the editor open;
#   2. the unit suites (processor, A/B, presets, engine) and the host suites (the bundle built here,
#      loaded through JUCE's hosting);
#   3. kavrel-render's batch suite (files rendered at once on worker threads, written behind).
# Fails when a test fails, or when a ThreadSanitizer report is ours: a frame of the plug-in or the
# tools (Source/, tools/) in one of its access or lock stacks, or an access made by a test itself
# (tests/). Reports whose stacks lie wholly in the framework or the system (a test calling into
# it aside) are listed and counted, not failed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build_dir="${KAVREL_TSAN_BUILD_DIR:-build-tsan}"
jobs="${KAVREL_JOBS:-$(nproc)}"
export KAVREL_STRESS_SECONDS="${KAVREL_STRESS_SECONDS:-30}"

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_TSAN=ON -DKAVREL_TESTS=ON
cmake --build "$build_dir" -j "$jobs" --target KavrelTests KavrelEditorTests KavrelHostTests KavrelToolTests

reports="$(mktemp -d)"
trap 'rm -rf "$reports"' EXIT

# Each process writes its reports to a file of its own; the exit codes stay the tests' own.
export TSAN_OPTIONS="log_path=$reports/tsan exitcode=0 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"

# The CTest names of one test binary's suites, as a regular expression.
suites_of() {
    "$build_dir/tests/$1" --gtest_list_tests | grep -v '^ ' | sed 's/\.$//' | paste -sd '|'
}

# A failed case that drives windows through the display (display-timing) runs once more.
run_ctest() {
    xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
        scripts/run-ctest.sh "$build_dir" display-timing --output-on-failure -j "$1" --timeout 1200 -R "$2"
}

status=0

echo "test-tsan.sh: state stress, ${KAVREL_STRESS_SECONDS} s per mode"
run_ctest 1 '^StateStress\.' || status=1

echo "test-tsan.sh: unit and host suites"
run_ctest "$jobs" "^($(suites_of KavrelTests)|$(suites_of KavrelHostTests))\\." || status=1

echo "test-tsan.sh: kavrel-render batches"
run_ctest "$jobs" '^RenderBatch\.' || status=1

# One report runs from "WARNING: ThreadSanitizer" to "SUMMARY: ThreadSanitizer". It is ours when an
# access or lock stack (not the sections that say where something was created or lives) holds a
# frame of the plug-in or the tools, or starts in a test: a test that only called into the
# framework, where the fault lies, does not make a framework report ours. A frame in a bundle built
# here that could not be symbolised (a module already unloaded) counts as ours.
ours=0
theirs=0

for log in "$reports"/tsan.*; do
    [ -e "$log" ] || continue

    while IFS=$'\t' read -r kind summary; do
        if [ "$kind" = ours ]; then
            ours=$((ours + 1))
        else
            theirs=$((theirs + 1))
        fi
        echo "test-tsan.sh: $kind: $summary"
    done < <(awk '
        /^WARNING: ThreadSanitizer/ { inReport = 1; mine = 0; skip = 0; next }
        inReport && /^  (Mutex .* created at|Thread T.* created by|Location is)/ { skip = 1; next }
        inReport && /^  [A-Za-z]/ { skip = 0 }
        inReport && ! skip && /^ +#[0-9]+ / && / (\.\.?\/)+(Source|tools)\// { mine = 1 }
        inReport && ! skip && /^ +#0 / && / (\.\.?\/)+tests\// { mine = 1 }
        inReport && ! skip && /^ +#[0-9]+ / && /KavrelMod_artefacts\/.*\+0x[0-9a-f]+\)$/ { mine = 1 }
        inReport && /^SUMMARY: ThreadSanitizer/ {
            sub (/^SUMMARY: ThreadSanitizer: /, "")
            printf "%s\t%s\n", (mine ? "ours" : "framework"), $0
            inReport = 0
        }' "$log")

    if grep -q "ThreadSanitizer" "$log"; then
        cp "$log" "$build_dir/" # kept for reading after the run
    fi
done

echo "test-tsan.sh: ThreadSanitizer reports with a frame of ours: $ours; in the framework or system only: $theirs"

if [ "$ours" -gt 0 ]; then
    echo "test-tsan.sh: the reports are in $build_dir/tsan.*"
    status=1
fi

exit "$status"
