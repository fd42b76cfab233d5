#!/usr/bin/env bash
# kavrel-render beside sox, in one run:
#  1. one 3-minute 24-bit stereo file at Mix 0 (the plug-in passes the audio through) against
#     sox's plain conversion of the same file to 32-bit float, and the default chorus beside them;
#     the two again on a file of 0.1 s, whose time is almost all the fixed cost of a run;
#  2. a batch of 16 files of 30 s with -j 1 against -j N on all the cores given, and on two cores,
#     with every output compared byte for byte with the -j 1 run's.
# Wall-clock medians of interleaved repetitions; every output goes to a fresh path. Needs about
# 1 GB of scratch space (TMPDIR).
#
#   bench/render-bench.sh [BUILD_DIR]      (default build-bench; needs sox: bench/setup.sh)
#   KAVREL_BENCH_CORES=2-14 KAVREL_BENCH_TWO_CORES=2,3 KAVREL_BENCH_REPEATS=9 bench/render-bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${1:-build-bench}"
render="$build_dir/tools/render/kavrel-render"
bundle="$build_dir/KavrelMod_artefacts/Release/VST3/KAVREL MOD Free.vst3"
cores="${KAVREL_BENCH_CORES:-0-$(($(nproc) - 1))}"
two_cores="${KAVREL_BENCH_TWO_CORES:-$([ "$(nproc)" -ge 4 ] && echo 2,3 || echo 0,1)}"
repeats="${KAVREL_BENCH_REPEATS:-9}"

