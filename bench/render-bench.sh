#!/usr/bin/env bash
# kavrel-render beside sox, in one run:
#  1. one 3-minute 24-bit stereo file at Mix 0 (the plug-in passes the audio through) against
#     sox's plain conversion of the same file to 32-bit float, and the default chorus beside them;
#     the two again on a file of 0.1 s, whose time is almost all the fixed cost of a run;
#  2. a batch of 16 files of 30 s with -j 1 against -j N on all the cores given, and on two cores,
#     with every output compared byte for byte with the -j 1 run's.
# Every figure is the median (and the minimum) of interleaved repetitions, wall-clock and CPU time
# (user + system) alike, and a ratio is the ratio of the two medians; the two programs take turns
# going first. Every output goes to a fresh path. Needs about 1 GB of scratch space (TMPDIR).
#
#   bench/render-bench.sh [--cores LIST] [BUILD_DIR]   (default build-bench; needs sox: bench/setup.sh)
#
# --cores LIST (or KAVREL_BENCH_CORES=LIST) pins both programs to the same cores (taskset -c LIST)
# for part 1 and is the "all cores" of part 2; without it part 1 runs unpinned and part 2 on every
# core this shell may use. The cores used are printed with each table.
#   KAVREL_BENCH_TWO_CORES=2,3  the two cores of part 2 (default 2,3: cores 0 and 1 are kept for
#                               CI timing here; 0,1 on a machine of fewer than four)
#   KAVREL_BENCH_REPEATS=15     repetitions of part 1 (default 9); part 2 runs 3 times
set -euo pipefail
cd "$(dirname "$0")/.."

cores="${KAVREL_BENCH_CORES:-}"

while [ $# -gt 0 ]; do
    case "$1" in
        --cores) cores="${2:?--cores needs a list such as 2-14}"; shift 2 ;;
        --cores=*) cores="${1#--cores=}"; shift ;;
        -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "render-bench: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done

build_dir="${1:-build-bench}"
render="$build_dir/tools/render/kavrel-render"
bundle="$build_dir/KavrelMod_artefacts/Release/VST3/KAVREL MOD Free.vst3"
two_cores="${KAVREL_BENCH_TWO_CORES:-$([ "$(nproc)" -ge 4 ] && echo 2,3 || echo 0,1)}"
repeats="${KAVREL_BENCH_REPEATS:-9}"

command -v sox >/dev/null || { echo "sox is missing: run bench/setup.sh" >&2; exit 2; }
[ -x "$render" ] || { echo "no $render: build with -DCMAKE_BUILD_TYPE=Release first" >&2; exit 2; }
[ -d "$bundle" ] || { echo "no bundle at $bundle" >&2; exit 2; }

if [ -n "$cores" ]; then
    taskset -c "$cores" true 2>/dev/null || { echo "render-bench: cannot run on cores $cores" >&2; exit 2; }
    pin=(taskset -c "$cores")
    where="both pinned to cores $cores ($(taskset -c "$cores" nproc) cores)"
