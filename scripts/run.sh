#!/usr/bin/env bash
# The main job: installs what is missing, builds the plug-in in Release, installs it to ~/.vst3
# and processes audio through the installed bundle with kavrel-render.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build_dir="${KAVREL_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKAVREL_TESTS=OFF
cmake --build "$build_dir" -j "$(nproc)"

mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/KAVREL MOD Free.vst3"
cp -R "$build_dir/KavrelMod_artefacts/Release/VST3/KAVREL MOD Free.vst3" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/KAVREL MOD Free.vst3"

render=("$build_dir/tools/render/kavrel-render" --plugin "$HOME/.vst3/KAVREL MOD Free.vst3")

if [ $# -eq 0 ]; then
    # No arguments: show what the host sees, then render the built-in demo through each type.
    "${render[@]}" --list
    for type in Chorus Flanger Phaser Tremolo; do
        "${render[@]}" --preset Init --type "$type" --depth 60 --mix 60 --demo --force -o "$build_dir/kavrel-demo-$type.wav"
    done
else
    "${render[@]}" "$@"
fi
