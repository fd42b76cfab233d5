#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds everything (plug-in, tests, tools) with
# AddressSanitizer and UBSan, and runs every test. Exits non-zero when any check or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# The formatting first (a few seconds): every C/C++ file as the root .clang-format lays it out.
scripts/format.sh --check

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
# A failed case labelled display-timing (windows driven through a bare X server, whose focus and
# timing a loaded machine can upset) runs once more; a failure of any other case, or a second one,
# fails the run. The log shows every first failure.
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
    scripts/run-ctest.sh "$build_dir" display-timing --output-on-failure -j "$jobs" --timeout 600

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

# The CLAP and the LV2 as their own tools read them. clap-info (prebuilt, like the validators)
# creates an instance and lists what a CLAP host sees: one plug-in, its id and features, and the
# four parameters, automatable, Type stepped over its four indices. lv2info (lilv) reads the
# bundle as LV2 hosts do, and sord_validate checks its Turtle against the LV2 schemas of lv2-dev.
artefacts="$build_dir/KavrelMod_artefacts/RelWithDebInfo"
clap="$artefacts/CLAP/KAVREL MOD Free.clap"
format_home="$(mktemp -d)"
trap 'rm -rf "${validator_home:-}" "$format_home"' EXIT

if [ -x "$tools_dir/clap-info" ] && [ -f "$clap" ]; then
    echo "test.sh: clap-info on $clap"
    HOME="$format_home" LD_PRELOAD="$(gcc -print-file-name=libasan.so)" "$tools_dir/clap-info" -o "$format_home/clap-info.json" "$clap" \
        > "$format_home/clap-info.log" 2>&1 \
        || { cat "$format_home/clap-info.log"; echo "test.sh: clap-info failed"; exit 1; }
    python3 - "$format_home/clap-info.json" <<'PY' || { echo "test.sh: clap-info shows the wrong plug-in"; exit 1; }
import json, sys
info = json.load(open(sys.argv[1]))
assert info["plugin_count"] == 1, info["plugin_count"]
plugin = info["plugins"][0]
d = plugin["descriptor"]
assert d["id"] == "example.morlo.kavrel-mod-free" and d["name"] == "KAVREL MOD Free", d
assert d["features"] == ["audio-effect", "chorus", "flanger", "phaser", "tremolo", "stereo"], d["features"]
params = plugin["extensions"]["clap.params"]["param-info"]
got = [(p["name"], sorted(p["flags"]), p["values"]["min"], p["values"]["max"]) for p in params]
want = [("Type", ["auto", "stepped"], 0.0, 3.0)] + [(n, ["auto"], 0.0, 1.0) for n in ("Rate", "Depth", "Mix")]
assert got == want, got
ports = plugin["extensions"]["clap.audio-ports"]
assert [p["channel-count"] for p in ports["input-ports"] + ports["output-ports"]] == [2, 2], ports
print("test.sh: clap-info: 1 plug-in, Type stepped 0..3, Rate/Depth/Mix automatable, stereo in and out")
PY
elif [ ! -f "$clap" ]; then
    echo "test.sh: clap-info skipped: no CLAP built"
else
    echo "test.sh: clap-info skipped: no clap-info in $tools_dir"
fi

lv2_bundle="$artefacts/LV2/KAVREL MOD Free.lv2"
echo "test.sh: lv2info and sord_validate on $lv2_bundle"
LV2_PATH="$(realpath "$(dirname "$lv2_bundle")")" lv2info https://www.morlo.example/plugins/kavrel-mod-free > "$format_home/lv2info.log" 2>&1 \
    || { cat "$format_home/lv2info.log"; echo "test.sh: lv2info failed"; exit 1; }
for port in "Symbol:      type" "Symbol:      rate" "Symbol:      depth" "Symbol:      mix" "Designation: http://lv2plug.in/ns/lv2core#enabled" \
            '0 = "Chorus"' '1 = "Flanger"' '2 = "Phaser"' '3 = "Tremolo"'; do
    grep -qF "$port" "$format_home/lv2info.log" || { cat "$format_home/lv2info.log"; echo "test.sh: lv2info shows no '$port'"; exit 1; }
done
mapfile -t lv2_schemas < <(dpkg -L lv2-dev | grep '\.ttl$')
sord_validate "${lv2_schemas[@]}" "$lv2_bundle/manifest.ttl" "$lv2_bundle/dsp.ttl" > "$format_home/sord_validate.log" 2>&1 \
    || { cat "$format_home/sord_validate.log"; echo "test.sh: sord_validate failed"; exit 1; }
grep -E "^Found 0 errors" "$format_home/sord_validate.log" \
    || { cat "$format_home/sord_validate.log"; echo "test.sh: sord_validate reported errors"; exit 1; }

# The fuzz targets (a clang build of the outside-input boundary): every committed input, then a
# short campaign per target, all at once. KAVREL_FUZZ_SECONDS=0 replays only.
fuzz_seconds="${KAVREL_FUZZ_SECONDS:-30}"
if [ "$fuzz_seconds" = "0" ]; then
    scripts/fuzz.sh --jobs "$jobs" --replay-only
else
    scripts/fuzz.sh --jobs "$jobs" --time "$fuzz_seconds"
fi
