#!/usr/bin/env bash
# The main job: installs what is missing, builds the plug-in in Release, installs the VST 3 and its
# factory presets to ~/.vst3, the CLAP to ~/.clap and the LV2 to ~/.lv2, and processes audio
# through the installed VST 3 with kavrel-render.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build_dir="${KAVREL_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKAVREL_TESTS=OFF
cmake --build "$build_dir" -j "$(nproc)"

artefacts="$build_dir/KavrelMod_artefacts/Release"
install_bundle() { # FOLDER NAME KIND: replaces ~/FOLDER/NAME with the built KIND/NAME
    mkdir -p "$HOME/$1"
    rm -rf "${HOME:?}/$1/$2"
    cp -R "$artefacts/$3/$2" "$HOME/$1/"
    echo "Installed $HOME/$1/$2"
}
install_bundle .vst3 "KAVREL MOD Free.vst3" VST3
install_bundle .lv2 "KAVREL MOD Free.lv2" LV2
if [ -f "$artefacts/CLAP/KAVREL MOD Free.clap" ]; then
    install_bundle .clap "KAVREL MOD Free.clap" CLAP
else
    echo "No CLAP built (see the configure output): nothing installed to $HOME/.clap"
fi

# The factory presets, where VST 3 hosts on Linux list a plug-in's presets. Presets a host saved
# into the same folder stay.
presets="$HOME/.vst3/presets/Morlo/KAVREL MOD Free"
mkdir -p "$presets"
cp "$artefacts/VST3 Presets/Morlo/KAVREL MOD Free/"*.vstpreset "$presets/"
echo "Installed the factory presets into $presets"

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
