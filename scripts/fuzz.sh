#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang, ASan + UBSan) and runs them: first every committed
# input (fuzz/corpus/NAME seeds and fuzz/regressions/NAME, inputs that once crashed or hung), then
# fuzzing for the given time, all targets at once. Prints one line per target (executions,
# coverage, corpus, findings) and exits non-zero when any replay or campaign found something.
#
#   scripts/fuzz.sh                       every target for 60 s
#   scripts/fuzz.sh --time 1800 state     one target for 30 minutes
#   scripts/fuzz.sh --replay-only         only the committed inputs
#
# Options: --time SECONDS (each target, wall time; default 60), --replay-only, --jobs N (build).
# Environment: KAVREL_FUZZ_BUILD_DIR (default build-fuzz). Each target's corpus grows in
# <build dir>/corpus/NAME and is kept between runs; findings (crash-*, timeout-*, oom-*) and the
# full log land in <build dir>/findings/NAME. A finding, once fixed, goes into fuzz/regressions/NAME.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

seconds=60
replay_only=0
jobs="${KAVREL_JOBS:-$(nproc)}"
targets=()

while [ $# -gt 0 ]; do
    case "$1" in
        --time) seconds="$2"; shift 2 ;;
        --replay-only) replay_only=1; shift ;;
        --jobs) jobs="$2"; shift 2 ;;
        -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
        -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done

build_dir="${KAVREL_FUZZ_BUILD_DIR:-build-fuzz}"
mkdir -p "$build_dir"
build_dir="$(cd "$build_dir" && pwd)"
log() { echo "fuzz.sh: $*"; }

# clang with libFuzzer and the sanitizer runtimes, besides the project's own packages.
scripts/install-deps.sh @project @fuzz

CC=clang CXX=clang++ cmake -S fuzz -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build_dir" -j "$jobs"

if [ ${#targets[@]} -eq 0 ]; then
    for binary in "$build_dir"/fuzz-*; do
        [ -x "$binary" ] && targets+=("${binary##*/fuzz-}")
    done
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
# Per input: 2 s before it counts as a hang, 2 GiB before it counts as running out of memory.
limits=(-timeout=2 -rss_limit_mb=2048 -print_final_stats=1)

# Runs one target (replay, then the campaign) and writes its summary line to $findings/summary.
run_target() {
    local name="$1"
    local binary="$build_dir/fuzz-$name"
    local seeds="$root/fuzz/corpus/$name" regressions="$root/fuzz/regressions/$name"
    local corpus="$build_dir/corpus/$name" findings="$build_dir/findings/$name"
    local dict=()
    [ -f "$root/fuzz/$name.dict" ] && dict=(-dict="$root/fuzz/$name.dict")
    rm -rf "$findings"
    mkdir -p "$corpus" "$findings"
    local inputs=()
    for folder in "$seeds" "$regressions"; do
        [ -d "$folder" ] && inputs+=("$folder")
    done

    # Every committed input once, each as a whole (no length limit).
    local replayed=0 status="ok"
    if ! (cd "$findings" && "$binary" "${limits[@]}" -runs=0 -artifact_prefix="$findings/" "${inputs[@]}") > "$findings/replay.log" 2>&1; then
        status="REPLAY FAILED"
    fi
    replayed="$(find "${inputs[@]}" -type f | wc -l)"

    local execs="-" cov="-" features="-" size="-"
    if [ "$replay_only" = "0" ] && [ "$status" = "ok" ]; then
        # -max_total_time counts from the start; the extra minute only catches a hang of the
        # fuzzer itself.
        (cd "$findings" && timeout $((seconds + 60)) "$binary" "${limits[@]}" "${dict[@]}" -max_total_time="$seconds" \
            -artifact_prefix="$findings/" "$corpus" "${inputs[@]}") > "$findings/fuzz.log" 2>&1 || status="FINDING"
        execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$findings/fuzz.log")"
        cov="$(grep -E '^#[0-9]+' "$findings/fuzz.log" | tail -n 1 | sed -n 's/.*cov: \([0-9]*\).*/\1/p')"
        features="$(grep -E '^#[0-9]+' "$findings/fuzz.log" | tail -n 1 | sed -n 's/.* ft: \([0-9]*\).*/\1/p')"
        size="$(find "$corpus" -type f | wc -l)"
    fi

    local found
    found="$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)"
    [ "$found" -gt 0 ] && [ "$status" = "ok" ] && status="FINDING"
    printf '%-10s replayed %-5s executions %-10s coverage %-6s features %-7s corpus %-6s findings %-3s %s\n' \
        "$name" "${replayed:-0}" "${execs:--}" "${cov:--}" "${features:--}" "$size" "$found" "$status" > "$findings/summary"
}

log "${#targets[@]} targets: ${targets[*]}; $([ "$replay_only" = 1 ] && echo "replay only" || echo "${seconds} s each, at once")"
pids=()
for name in "${targets[@]}"; do
    [ -x "$build_dir/fuzz-$name" ] || { log "no target fuzz-$name in $build_dir"; exit 2; }
    run_target "$name" &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid"
done

failed=0
for name in "${targets[@]}"; do
    summary="$build_dir/findings/$name/summary"
    cat "$summary"
    if ! grep -q ' ok$' "$summary"; then
        failed=1
        for f in "$build_dir/findings/$name"/{replay,fuzz}.log; do
            [ -f "$f" ] && { log "end of $f:"; grep -v -E '^#[0-9]+' "$f" | tail -n 30; }
        done
    fi
done
exit "$failed"
