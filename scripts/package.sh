#!/usr/bin/env bash
# Release packages into dist/ (version: the CMake project version):
#
#   kavrel-mod-free_<version>_amd64.deb                   Debian package (dpkg-deb, dpkg-shlibdeps, lintian)
#   KAVREL-MOD-Free-<version>-linux-x86_64.tar.gz        the same files with install.sh / uninstall.sh
#   KAVREL-MOD-Free-<version>-linux-x86_64-debug.tar.gz  their debug symbols (usr/lib/debug/.build-id/…)
#   KAVREL-MOD-Free-<version>-win64-setup.exe            NSIS installer (/S: silent)
#   KAVREL-MOD-Free-<version>-win64.zip                  portable: the same files to copy by hand
#   KAVREL-MOD-Free-<version>-win64-debug.zip            the Windows binaries' symbols (<file>.debug)
#   SHA256SUMS
#
# The Linux binaries come from a Release build of their own (KAVREL_PACKAGE_BUILD_DIR, default
# build-package) with Debian's build flags; the Windows ones from the cross build of
# scripts/build-windows.sh (KAVREL_WINDOWS_BUILD_DIR, default build-windows), which is run when that
# folder has not been configured yet (KAVREL_PACKAGE_WINDOWS=0 leaves Windows out). Shipped
# binaries are stripped; their debug information goes into the -debug archives, and each binary
# names its symbol file (.gnu_debuglink). Timestamps come from SOURCE_DATE_EPOCH (default: the
# last commit's time) and archive members are sorted, so the same binaries give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

build_dir="${KAVREL_PACKAGE_BUILD_DIR:-build-package}"
windows_build_dir="${KAVREL_WINDOWS_BUILD_DIR:-build-windows}"
dist="${KAVREL_DIST_DIR:-dist}"
jobs="${KAVREL_JOBS:-$(nproc)}"
with_windows="${KAVREL_PACKAGE_WINDOWS:-1}"
# The package's contact: a placeholder under the reserved example domain until a release sets it.
maintainer_email="${KAVREL_PACKAGE_EMAIL:-packages@morlo.example}"
name="KAVREL MOD Free"

log() { echo "package: $*"; }

#-----------------------------------------------------------------------------------------------
# Tools: the project's packages and the packaging tools.
if [ "$with_windows" = "0" ]; then
    scripts/install-deps.sh @project @package
else
    scripts/install-deps.sh @project @package @package-windows
fi

export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)}"
export TZ=UTC LC_ALL=C.UTF-8
umask 022

#-----------------------------------------------------------------------------------------------
# The Linux Release build, with Debian's build flags (hardening, -g, source paths mapped to ".").
# CMake's Release flags come after them, so the optimisation level stays Release's. Built without
# ccache and with SOURCE_DATE_EPOCH=0 for the compiler: the one date compiled in (JUCE's
# Time::getCompilationDate, from __DATE__ and __TIME__, which nothing calls) is then the same in
# every build, and no cached object compiled at another date can stand in for it.
# Sources beside the checkout (../shared/third_party) are named from its parent folder; the last
# matching map wins, so Debian's map of the checkout itself to "." comes after.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
parent_map="-ffile-prefix-map=$(dirname "$root")=.."
cflags="$parent_map $(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
cxxflags="$parent_map $(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKAVREL_TESTS=OFF -DKAVREL_BENCH=OFF -DKAVREL_SANITIZE=OFF \
    -DKAVREL_CCACHE=OFF -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags"
SOURCE_DATE_EPOCH=0 cmake --build "$build_dir" -j "$jobs"

version="$(cat "$build_dir/version.txt")"
[ -n "$version" ] || { log "no version in $build_dir/version.txt"; exit 1; }
log "version $version, SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH"

linux_artefacts="$build_dir/KavrelMod_artefacts/Release"
for required in "$linux_artefacts/VST3/$name.vst3" "$linux_artefacts/Standalone/$name" "$build_dir/tools/render/kavrel-render"; do
    [ -e "$required" ] || { log "missing build output: $required"; exit 1; }