command -v sox >/dev/null || { echo "sox is missing: run bench/setup.sh" >&2; exit 2; }
[ -x "$render" ] || { echo "no $render: build with -DCMAKE_BUILD_TYPE=Release first" >&2; exit 2; }
[ -d "$bundle" ] || { echo "no bundle at $bundle" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/kavrel-render-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Seconds the command takes, to the millisecond: "wall cpu" (cpu = user + system); its output is
# dropped.
seconds() {
    local TIMEFORMAT='%3R %3U %3S' times
    if ! times=$( { time "$@" >/dev/null 2>"$work/stderr"; } 2>&1); then
        echo "render-bench: failed: $*" >&2
        tail -n 5 "$work/stderr" >&2
        return 1
    fi
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<< "$times"
}
wall() { echo "${1% *}"; }
cpu() { echo "${1#* }"; }

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { printf "%.2f" "$(echo "scale=4; $1 / $2" | bc)"; }

echo "Making the test files in $work ..."
sox -n -r 48000 -b 24 -c 2 "$work/song.wav" synth 180 pinknoise vol 0.5
sox -n -r 48000 -b 24 -c 2 "$work/short.wav" synth 0.1 pinknoise vol 0.5
mkdir -p "$work/batch"
for i in $(seq 1 16); do
    sox -n -r 48000 -b 24 -c 2 "$work/batch/take$(printf %02d "$i").wav" synth 30 pinknoise vol "0.$((i % 9 + 1))"
done

run_render=(taskset -c "$cores" "$render" --plugin "$bundle")

# 1. One file.
mix0=() chorus=() soxs=() mix0_cpu=() chorus_cpu=() sox_cpu=() short=() short_cpu=() short_sox=() short_sox_cpu=()
for _ in $(seq 1 "$repeats"); do
    rm -f "$work/out-mix0.wav" "$work/out-chorus.wav" "$work/out-sox.wav" "$work/out-short.wav" "$work/out-short-sox.wav"
    t=$(seconds "${run_render[@]}" --mix 0 "$work/short.wav" "$work/out-short.wav")
    short+=("$(wall "$t")") short_cpu+=("$(cpu "$t")")
    t=$(seconds taskset -c "$cores" sox "$work/short.wav" -b 32 -e floating-point "$work/out-short-sox.wav")
    short_sox+=("$(wall "$t")") short_sox_cpu+=("$(cpu "$t")")
    t=$(seconds "${run_render[@]}" --mix 0 "$work/song.wav" "$work/out-mix0.wav")
    mix0+=("$(wall "$t")") mix0_cpu+=("$(cpu "$t")")
    t=$(seconds taskset -c "$cores" sox "$work/song.wav" -b 32 -e floating-point "$work/out-sox.wav")
    soxs+=("$(wall "$t")") sox_cpu+=("$(cpu "$t")")
    t=$(seconds "${run_render[@]}" --type Chorus "$work/song.wav" "$work/out-chorus.wav")
    chorus+=("$(wall "$t")") chorus_cpu+=("$(cpu "$t")")
done

m_mix0=$(median "${mix0[@]}") m_sox=$(median "${soxs[@]}") m_chorus=$(median "${chorus[@]}")
c_mix0=$(median "${mix0_cpu[@]}") c_sox=$(median "${sox_cpu[@]}") c_chorus=$(median "${chorus_cpu[@]}")
echo
echo "3-minute 24-bit stereo file, 48 kHz (medians of $repeats, cores $cores): wall s, cpu s"
printf '  %-48s %6s %6s\n' "sox: to 32-bit float" "$m_sox" "$c_sox"
printf '  %-48s %6s %6s   %s x sox (cpu %s x)\n' "kavrel-render --mix 0 (32-bit float)" "$m_mix0" "$c_mix0" "$(ratio "$m_mix0" "$m_sox")" "$(ratio "$c_mix0" "$c_sox")"
printf '  %-48s %6s %6s   %s x sox (cpu %s x)\n' "kavrel-render --type Chorus (default settings)" "$m_chorus" "$c_chorus" "$(ratio "$m_chorus" "$m_sox")" "$(ratio "$c_chorus" "$c_sox")"
echo "The fixed cost: the same on a file of 0.1 s (wall s, cpu s)"
printf '  %-48s %6s %6s\n' "sox: to 32-bit float" "$(median "${short_sox[@]}")" "$(median "${short_sox_cpu[@]}")"
printf '  %-48s %6s %6s\n' "kavrel-render --mix 0" "$(median "${short[@]}")" "$(median "${short_cpu[@]}")"

# 2. A batch.
batch() { # CORES JOBS OUTDIR
    rm -rf "$3"
    mkdir -p "$3"
    wall "$(seconds taskset -c "$1" "$render" --plugin "$bundle" --type Chorus -j "$2" -o "$3" "$work"/batch/*.wav)"
}

all_jobs=$(taskset -c "$cores" nproc)
serial=() parallel=() two_serial=() two_parallel=()
for _ in 1 2 3; do
    serial+=("$(batch "$cores" 1 "$work/serial")")
    parallel+=("$(batch "$cores" "$all_jobs" "$work/parallel")")
    two_serial+=("$(batch "$two_cores" 1 "$work/two-serial")")
    two_parallel+=("$(batch "$two_cores" 2 "$work/two-parallel")")
done

same=yes
for f in "$work"/serial/*.wav; do
    for other in parallel two-serial two-parallel; do
        cmp -s "$f" "$work/$other/$(basename "$f")" || { same=no; echo "differs: $other/$(basename "$f")"; }
    done
done

m_s=$(median "${serial[@]}") m_p=$(median "${parallel[@]}") m_2s=$(median "${two_serial[@]}") m_2p=$(median "${two_parallel[@]}")
echo
echo "Batch of 16 files of 30 s through the chorus (medians of 3)"
printf '  %-40s %7s s\n' "cores $cores, -j 1" "$m_s"
printf '  %-40s %7s s   speed-up %s\n' "cores $cores, -j $all_jobs" "$m_p" "$(ratio "$m_s" "$m_p")"
printf '  %-40s %7s s\n' "cores $two_cores, -j 1" "$m_2s"
printf '  %-40s %7s s   speed-up %s\n' "cores $two_cores, -j 2" "$m_2p" "$(ratio "$m_2s" "$m_2p")"
echo "  outputs byte-identical to the -j 1 run: $same"