else
    pin=()
    where="not pinned ($(nproc) cores: $(taskset -cp $$ | sed 's/.*: //'))"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kavrel-render-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Seconds the command takes, to the millisecond: "wall cpu" (cpu = user + system of the command
# and its children); its output is dropped.
seconds() {
    local TIMEFORMAT='%3R %3U %3S' times
    if ! times=$( { time "$@" >/dev/null 2>"$work/stderr"; } 2>&1); then
        echo "render-bench: failed: $*" >&2
        tail -n 5 "$work/stderr" >&2
        return 1
    fi
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<< "$times"
}

# Samples of one measurement, "wall cpu" a line, in $work/samples/NAME.
record() { # NAME COMMAND...
    local name="$1"
    shift
    seconds "$@" >> "$work/samples/$name"
}

# "median min" of column COLUMN (1 wall, 2 cpu) of NAME's samples.
stats() { # NAME COLUMN
    sort -g -k "$2,$2" "$work/samples/$1" \
        | awk -v c="$2" '{ v[NR] = $c } END { printf "%.3f %.3f\n", v[int((NR + 1) / 2)], v[1] }'
}
median() { stats "$1" "$2" | cut -d' ' -f1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# One table row: the label, wall and cpu as "median (min)".
row() { # LABEL NAME
    local wall cpu
    read -r -a wall <<< "$(stats "$2" 1)"
    read -r -a cpu <<< "$(stats "$2" 2)"
    printf '  %-46s %6s (%5s) %6s (%5s)' "$1" "${wall[0]}" "${wall[1]}" "${cpu[0]}" "${cpu[1]}"
}
# A row with its ratios of medians to PEER's.
row_beside() { # LABEL NAME PEER
    row "$1" "$2"
    printf '   %5sx %5sx\n' "$(ratio "$(median "$2" 1)" "$(median "$3" 1)")" \
        "$(ratio "$(median "$2" 2)" "$(median "$3" 2)")"
}

echo "Making the test files in $work ..."
mkdir -p "$work/samples" "$work/batch"
sox -n -r 48000 -b 24 -c 2 "$work/song.wav" synth 180 pinknoise vol 0.5
sox -n -r 48000 -b 24 -c 2 "$work/short.wav" synth 0.1 pinknoise vol 0.5
for i in $(seq 1 16); do
    sox -n -r 48000 -b 24 -c 2 "$work/batch/take$(printf %02d "$i").wav" synth 30 pinknoise vol "0.$((i % 9 + 1))"
done

# 1. One file. Each repetition runs every measurement once; kavrel-render and sox take turns
# going first, so a drift of the machine's load weighs on both alike.
to_float=(-b 32 -e floating-point)
run_render=("${pin[@]}" "$render" --plugin "$bundle")
for rep in $(seq 1 "$repeats"); do
    rm -f "$work"/out-*.wav
    pair=(render sox)
    [ $((rep % 2)) -eq 0 ] && pair=(sox render)
    for who in "${pair[@]}"; do
        if [ "$who" = render ]; then
            record short-render "${run_render[@]}" --mix 0 "$work/short.wav" "$work/out-short.wav"
            record mix0 "${run_render[@]}" --mix 0 "$work/song.wav" "$work/out-mix0.wav"
        else
            record short-sox "${pin[@]}" sox "$work/short.wav" "${to_float[@]}" "$work/out-short-sox.wav"
            record sox "${pin[@]}" sox "$work/song.wav" "${to_float[@]}" "$work/out-sox.wav"
        fi
    done
    record chorus "${run_render[@]}" --type Chorus "$work/song.wav" "$work/out-chorus.wav"
done

wall_ratio=$(ratio "$(median mix0 1)" "$(median sox 1)")
cpu_ratio=$(ratio "$(median mix0 2)" "$(median sox 2)")
echo
echo "3-minute 24-bit stereo file, 48 kHz: medians (minima) of $repeats interleaved runs, $where"
printf '  %-46s %14s %14s   %s\n' "" "wall s" "cpu s" "ratios to sox (wall, cpu)"
row "sox: to 32-bit float" sox
echo
row_beside "kavrel-render --mix 0 (32-bit float)" mix0 sox
row_beside "kavrel-render --type Chorus (default settings)" chorus sox
echo "The fixed cost: the same on a file of 0.1 s"
row "sox: to 32-bit float" short-sox
echo
row_beside "kavrel-render --mix 0" short-render short-sox
echo "kavrel-render --mix 0 beside sox's conversion (ratio of medians): wall ${wall_ratio}x, cpu ${cpu_ratio}x;" \
    "goal 1.2x: $(awk -v r="$wall_ratio" 'BEGIN { print (r <= 1.2 ? "met" : "missed") }')"

# 2. A batch.
batch() { # NAME CORES JOBS OUTDIR
    rm -rf "$4"
    mkdir -p "$4"
    record "$1" taskset -c "$2" "$render" --plugin "$bundle" --type Chorus -j "$3" -o "$4" "$work"/batch/*.wav
}

all_cores="${cores:-$(taskset -cp $$ | sed 's/.*: //')}"
all_jobs=$(taskset -c "$all_cores" nproc)
for _ in 1 2 3; do
    batch serial "$all_cores" 1 "$work/serial"
    batch parallel "$all_cores" "$all_jobs" "$work/parallel"
    batch two-serial "$two_cores" 1 "$work/two-serial"
    batch two-parallel "$two_cores" 2 "$work/two-parallel"
done

same=yes
for f in "$work"/serial/*.wav; do
    for other in parallel two-serial two-parallel; do
        cmp -s "$f" "$work/$other/$(basename "$f")" || { same=no; echo "differs: $other/$(basename "$f")"; }
    done
done

echo
echo "Batch of 16 files of 30 s through the chorus: medians (minima) of 3"
printf '  %-46s %14s %14s   %s\n' "" "wall s" "cpu s" "speed-up (wall)"
row "cores $all_cores, -j 1" serial
echo
row "cores $all_cores, -j $all_jobs" parallel
printf '   %5sx\n' "$(ratio "$(median serial 1)" "$(median parallel 1)")"
row "cores $two_cores, -j 1" two-serial
echo
row "cores $two_cores, -j 2" two-parallel
printf '   %5sx\n' "$(ratio "$(median two-serial 1)" "$(median two-parallel 1)")"
echo "  outputs byte-identical to the -j 1 run: $same"