done

# What else the build made: CLAP and LV2 bundles, factory .vstpreset files (in the build tree or
# among the sources, test fixtures aside), each when present.
optional_artefact() { [ -e "$1" ] && echo "$1" || true; }
find_presets() {
    { find "$1" -path "$1/package" -prune -o -name '*.vstpreset' -type f -print
      git ls-files -z -- '*.vstpreset' ':!:tests/**' 2>/dev/null | xargs -0 -r -n1 echo; } | sort -u
}

work="$(realpath -m "$build_dir/package")"
rm -rf "$work"
mkdir -p "$work" "$dist"
dist="$(cd "$dist" && pwd)"
# Only what an earlier run wrote goes; anything else in the folder stays.
find "$dist" -maxdepth 1 -type f \( -name 'kavrel-mod-free_*' -o -name 'KAVREL-MOD-Free-*' -o -name SHA256SUMS \) -delete

# Sizes before and after stripping, for the log.
sizes="$work/sizes.txt"
: > "$sizes"

# split_debug OBJCOPY STRIP FILE DEBUG_FILE STRIP_OPTION...: moves FILE's debug information and
# symbols into DEBUG_FILE, strips FILE and leaves in it the name and checksum of DEBUG_FILE.
split_debug() {
    local objcopy="$1" strip="$2" file="$3" debug="$4"
    shift 4
    local before
    file="$(cd "$(dirname "$file")" && pwd)/$(basename "$file")"
    before="$(stat -c %s "$file")"
    mkdir -p "$(dirname "$debug")"
    local compress=(--compress-debug-sections=zlib) # ELF only
    [[ "$objcopy" != *mingw* ]] || compress=()
    "$objcopy" --only-keep-debug "${compress[@]}" "$file" "$debug"
    "$strip" --remove-section=.comment --remove-section=.note "$@" "$file"
    ( cd "$(dirname "$debug")" && "$objcopy" --add-gnu-debuglink="$(basename "$debug")" "$file" )
    printf '%-32s %10s -> %10s bytes (symbols: %s bytes)\n' "$(basename "$file")" "$before" "$(stat -c %s "$file")" \
        "$(stat -c %s "$debug")" >> "$sizes"
}

# Fixed times, owners and modes, and sorted members: the same files give the same archive bytes.
normalise_tree() {
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    chmod -R u+rwX,go+rX,go-w "$1"
}
make_tar_gz() { # OUTPUT FOLDER_PARENT FOLDER_NAME
    tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --clamp-mtime --owner=0 --group=0 --numeric-owner --format=gnu \
        -C "$2" -cf - "$3" | gzip -9 -n > "$1"
}
make_zip() { # OUTPUT FOLDER_PARENT FOLDER_NAME
    rm -f "$1"
    ( cd "$2" && find "$3" -print | sort | zip -X -9 -q -@ "$1" )
}

#-----------------------------------------------------------------------------------------------
# Linux: one tree of stripped files (usr/…), from which the .deb and the archive are made.
log "Linux files"
usr="$work/linux/usr"
linux_debug="$work/linux-debug"
mkdir -p "$usr/lib/vst3" "$usr/bin" "$linux_debug"

cp -R "$linux_artefacts/VST3/$name.vst3" "$usr/lib/vst3/"
cp "$linux_artefacts/Standalone/$name" "$usr/bin/kavrel-mod-free"
cp "$build_dir/tools/render/kavrel-render" "$usr/bin/kavrel-render"
formats="VST 3"
clap="$(optional_artefact "$linux_artefacts/CLAP/$name.clap")"
lv2="$(optional_artefact "$linux_artefacts/LV2/$name.lv2")"
if [ -n "$clap" ]; then
    mkdir -p "$usr/lib/clap" && cp -R "$clap" "$usr/lib/clap/" && formats+=", CLAP"
