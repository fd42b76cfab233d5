#!/bin/sh
# Removes what install.sh installed for the current user. Your own presets and settings
# (~/.config/Morlo/KAVREL MOD Free) are kept. Folders left empty are removed.
set -eu

data="${XDG_DATA_HOME:-$HOME/.local/share}"
bin="$HOME/.local/bin"
name="KAVREL MOD Free"

for path in \
    "$HOME/.vst3/$name.vst3" "$HOME/.clap/$name.clap" "$HOME/.lv2/$name.lv2" \
    "$HOME/.vst3/presets/Morlo/$name" \
    "$bin/kavrel-mod-free" "$bin/kavrel-render" \
    "$data/applications/kavrel-mod-free.desktop" \
    "$data/icons/hicolor/scalable/apps/kavrel-mod-free.svg" \
    "$data/man/man1/kavrel-mod-free.1" "$data/man/man1/kavrel-render.1"; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        rm -rf "$path"
        echo "removed $path"
    fi
done

# Folders that install.sh may have made, deepest first, when nothing else is in them.
for folder in \
    "$HOME/.vst3/presets/Morlo" "$HOME/.vst3/presets" "$HOME/.vst3" "$HOME/.clap" "$HOME/.lv2" \
    "$data/icons/hicolor/scalable/apps" "$data/icons/hicolor/scalable" "$data/icons/hicolor" "$data/icons" \
    "$data/man/man1" "$data/man" "$data/applications" "$data" "$bin" "$HOME/.local"; do
    rmdir "$folder" 2>/dev/null || true
done
