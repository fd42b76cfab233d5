#!/usr/bin/env bash
# Installs and removes the packages in dist/ (scripts/package.sh) as a user would, checks that
# each installed copy works, and that removing it leaves nothing behind:
#
#   .deb      dpkg -i; Steinberg's validator on /usr/lib/vst3/KAVREL MOD Free.vst3 (clap-info and
#             lv2info on the CLAP and the LV2 when there are any); kavrel-render --list and a render
#             from /usr/bin; the Standalone app starts; dpkg -r
#   .tar.gz   install.sh into a scratch HOME; a render through the installed bundle (clap-info and
#             lv2info as above); uninstall.sh
#   setup.exe under Wine, in a fresh prefix: the installer with /S; the Windows validator on the
#             installed bundle; kavrel-render.exe --list; the uninstaller with /S
#
#   KAVREL_PACKAGE_TESTS="deb archive windows"   the parts to run (default: all three)
#
# dpkg needs root (sudo when not root); the other two parts never touch the machine's own folders.
set -euo pipefail
cd "$(dirname "$0")/.."

dist="${KAVREL_DIST_DIR:-dist}"
tools="${KAVREL_VALIDATORS:-../shared/tools}"
parts="${KAVREL_PACKAGE_TESTS:-deb archive windows}"
name="KAVREL MOD Free"

log() { echo "test-packages: $*"; }
fail() { echo "test-packages: FAILED: $*" >&2; exit 1; }

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

# What the checks use (Python, Xvfb, unzip, lv2info), and Wine for the Windows part.
if [[ " $parts " == *" windows "* ]]; then
    scripts/install-deps.sh @package-tests wine64
else
    scripts/install-deps.sh @package-tests
fi

deb="$(find "$dist" -maxdepth 1 -name 'kavrel-mod-free_*_amd64.deb' -printf '%f\n' | sort | tail -n 1)"
[ -n "$deb" ] || fail "no kavrel-mod-free_*_amd64.deb in $dist (run scripts/package.sh)"
version="${deb#kavrel-mod-free_}"
version="${version%_amd64.deb}"
log "packages of version $version in $dist"
( cd "$dist" && sha256sum --quiet -c SHA256SUMS ) || fail "SHA256SUMS does not match the files in $dist"