fi
if [ -n "$lv2" ]; then
    mkdir -p "$usr/lib/lv2" && cp -R "$lv2" "$usr/lib/lv2/" && formats+=", LV2"
fi
mapfile -t presets < <(find_presets "$build_dir")
if [ ${#presets[@]} -gt 0 ]; then
    mkdir -p "$usr/share/vst3/presets/Morlo/$name"
    cp "${presets[@]}" "$usr/share/vst3/presets/Morlo/$name/"
fi
log "formats: $formats; factory presets: ${#presets[@]}"

# Every ELF file: debug information into usr/lib/debug/.build-id/xx/yyyy.debug.
while IFS= read -r -d '' file; do
    if [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = "7f454c46" ]; then
        build_id="$(readelf -n "$file" | sed -n 's/^ *Build ID: *//p')"
        [ -n "$build_id" ] || { log "no build ID in $file"; exit 1; }
        debug="$linux_debug/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
        case "$file" in
            *.so | *.clap) split_debug objcopy strip "$file" "$debug" --strip-unneeded ;;
            *) split_debug objcopy strip "$file" "$debug" ;;
        esac
        chmod 644 "$debug"
    fi
done < <(find "$usr" -type f -print0 | sort -z)

share="$usr/share"
mkdir -p "$share/applications" "$share/icons/hicolor/scalable/apps" "$share/man/man1" "$share/doc/kavrel-mod-free"
cp packaging/linux/kavrel-mod-free.desktop "$share/applications/"
cp packaging/linux/kavrel-mod-free.svg "$share/icons/hicolor/scalable/apps/"
for page in kavrel-render kavrel-mod-free; do
    sed "s/@VERSION@/$version/" "packaging/linux/$page.1" > "$share/man/man1/$page.1"
done

# The copyright file: ours, with the embedded typeface's licence text taken from Debian's font package.
font_copyright=/usr/share/doc/fonts-ipafont-gothic/copyright
font_holder="$(awk 'BEGIN { RS = "" } /^Files: \*\.ttf/ { sub(/.*\nCopyright: */, ""); sub(/\n.*/, ""); print; exit }' "$font_copyright")"
{
    sed -e "s/@MAINTAINER_EMAIL@/$maintainer_email/" -e "s/@FONT_COPYRIGHT@/$font_holder/" packaging/linux/copyright.in
    echo
    awk 'BEGIN { RS = ""; ORS = "\n" } /^License: IPA-1\n/ { print; exit }' "$font_copyright"
} > "$work/copyright"

#-----------------------------------------------------------------------------------------------
# The Debian package.
log "Debian package"
deb_root="$work/deb"
mkdir -p "$deb_root"
cp -R "$work/linux/usr" "$deb_root/"
doc="$deb_root/usr/share/doc/kavrel-mod-free"
cp "$work/copyright" "$doc/copyright"
date_rfc2822="$(date -R -d "@$SOURCE_DATE_EPOCH")"
printf 'kavrel-mod-free (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- Morlo <%s>  %s\n' \
    "$version" "$version" "$maintainer_email" "$date_rfc2822" | gzip -9 -n > "$doc/changelog.gz"
gzip -9 -n "$deb_root/usr/share/man/man1/"*.1

# Dependencies from the binaries' own needs (dpkg-shlibdeps reads them through a scratch
# debian/control).
shlibs_work="$work/shlibdeps"
mkdir -p "$shlibs_work/debian"
printf 'Source: kavrel-mod-free\n\nPackage: kavrel-mod-free\nArchitecture: amd64\n' > "$shlibs_work/debian/control"
mapfile -d '' -t elf_files < <(find "$deb_root/usr" -type f \( -name '*.so' -o -name '*.clap' -o -path '*/usr/bin/*' \) -print0 | sort -z)
abs_elf_files=()
for f in "${elf_files[@]}"; do abs_elf_files+=("$(cd "$(dirname "$f")" && pwd)/$(basename "$f")"); done
depends="$(cd "$shlibs_work" && dpkg-shlibdeps -O "${abs_elf_files[@]}" 2>"$work/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p')" \
    || { cat "$work/shlibdeps.log"; exit 1; }
