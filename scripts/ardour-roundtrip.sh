#!/usr/bin/env bash
# Ardour round trip for the LV2 and the VST 3: builds the plug-in in Release (KAVREL_BUILD_DIR,
# default build, as scripts/run.sh), and for each format, in a scratch HOME, has Ardour's headless
# Lua session (ardour7-lua, dummy audio backend) create a session with the plug-in on a stereo
# track, set Type, Rate, Depth and Mix through Ardour's own controls, draw an automation lane on
# Mix and save; then reopens the session and checks the settings and the lane came back.
# Installs Debian's ardour when missing. Not part of CI (a second, unsanitised build and Ardour).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

scripts/install-deps.sh
if ! command -v ardour7-lua > /dev/null; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends ardour
fi

build_dir="${KAVREL_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKAVREL_TESTS=OFF
cmake --build "$build_dir" -j "${KAVREL_JOBS:-$(nproc)}" --target KavrelMod_VST3 KavrelMod_LV2
artefacts="$root/$build_dir/KavrelMod_artefacts/Release"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.lv2" "$HOME/.vst3"
cp -R "$artefacts/LV2/KAVREL MOD Free.lv2" "$HOME/.lv2/"
cp -R "$artefacts/VST3/KAVREL MOD Free.vst3" "$HOME/.vst3/"

run_lua() { # NAME SCRIPT GLOBALS...: runs one Ardour Lua session script with these globals
    local name="$1" script="$2"
    shift 2
    { printf '%s\n' "$@"; echo "dofile (\"$root/scripts/ardour/$script\")"; } > "$work/$name.lua"
    # Ardour's own messages go to stderr; the scripts' results to stdout.
    if ! timeout 300 ardour7-lua "$work/$name.lua" > "$work/$name.log" 2> "$work/$name.err" || ! grep -q "^ardour: " "$work/$name.log"; then
        cat "$work/$name.log" "$work/$name.err"
        echo "ardour-roundtrip: $name failed"
        exit 1
    fi
    grep "^ardour: " "$work/$name.log"
}

# Ardour finds VST 3 plug-ins in the cache its scanner writes (its plug-in manager's scan), once
# Ardour has made its per-user folders.
run_lua first-start first-start.lua
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$HOME/.vst3/KAVREL MOD Free.vst3"

for format in LV2 VST3; do
    if [ "$format" = LV2 ]; then id="https://www.morlo.example/plugins/kavrel-mod-free"; else id="KAVREL MOD Free"; fi
    globals=("session_dir = \"$work/$format\"" "expected_file = \"$work/$format.txt\"")
    run_lua "$format-save" save-session.lua "${globals[@]}" "plugin_id = \"$id\"" "plugin_type = \"$format\""
    run_lua "$format-check" check-session.lua "${globals[@]}"
done
echo "ardour-roundtrip: LV2 and VST 3 settings and automation restored with the session"