scratch="$(mktemp -d)"
deb_installed=0
wine_started=0
cleanup() {
    if [ "$deb_installed" = "1" ]; then
        log "removing the package after a failure"
        "${sudo_cmd[@]}" dpkg -r kavrel-mod-free > /dev/null || true
    fi
    if [ "$wine_started" = "1" ]; then
        "$wineserver" -k 2> /dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

wants() { [[ " $parts " == *" $1 "* ]]; }

# A program's output must hold a line; shows the output when not.
expect_line() { # LOG PATTERN WHAT
    grep -Eq "$2" "$1" || { cat "$1"; fail "$3"; }
}

# Steinberg's validator, extensive mode; its report must end in no failed test. Skipped (and
# said so) when ../shared/tools has no validators, as in the test command.
validate() { # LOG VALIDATOR COMMAND...
    local report="$1"
    if [ ! -f "$2" ]; then
        log "validator skipped: no $2"
        return
    fi
    shift 2
    "$@" > "$report" 2>&1 || { cat "$report"; fail "the validator failed on the installed bundle"; }
    expect_line "$report" "Result: [0-9]+ tests passed, 0 tests failed" "the validator reported failures"
    log "validator: $(grep -E 'Result: ' "$report" | tail -n 1 | tr -d '\r')"
}

# The frames and channels of a PCM WAV file, as "frames channels".
wav_shape() {
    python3 -c 'import sys, wave
w = wave.open(sys.argv[1]); print(w.getnframes(), w.getnchannels())' "$1"
}

# The CLAP as clap-info (prebuilt, beside the validators) sees it: one plug-in, ours.
check_clap() { # HOME FILE
    if [ ! -x "$tools/bin/clap-info" ]; then
        log "clap-info skipped: no $tools/bin/clap-info"
        return
    fi
    HOME="$1" "$tools/bin/clap-info" -o "$scratch/clap-info.json" "$2" > "$scratch/clap-info.txt" 2>&1 \
        || { cat "$scratch/clap-info.txt"; fail "clap-info on $2"; }
    python3 - "$scratch/clap-info.json" <<'PY' || fail "clap-info does not show the plug-in in $2"
import json, sys
info = json.load(open(sys.argv[1]))
assert info["plugin_count"] == 1 and info["plugins"][0]["descriptor"]["name"] == "KAVREL MOD Free", info
PY
    log "clap-info: $2 holds the plug-in"
}

# The LV2 as lilv (lv2info) finds it in a folder of bundles, by the URI its manifest declares.
check_lv2() { # LV2_FOLDER
    local bundle="$1/$name.lv2" uri
    uri="$(sed -n 's/^<\([^>]*\)>$/\1/p; s/^<\([^>]*\)> *a lv2:Plugin.*/\1/p' "$bundle/manifest.ttl" | head -n 1)"
    [ -n "$uri" ] || fail "no plug-in URI in $bundle/manifest.ttl"
    LV2_PATH="$1" lv2info "$uri" > "$scratch/lv2info.txt" 2>&1 || { cat "$scratch/lv2info.txt"; fail "lv2info $uri"; }
    expect_line "$scratch/lv2info.txt" "Bundle: +file://$1/${name// /%20}.lv2/" "lv2info does not find $uri in the installed bundle"
    log "lv2info: $uri in $bundle"
}

#-----------------------------------------------------------------------------------------------
if wants deb; then
    log "Debian package: dpkg -i $deb"
    status="$(dpkg-query -W -f='${db:Status-Status}' kavrel-mod-free 2> /dev/null || true)"
    [ -z "$status" ] || [ "$status" = "not-installed" ] \
        || fail "kavrel-mod-free is already on this machine ($status); remove it first: dpkg -r kavrel-mod-free"

    # dpkg waits for no lock of its own: another apt or dpkg run is waited for here.
    dpkg_run() {
        local attempt
        for attempt in $(seq 1 30); do
            if "${sudo_cmd[@]}" dpkg "$@" > "$scratch/dpkg.log" 2>&1; then
                return 0
            fi
            grep -q "lock" "$scratch/dpkg.log" || { cat "$scratch/dpkg.log"; return 1; }
            log "dpkg is locked by another process; waiting"
            sleep 10
        done
        cat "$scratch/dpkg.log"
        return 1
    }

    deb_installed=1
    dpkg_run -i "$dist/$deb" || fail "dpkg -i $deb"
    dpkg-query -L kavrel-mod-free > "$scratch/deb-files"

    for path in "/usr/lib/vst3/$name.vst3/Contents/x86_64-linux/$name.so" /usr/bin/kavrel-render /usr/bin/kavrel-mod-free \
        /usr/share/applications/kavrel-mod-free.desktop /usr/share/icons/hicolor/scalable/apps/kavrel-mod-free.svg \
        /usr/share/man/man1/kavrel-render.1.gz /usr/share/man/man1/kavrel-mod-free.1.gz /usr/share/doc/kavrel-mod-free/copyright; do
        [ -f "$path" ] || fail "the package did not install $path"
    done

    home="$scratch/home-deb"
    mkdir -p "$home"
    validate "$scratch/deb-validator.txt" "$tools/bin/vst3-validator" env HOME="$home" "$tools/bin/vst3-validator" -e "/usr/lib/vst3/$name.vst3"

    [ ! -e "/usr/lib/clap/$name.clap" ] || check_clap "$home" "/usr/lib/clap/$name.clap"
    [ ! -e "/usr/lib/lv2/$name.lv2" ] || check_lv2 /usr/lib/lv2

    # No ~/.vst3 in this HOME: the tool must find the system-wide bundle by itself.
    ( cd "$scratch" && HOME="$home" /usr/bin/kavrel-render --list > "$scratch/deb-list.txt" 2>&1 ) \
        || { cat "$scratch/deb-list.txt"; fail "/usr/bin/kavrel-render --list"; }
    expect_line "$scratch/deb-list.txt" "/usr/lib/vst3/$name.vst3" "kavrel-render --list does not name the installed bundle"
    log "kavrel-render --list: $(head -n 1 "$scratch/deb-list.txt")"
    ( cd "$scratch" && HOME="$home" /usr/bin/kavrel-render --type Phaser --bits 16 -o "$scratch/deb-demo.wav" > "$scratch/deb-render.txt" 2>&1 ) \
        || { cat "$scratch/deb-render.txt"; fail "/usr/bin/kavrel-render could not render the demo"; }
    [ "$(wav_shape "$scratch/deb-demo.wav")" = "206400 2" ] || fail "the demo rendered from /usr/bin is not 4.3 s of stereo"

    # The factory presets: each one loads through the installed bundle.
    presets_dir="/usr/share/vst3/presets/Morlo/$name"
    if [ -d "$presets_dir" ]; then
        mapfile -t preset_files < <(find "$presets_dir" -name '*.vstpreset' | sort)
        [ ${#preset_files[@]} -gt 0 ] || fail "no .vstpreset in $presets_dir"
        for preset in "${preset_files[@]}"; do
            ( cd "$scratch" && HOME="$home" /usr/bin/kavrel-render --vstpreset "$preset" --bits 16 --force -o "$scratch/deb-preset.wav" \
                > "$scratch/deb-preset.txt" 2>&1 ) || { cat "$scratch/deb-preset.txt"; fail "the installed preset $preset does not load"; }
        done
        log "factory presets: ${#preset_files[@]} files in $presets_dir, each renders"
    fi

    # The Standalone app starts and keeps running (no audio device here) until it is stopped.
    set +e
    HOME="$home" xvfb-run -a timeout 5 /usr/bin/kavrel-mod-free > "$scratch/standalone.txt" 2>&1
    standalone_status=$?
    set -e
    [ "$standalone_status" = "124" ] || { cat "$scratch/standalone.txt"; fail "kavrel-mod-free exited with $standalone_status instead of running"; }

    log "dpkg -r kavrel-mod-free"
    dpkg_run -r kavrel-mod-free || fail "dpkg -r kavrel-mod-free"
    deb_installed=0
    status="$(dpkg-query -W -f='${db:Status-Status}' kavrel-mod-free 2> /dev/null || true)"
    [ -z "$status" ] || [ "$status" = "not-installed" ] || fail "after dpkg -r the package is still $status"
    # What the package listed is gone; a folder may stay only while other files are in it.
    left=0
    while IFS= read -r path; do
        if [ -L "$path" ] || [ -f "$path" ]; then
            echo "left behind: $path"
            left=1
        elif [ -d "$path" ] && [ -z "$(ls -A "$path")" ]; then
            echo "left behind (empty folder): $path"
            left=1
        fi
    done < "$scratch/deb-files"
    [ "$left" = "0" ] || fail "dpkg -r left files of the package"
    log "Debian package: installed, validated, run and removed without a trace ($(wc -l < "$scratch/deb-files") paths)"
fi

#-----------------------------------------------------------------------------------------------
if wants archive; then
    archive="KAVREL-MOD-Free-$version-linux-x86_64"
    log "Linux archive: install.sh from $archive.tar.gz into a scratch HOME"
    home="$scratch/home-archive"
    mkdir -p "$home/.config"
    tar -xzf "$dist/$archive.tar.gz" -C "$scratch"
    ( cd "$home" && find . | sort ) > "$scratch/home-before.txt"

    in_home() { env -u XDG_DATA_HOME HOME="$home" "$@"; }
    in_home "$scratch/$archive/install.sh" > "$scratch/install.txt" || { cat "$scratch/install.txt"; fail "install.sh"; }
    for path in "$home/.vst3/$name.vst3/Contents/x86_64-linux/$name.so" "$home/.local/bin/kavrel-render" \
        "$home/.local/bin/kavrel-mod-free" "$home/.local/share/applications/kavrel-mod-free.desktop"; do
        [ -f "$path" ] || fail "install.sh did not install $path"
    done
    if [ -d "$scratch/$archive/presets" ]; then
        [ "$(find "$home/.vst3/presets/Morlo/$name" -name '*.vstpreset' | wc -l)" = "$(find "$scratch/$archive/presets" -name '*.vstpreset' | wc -l)" ] \
            || fail "install.sh did not install the factory presets into ~/.vst3/presets/Morlo/$name"
    fi
    if [ -e "$scratch/$archive/$name.clap" ]; then
        [ -f "$home/.clap/$name.clap" ] || fail "install.sh did not install ~/.clap/$name.clap"
        check_clap "$home" "$home/.clap/$name.clap"
    fi
    if [ -e "$scratch/$archive/$name.lv2" ]; then
        [ -f "$home/.lv2/$name.lv2/manifest.ttl" ] || fail "install.sh did not install ~/.lv2/$name.lv2"
        check_lv2 "$home/.lv2"
    fi
    expect_line "$home/.local/share/applications/kavrel-mod-free.desktop" "^Exec=\"$home/.local/bin/kavrel-mod-free\"$" \
        "the menu entry does not start the installed app"

    # The installed tool finds the installed bundle in ~/.vst3 and renders a file through it.
    render="$home/.local/bin/kavrel-render"
    ( cd "$scratch" && in_home "$render" --list > "$scratch/archive-list.txt" 2>&1 ) || { cat "$scratch/archive-list.txt"; fail "kavrel-render --list"; }
    expect_line "$scratch/archive-list.txt" "$home/.vst3/$name.vst3" "kavrel-render does not use the bundle in ~/.vst3"
    ( cd "$scratch" && in_home "$render" --mix 0 --bits 16 -o "$scratch/input.wav" > /dev/null 2>&1 ) || fail "could not make an input file"
    ( cd "$scratch" && in_home "$render" --type Chorus --depth 60 --mix 60 --bits 16 "$scratch/input.wav" "$scratch/chorus.wav" \
        > "$scratch/archive-render.txt" 2>&1 ) || { cat "$scratch/archive-render.txt"; fail "render through the installed bundle"; }
    # The input (the 4 s demo and its 0.3 s tail) plus another 0.3 s tail at 48 kHz, stereo, and
    # not the input itself.
    [ "$(wav_shape "$scratch/input.wav")" = "206400 2" ] || fail "the input is not 4.3 s of stereo"
    [ "$(wav_shape "$scratch/chorus.wav")" = "220800 2" ] || fail "the rendered file is not 4.6 s of stereo"
    cmp -s "$scratch/input.wav" "$scratch/chorus.wav" && fail "the rendered file is the input"
    log "rendered $(basename "$scratch/chorus.wav") through $home/.vst3/$name.vst3"

    in_home "$scratch/$archive/uninstall.sh" > "$scratch/uninstall.txt" || { cat "$scratch/uninstall.txt"; fail "uninstall.sh"; }
    ( cd "$home" && find . | sort ) > "$scratch/home-after.txt"
    diff "$scratch/home-before.txt" "$scratch/home-after.txt" || fail "uninstall.sh left files in HOME (above)"
    log "Linux archive: installed, rendered and uninstalled without a trace"
fi

#-----------------------------------------------------------------------------------------------
if wants windows; then
    setup="KAVREL-MOD-Free-$version-win64-setup.exe"
    [ -f "$dist/$setup" ] || fail "no $setup in $dist"
    log "Windows installer under Wine: $setup /S into a fresh prefix"
    wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
    wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
    export WINEPREFIX="$scratch/wine-prefix"
    export WINEDEBUG=-all
    # No debugger: a program that crashes then ends at once with a failure, where Wine would wait
    # for its debugger until the test timed out.
    export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=;winedbg.exe="
    export HOME="$scratch/home-wine"
    mkdir -p "$HOME"
    wine_started=1
    # Making a prefix can fail on a loaded machine now and then: a fresh one is tried up to three
    # times, and the last try's output is shown.
    for attempt in 1 2 3; do
        if "$wine" wineboot --init > "$scratch/wineboot.txt" 2>&1 && "$wineserver" -w; then
            break
        fi
        [ "$attempt" -lt 3 ] || { cat "$scratch/wineboot.txt"; fail "wineboot --init failed three times"; }
        log "wineboot --init failed (try $attempt of 3): a fresh prefix"
        "$wineserver" -k 2> /dev/null || true
        "$wineserver" -w 2> /dev/null || true
        rm -rf "$WINEPREFIX"
    done
    drive_c="$WINEPREFIX/drive_c"
    # Our places: Program Files (our folder, Common Files), ProgramData (presets, Start menu).
    ours() { ( cd "$drive_c" && find "Program Files" "ProgramData" | sort ); }
    ours > "$scratch/wine-before.txt"

    cp "$dist/$setup" "$scratch/"
    ( cd "$scratch" && "$wine" "$setup" /S ) > "$scratch/setup.txt" 2>&1 || { cat "$scratch/setup.txt"; fail "$setup /S"; }
    "$wineserver" -w
    program_dir="$drive_c/Program Files/Morlo/$name"
    for path in "$drive_c/Program Files/Common Files/VST3/$name.vst3/Contents/x86_64-win/$name.vst3" \
        "$program_dir/$name.exe" "$program_dir/kavrel-render.exe" "$program_dir/Uninstall.exe"; do
        [ -f "$path" ] || fail "the installer did not install $path"
    done
    if unzip -l "$dist/KAVREL-MOD-Free-$version-win64.zip" | grep -q "/$name.clap\$"; then
        [ -f "$drive_c/Program Files/Common Files/CLAP/$name.clap" ] || fail "the installer did not install the CLAP"
    fi
    if unzip -l "$dist/KAVREL-MOD-Free-$version-win64.zip" | grep -q '\.vstpreset$'; then
        ls "$drive_c/ProgramData/VST3 Presets/Morlo/$name/"*.vstpreset > /dev/null 2>&1 \
            || fail "the installer did not install the factory presets into ProgramData"
    fi
    key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$name"
    "$wine" reg query "$key" > "$scratch/reg.txt" 2>&1 || { cat "$scratch/reg.txt"; fail "no uninstall registry key"; }
    expect_line "$scratch/reg.txt" "DisplayVersion.*$version" "the uninstall key does not name version $version"
    expect_line "$scratch/reg.txt" "QuietUninstallString" "the uninstall key has no silent uninstall"

    bundle_windows="C:\\Program Files\\Common Files\\VST3\\$name.vst3"
    validate "$scratch/wine-validator.txt" "$tools/win/vst3-validator.exe" "$wine" "$tools/win/vst3-validator.exe" -e "$bundle_windows"
    "$wine" "$program_dir/kavrel-render.exe" --list > "$scratch/wine-list.txt" 2>&1 || { cat "$scratch/wine-list.txt"; fail "kavrel-render.exe --list"; }
    expect_line "$scratch/wine-list.txt" "Common Files.VST3.$name.vst3" "kavrel-render.exe does not find the installed bundle"
    log "kavrel-render.exe --list: $(head -n 1 "$scratch/wine-list.txt" | tr -d '\r')"

    log "uninstaller /S"
    # The uninstaller runs on from a copy of itself in %TEMP%: wait for every Wine process.
    "$wine" "$program_dir/Uninstall.exe" /S > "$scratch/uninstall-windows.txt" 2>&1 \
        || { cat "$scratch/uninstall-windows.txt"; fail "Uninstall.exe /S"; }
    "$wineserver" -w
    ours > "$scratch/wine-after.txt"
    diff "$scratch/wine-before.txt" "$scratch/wine-after.txt" || fail "the uninstaller left files (above)"
    if "$wine" reg query "$key" > /dev/null 2>&1; then
        fail "the uninstall registry key is still there"
    fi
    "$wineserver" -w
    if grep -i "kavrel\|morlo" "$WINEPREFIX/system.reg"; then
        fail "the uninstaller left registry entries (above)"
    fi
    log "Windows installer: installed, validated and uninstalled without a trace"
fi

log "all package tests passed"