[ -n "$depends" ] || { cat "$work/shlibdeps.log"; log "dpkg-shlibdeps found no dependencies"; exit 1; }
# libcurl is opened by the plug-in when it checks for updates, not linked, so no binary names it.
depends+=", libcurl4 (>= 7.85.0)"

installed_size="$(find "$deb_root/usr" -type f -printf '%s\n' | awk '{ kb += int(($1 + 1023) / 1024) } END { print kb }')"
homepage="$(sed -n 's/^KAVREL_PRODUCT_PAGE_URL:STRING=//p' "$build_dir/CMakeCache.txt")"
contents="This package holds the VST 3 plug-in (in /usr/lib/vst3)"
[ ! -e "$usr/lib/clap/$name.clap" ] || contents+=", the CLAP plug-in (in /usr/lib/clap)"
[ ! -e "$usr/lib/lv2/$name.lv2" ] || contents+=", the LV2 plug-in (in /usr/lib/lv2)"
[ ${#presets[@]} -eq 0 ] || contents+=", the factory presets as .vstpreset files"
contents+=", the standalone application (kavrel-mod-free) and kavrel-render, a command-line tool that renders audio files through the plug-in."
contents="$(fold -s -w 72 <<< "$contents" | sed 's/ *$//; s/^/ /')"
mkdir -p "$deb_root/DEBIAN"
sed -e "s/@VERSION@/$version/" -e "s/@MAINTAINER_EMAIL@/$maintainer_email/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
    -e "s|@DEPENDS@|$depends|" -e "s|@HOMEPAGE@|$homepage|" \
    packaging/linux/control.in | CONTENTS="$contents" awk '{ if ($0 == "@CONTENTS@") print ENVIRON["CONTENTS"]; else print }' \
    > "$deb_root/DEBIAN/control"
( cd "$deb_root" && find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums )
normalise_tree "$deb_root"
chmod 644 "$deb_root/DEBIAN/control" "$deb_root/DEBIAN/md5sums"

deb="$dist/kavrel-mod-free_${version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$deb_root" "$deb" > /dev/null
log "$(basename "$deb"): Depends: $depends"

# lintian: every tag it still reports is explained in the README ("Download and install").
lintian_log="$work/lintian.txt"
lintian --no-tag-display-limit --display-info "$deb" > "$lintian_log" 2>&1 || true
if grep -E '^[EW]: ' "$lintian_log"; then
    log "lintian reports errors or warnings (above)"
    exit 1
fi
log "lintian: $(grep -c '^[IXP]: ' "$lintian_log" || true) informational tags, no errors or warnings"
cat "$lintian_log"

#-----------------------------------------------------------------------------------------------
# The Linux archive: the bundles, the programs and their menu entry, install.sh / uninstall.sh.
log "Linux archive"
archive_name="KAVREL-MOD-Free-$version-linux-x86_64"
archive="$work/archive/$archive_name"
mkdir -p "$archive/share"
for bundle in "$usr/lib/vst3/$name.vst3" "$usr/lib/clap/$name.clap" "$usr/lib/lv2/$name.lv2"; do
    [ -e "$bundle" ] && cp -R "$bundle" "$archive/"
done
if [ -d "$usr/share/vst3/presets/Morlo/$name" ]; then
    mkdir -p "$archive/presets" && cp "$usr/share/vst3/presets/Morlo/$name/"*.vstpreset "$archive/presets/"
fi
cp -R "$usr/bin" "$archive/bin"
cp -R "$usr/share/applications" "$usr/share/icons" "$usr/share/man" "$archive/share/"
cp packaging/linux/install.sh packaging/linux/uninstall.sh "$archive/"
cp "$work/copyright" "$archive/COPYRIGHT"
plugin_folders=""
[ -e "$archive/$name.clap" ] && plugin_folders+=", ~/.clap"
[ -e "$archive/$name.lv2" ] && plugin_folders+=", ~/.lv2"
other_formats="${formats#VST 3}"
depends_lines="$(echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/^/    /')"
awk -v version="$version" -v formats="${other_formats:+ (also${other_formats#,})}" -v folders="$plugin_folders" -v depends="$depends_lines" '
    { gsub(/@VERSION@/, version); gsub(/@FORMATS@/, formats); gsub(/@PLUGIN_FOLDERS@/, folders)
      if ($0 == "@DEPENDS@") print depends; else print }' packaging/linux/README.txt > "$archive/README.txt"
normalise_tree "$archive"
chmod 755 "$archive/install.sh" "$archive/uninstall.sh"
make_tar_gz "$dist/$archive_name.tar.gz" "$work/archive" "$archive_name"

debug_name="KAVREL-MOD-Free-$version-linux-x86_64-debug"
mv "$linux_debug" "$work/$debug_name"
normalise_tree "$work/$debug_name"
make_tar_gz "$dist/$debug_name.tar.gz" "$work" "$debug_name"

#-----------------------------------------------------------------------------------------------
# Windows: the installer and the portable archive from the cross build.
if [ "$with_windows" != "0" ]; then
    if [ ! -f "$windows_build_dir/CMakeCache.txt" ]; then
        log "no Windows build in $windows_build_dir: running scripts/build-windows.sh (build only)"
        KAVREL_WINDOWS_TESTS=0 KAVREL_WINDOWS_BUILD_DIR="$windows_build_dir" scripts/build-windows.sh
    fi
    # Up to date with the sources (a no-op after scripts/build-windows.sh).
    cmake --build "$windows_build_dir" -j "$jobs" --target KavrelMod_VST3 KavrelMod_Standalone kavrel-render
    windows_targets="$(cmake --build "$windows_build_dir" --target help | sed -n 's/^\.\.\. //p')"
    for target in KavrelMod_CLAP KavrelMod_LV2; do
        if grep -qx "$target" <<< "$windows_targets"; then
            cmake --build "$windows_build_dir" -j "$jobs" --target "$target"
        fi
    done

    [ "$(cat "$windows_build_dir/version.txt")" = "$version" ] \
        || { log "the Windows build is of version $(cat "$windows_build_dir/version.txt"), not $version"; exit 1; }
    windows_artefacts="$windows_build_dir/KavrelMod_artefacts/Release"

    log "Windows files"
    zip_name="KAVREL-MOD-Free-$version-win64"
    stage="$work/windows/$zip_name"
    windows_debug="$work/windows-debug/KAVREL-MOD-Free-$version-win64-debug"
    mkdir -p "$stage" "$windows_debug"
    cp -R "$windows_artefacts/VST3/$name.vst3" "$stage/"
    cp "$windows_artefacts/Standalone/$name.exe" "$stage/"
    cp "$windows_build_dir/tools/render/kavrel-render.exe" "$stage/"
    nsis_defines=()
    windows_clap="$(optional_artefact "$windows_artefacts/CLAP/$name.clap")"
    if [ -n "$windows_clap" ]; then
        cp "$windows_clap" "$stage/" && nsis_defines+=(-DHAVE_CLAP)
    fi
    if [ ${#presets[@]} -gt 0 ]; then
        mkdir -p "$stage/VST3 Presets/Morlo/$name" && cp "${presets[@]}" "$stage/VST3 Presets/Morlo/$name/"
        nsis_defines+=(-DHAVE_PRESETS)
    fi

    mingw=x86_64-w64-mingw32
    split_debug "$mingw-objcopy" "$mingw-strip" "$stage/$name.vst3/Contents/x86_64-win/$name.vst3" \
        "$windows_debug/$name.vst3.debug" --strip-unneeded
    split_debug "$mingw-objcopy" "$mingw-strip" "$stage/$name.exe" "$windows_debug/$name.exe.debug" --strip-all
    split_debug "$mingw-objcopy" "$mingw-strip" "$stage/kavrel-render.exe" "$windows_debug/kavrel-render.exe.debug" --strip-all
    [ -z "$windows_clap" ] || split_debug "$mingw-objcopy" "$mingw-strip" "$stage/$name.clap" "$windows_debug/$name.clap.debug" --strip-unneeded

    # Text files with Windows line ends.
    {
        echo "KAVREL MOD Free $version for Windows (64-bit)"
        echo
        echo "Installer: run KAVREL-MOD-Free-$version-win64-setup.exe (add /S for a silent install)."
        echo "It puts the VST 3 plug-in into %CommonProgramFiles%\\VST3$([ -n "$windows_clap" ] && echo ", the CLAP into %CommonProgramFiles%\\CLAP")"
        echo "and the standalone app and kavrel-render.exe into %ProgramFiles%\\Morlo\\KAVREL MOD Free."
        echo "Remove it under Settings > Apps (or Add/Remove Programs)."
        echo
        echo "Portable use (this archive): copy the folder \"KAVREL MOD Free.vst3\" into"
        echo "C:\\Program Files\\Common Files\\VST3$([ -n "$windows_clap" ] && echo " and \"KAVREL MOD Free.clap\" into C:\\Program Files\\Common Files\\CLAP")"
        echo "and rescan plug-ins in your host. \"KAVREL MOD Free.exe\" and kavrel-render.exe run from any folder."
        [ ${#presets[@]} -eq 0 ] || echo "The factory presets: copy the folder \"VST3 Presets\" into your Documents folder."
        echo
        echo "    kavrel-render.exe --help"
        echo "    kavrel-render.exe --type Chorus --rate 0.35 --depth 60 --mix 60 in.wav chorus.wav"
        echo
        echo "Your presets and settings live in %APPDATA%\\Morlo\\KAVREL MOD Free."
        echo "Licence: LICENSE.txt."
    } | sed 's/$/\r/' > "$stage/README.txt"
    {
        cat "$work/copyright"
        echo
        echo "The Windows binaries also contain, linked in statically: the GCC runtime libraries"
        echo "(GPL-3 with the GCC Runtime Library Exception), MinGW-w64's winpthreads (MIT),"
        echo "zlib (Zlib), libpng (libpng licence), libjpeg-turbo (IJG and BSD-3-clause), and in"
        echo "kavrel-render.exe libsndfile (LGPL-2.1+), FLAC, libogg, libvorbis and Opus (BSD-3-clause)."
        echo
        echo "GNU GENERAL PUBLIC LICENSE, version 3:"
        echo
        cat /usr/share/common-licenses/GPL-3
    } | sed 's/$/\r/' > "$stage/LICENSE.txt"
    normalise_tree "$stage"

    make_zip "$dist/$zip_name.zip" "$work/windows" "$zip_name"
    normalise_tree "$windows_debug"
    make_zip "$dist/$(basename "$windows_debug").zip" "$work/windows-debug" "$(basename "$windows_debug")"

    log "Windows installer"
    installer="$dist/KAVREL-MOD-Free-$version-win64-setup.exe"
    estimated_kb="$(find "$stage" -type f -printf '%s\n' | awk '{ kb += int(($1 + 1023) / 1024) } END { print kb }')"
    makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$installer" \
        -DESTIMATED_SIZE_KB="$estimated_kb" "${nsis_defines[@]}" packaging/windows/installer.nsi
fi

#-----------------------------------------------------------------------------------------------
log "stripped binaries (before -> after):"
cat "$sizes"
( cd "$dist" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%P\n' | sort | xargs -d '\n' sha256sum > SHA256SUMS )
log "wrote $dist:"
( cd "$dist" && ls -l --time-style=+ | tail -n +2 && cat SHA256SUMS )
