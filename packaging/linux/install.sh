#!/bin/sh
# Installs KAVREL MOD Free for the current user, from the folder this script is in:
#   plug-ins      ~/.vst3, ~/.clap, ~/.lv2 (those this archive holds)
#   presets       ~/.vst3/presets/Morlo/KAVREL MOD Free
#   programs      ~/.local/bin/kavrel-mod-free (the standalone app), ~/.local/bin/kavrel-render
#   menu entry    ~/.local/share/applications, its icon and the manual pages under ~/.local/share
# An earlier installation is replaced. uninstall.sh removes all of it again.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
data="${XDG_DATA_HOME:-$HOME/.local/share}"
bin="$HOME/.local/bin"
name="KAVREL MOD Free"

# Copies a plug-in bundle (a folder or a single file) into a folder, replacing an older copy.
put() {
    mkdir -p "$2"
    rm -rf "$2/$(basename "$1")"
    cp -R "$1" "$2/"
    echo "installed $2/$(basename "$1")"
}

put "$here/$name.vst3" "$HOME/.vst3"
[ -e "$here/$name.clap" ] && put "$here/$name.clap" "$HOME/.clap"
[ -e "$here/$name.lv2" ] && put "$here/$name.lv2" "$HOME/.lv2"
if [ -d "$here/presets" ]; then
    mkdir -p "$HOME/.vst3/presets/Morlo/$name"
    cp "$here/presets/"*.vstpreset "$HOME/.vst3/presets/Morlo/$name/"
    echo "installed $HOME/.vst3/presets/Morlo/$name"
fi

mkdir -p "$bin" "$data/applications" "$data/icons/hicolor/scalable/apps" "$data/man/man1"
cp "$here/bin/kavrel-mod-free" "$here/bin/kavrel-render" "$bin/"
# The menu entry names the program by its full path: ~/.local/bin need not be on PATH.
sed "s|^Exec=.*|Exec=\"$bin/kavrel-mod-free\"|" "$here/share/applications/kavrel-mod-free.desktop" \
    > "$data/applications/kavrel-mod-free.desktop"
cp "$here/share/icons/hicolor/scalable/apps/kavrel-mod-free.svg" "$data/icons/hicolor/scalable/apps/"
cp "$here/share/man/man1/kavrel-mod-free.1" "$here/share/man/man1/kavrel-render.1" "$data/man/man1/"
echo "installed $bin/kavrel-mod-free and $bin/kavrel-render"

case ":$PATH:" in
    *":$bin:"*) ;;
    *) echo "note: $bin is not on your PATH; the menu entry works all the same" ;;
esac
