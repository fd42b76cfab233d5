#!/usr/bin/env bash
# Windows x64 build: cross-compiles the VST 3 (and the Standalone) with MinGW-w64 on Debian 12 and
# runs the Windows test suites, Steinberg's Windows validator and the export check under Wine.
#
#   scripts/build-windows.sh            build and test
#   KAVREL_WINDOWS_TESTS=0 ...          build only
#
# The static image libraries (libpng, libjpeg-turbo), expat (the XML parser for every document
# read from outside) and, for kavrel-render, libsndfile with its codecs are built once from Debian's own source packages into a cache folder (KAVREL_WINDOWS_CACHE,
# default ~/.cache/kavrel-windows; one subfolder and completion stamp each) and reused.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

build_dir="${KAVREL_WINDOWS_BUILD_DIR:-build-windows}"
jobs="${KAVREL_JOBS:-$(nproc)}"
cache="${KAVREL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kavrel-windows}"
toolchain="$root/cmake/windows/MinGW-w64.cmake"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

log() { echo "build-windows: $*"; }
# One step of a library build into its own log in the current folder; a failed step shows the end
# of its log.
logged() {
    local step="$1"
    shift
    "$@" > "$step.log" 2>&1 || { tail -n 40 "$step.log" >&2; log "$step failed"; return 1; }
}

#-----------------------------------------------------------------------------------------------
# Packages: the project's own, then the cross toolchain, nasm, Wine and the prefix's font.
scripts/install-deps.sh @project @windows

wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"

#-----------------------------------------------------------------------------------------------
# Source entries: the machine's own binary entries copied with the type changed to deb-src.
ensure_source_entries() {
    if apt-get source --print-uris libpng1.6 >/dev/null 2>&1; then
        return
    fi

    log "adding source entries beside the machine's binary entries"
    local list=/etc/apt/sources.list.d/kavrel-deb-src.list
    local stanzas=/etc/apt/sources.list.d/kavrel-deb-src.sources
    local tmp_list tmp_stanzas
    tmp_list="$(mktemp)"
    tmp_stanzas="$(mktemp)"

    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && [ "$f" != "$list" ] || continue
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$tmp_list"
    done

    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$f" != "$stanzas" ] || continue
        # One stanza per blank-line separated block; keep those whose types name deb.
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:[^\n]*(^|[[:space:]])deb([[:space:]]|\n|$)/ && !/(^|\n)Enabled:[[:space:]]*no/ {
                 sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >> "$tmp_stanzas"
    done

    [ -s "$tmp_list" ] && "${sudo_cmd[@]}" install -m 644 "$tmp_list" "$list"
    [ -s "$tmp_stanzas" ] && "${sudo_cmd[@]}" install -m 644 "$tmp_stanzas" "$stanzas"
    rm -f "$tmp_list" "$tmp_stanzas"
    "${sudo_cmd[@]}" apt-get update
}

# Unpacks a source package into the current folder: the newest version first, then the older
# ones (a suite can list a version whose files are not published yet).
fetch_source() {
    local package="$1" version
    for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -u -r -V); do
        if apt-get source --only-source "$package=$version" >/dev/null 2>&1; then
            echo "$version"
            return 0
        fi
        log "source $package $version not available, trying an older one" >&2
    done
    return 1
}

# Static libpng and libjpeg-turbo for x86_64-w64-mingw32 under $deps, from Debian's sources.
build_image_libraries() {
    local stamp="$deps/.complete"
    [ -f "$stamp" ] && return

    ensure_source_entries
    local work
    work="$(mktemp -d)"
    rm -rf "$deps"
    mkdir -p "$deps"

    (
        cd "$work"
        local jpeg_version png_version
        jpeg_version="$(fetch_source libjpeg-turbo)"
        png_version="$(fetch_source libpng1.6)"
        log "libjpeg-turbo $jpeg_version, libpng $png_version"

        local cross=(-G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
                     -DCMAKE_INSTALL_PREFIX="$deps" -DCMAKE_POSITION_INDEPENDENT_CODE=ON)

        cmake -S libjpeg-turbo-*/ -B jpeg-build "${cross[@]}" \
            -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF -DREQUIRE_SIMD=ON \
            > jpeg-configure.log
        cmake --build jpeg-build -j "$jobs" --target jpeg-static > jpeg-build.log
        install -d "$deps/include" "$deps/lib"
        install -m 644 jpeg-build/libjpeg.a "$deps/lib/libjpeg.a"
        install -m 644 jpeg-build/jconfig.h libjpeg-turbo-*/jmorecfg.h libjpeg-turbo-*/jpeglib.h \
            libjpeg-turbo-*/jerror.h libjpeg-turbo-*/jpegint.h "$deps/include/"

        cmake -S libpng1.6-*/ -B png-build "${cross[@]}" \
            -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON \
            -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
            > png-configure.log
        cmake --build png-build -j "$jobs" --target png_static > png-build.log
        install -m 644 png-build/libpng16.a "$deps/lib/libpng.a"
        install -m 644 png-build/pnglibconf.h libpng1.6-*/png.h libpng1.6-*/pngconf.h "$deps/include/"

        printf 'libjpeg-turbo %s\nlibpng %s\n' "$jpeg_version" "$png_version" > "$deps/VERSIONS"
    )

    rm -rf "$work"
    touch "$stamp"
}

# Static libsndfile for kavrel-render and its tests, with the codecs it reads and writes through
# (libogg, libvorbis, FLAC, and Opus, which libsndfile takes only together with the other three),
# under $audio_deps, from Debian's sources. MPEG and the programs, examples and tests are left out.
build_audio_libraries() {
    local stamp="$audio_deps/.complete"
    [ -f "$stamp" ] && return

    ensure_source_entries
    local work
    work="$(mktemp -d)"
    rm -rf "$audio_deps"
    mkdir -p "$audio_deps"

    (
        cd "$work"
        local ogg_version vorbis_version flac_version opus_version sndfile_version
        ogg_version="$(fetch_source libogg)"
        vorbis_version="$(fetch_source libvorbis)"
        flac_version="$(fetch_source flac)"
        opus_version="$(fetch_source opus)"
        sndfile_version="$(fetch_source libsndfile)"
        log "libogg $ogg_version, libvorbis $vorbis_version, flac $flac_version, opus $opus_version, libsndfile $sndfile_version"

        # Each library finds the ones before it in the prefix only, never the build machine's.
        export PKG_CONFIG_LIBDIR="$audio_deps/lib/pkgconfig"
        local cross=(-G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
                     -DCMAKE_INSTALL_PREFIX="$audio_deps" -DCMAKE_PREFIX_PATH="$audio_deps"
                     -DKAVREL_WINDOWS_DEPS="$audio_deps" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
        build_one() {
            local name="$1" source="$2"
            shift 2
            logged "$name-configure" cmake -S "$source" -B "$name-build" "${cross[@]}" "$@"
            logged "$name-build" cmake --build "$name-build" -j "$jobs"
            logged "$name-install" cmake --install "$name-build"
        }

        build_one ogg libogg-*/ -DINSTALL_DOCS=OFF
        build_one vorbis libvorbis-*/
        # Stack protection and fortified sources would pull in MinGW's libssp.
        build_one flac flac-*/ -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
            -DINSTALL_MANPAGES=OFF -DWITH_OGG=ON -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF
        # Opus 1.3.1's release archive lacks the one CMake file that only picks the default build
        # type (the build type is given here).
        local opus_source
        opus_source="$(echo opus-*/)"
        [ -f "$opus_source/opus_buildtype.cmake" ] || touch "$opus_source/opus_buildtype.cmake"
        build_one opus "$opus_source" -DOPUS_STACK_PROTECTOR=OFF -DOPUS_BUILD_PROGRAMS=OFF
        # FLAC's headers declare dllimport unless told the library is static.
        build_one sndfile libsndfile-*/ -DCMAKE_C_FLAGS="-DFLAC__NO_DLL" \
            -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
            -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF \
            -DCMAKE_DISABLE_FIND_PACKAGE_Speex=ON -DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON
        grep -q "^#define HAVE_EXTERNAL_XIPH_LIBS 1" sndfile-build/src/config.h \
            || { log "libsndfile was configured without FLAC, Vorbis and Opus"; exit 1; }

        printf 'libogg %s\nlibvorbis %s\nflac %s\nopus %s\nlibsndfile %s\n' \
            "$ogg_version" "$vorbis_version" "$flac_version" "$opus_version" "$sndfile_version" > "$audio_deps/VERSIONS"
    )

    rm -rf "$work"
    touch "$stamp"
}

# Static expat, the XML parser behind Source/Common/SafeXml, under $xml_deps, from Debian's source.
# Without DTD support: every document with a DOCTYPE is refused anyway (and Debian's security
# patches to 2.5.0 test XML_DTD in a way its CMake build does not define).
build_xml_library() {
    local stamp="$xml_deps/.complete"
    [ -f "$stamp" ] && return

    ensure_source_entries
    local work
    work="$(mktemp -d)"
    rm -rf "$xml_deps"
    mkdir -p "$xml_deps"

    (
        cd "$work"
        local expat_version
        expat_version="$(fetch_source expat)"
        log "expat $expat_version"

        local cross=(-G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
                     -DCMAKE_INSTALL_PREFIX="$xml_deps" -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
        local source
        source="$(dirname "$(ls expat-*/CMakeLists.txt expat-*/expat/CMakeLists.txt 2>/dev/null | head -n 1)")"
        logged expat-configure cmake -S "$source" -B expat-build "${cross[@]}" \
            -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
            -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF -DEXPAT_DTD=OFF
        logged expat-build cmake --build expat-build -j "$jobs"
        logged expat-install cmake --install expat-build
        [ -f "$xml_deps/lib/libexpat.a" ] || { log "expat installed no lib/libexpat.a"; exit 1; }

        printf 'expat %s\n' "$expat_version" > "$xml_deps/VERSIONS"
    )

    rm -rf "$work"
    touch "$stamp"
}

# The cache keys: compiler version, so a new toolchain rebuilds the libraries.
compiler_version="$(x86_64-w64-mingw32-gcc-posix -dumpfullversion)"
deps="$cache/image-libs-gcc$compiler_version"
build_image_libraries
log "image libraries: $deps ($(tr '\n' ' ' < "$deps/VERSIONS"))"
xml_deps="$cache/xml-libs-gcc$compiler_version"
build_xml_library
log "XML library: $xml_deps ($(tr '\n' ' ' < "$xml_deps/VERSIONS"))"
audio_deps="$cache/audio-libs-gcc$compiler_version"
build_audio_libraries
log "audio libraries: $audio_deps ($(tr '\n' ' ' < "$audio_deps/VERSIONS"))"

# The update manifest's JSON reader is header-only (nlohmann-json): the headers of Debian's own
# package, copied into a folder that holds nothing else, so that the cross build never searches
# the build machine's /usr/include.
json_version="$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
json_headers="$cache/json-headers-$json_version"
if [ ! -f "$json_headers/.complete" ]; then
    rm -rf "$json_headers"
    mkdir -p "$json_headers/include"
    cp -R /usr/include/nlohmann "$json_headers/include/"
    touch "$json_headers/.complete"
fi
log "JSON headers: $json_headers"

#-----------------------------------------------------------------------------------------------
# The cross build.
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DKAVREL_WINDOWS_DEPS="$deps" -DKAVREL_WINDOWS_AUDIO_DEPS="$audio_deps" -DKAVREL_WINDOWS_JSON_HEADERS="$json_headers" \
    -DKAVREL_WINDOWS_XML_DEPS="$xml_deps" -DKAVREL_TESTS=ON -DKAVREL_BENCH=OFF \
    -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5
cmake --build "$build_dir" -j "$jobs"

log "built $build_dir/KavrelMod_artefacts/Release/VST3/KAVREL MOD Free.vst3"

if [ "${KAVREL_WINDOWS_TESTS:-1}" = "0" ]; then
    exit 0
fi

#-----------------------------------------------------------------------------------------------
# Tests under Wine, in a prefix of their own inside the build folder: the Windows user folder the
# tests see (%APPDATA%) is a scratch folder, never the real one.
export WINEPREFIX="$root/$build_dir/wine-prefix"
export WINEDEBUG=-all
# No debugger: a program that crashes then ends at once with a failure, where Wine would wait
# for its debugger until the test timed out.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=;winedbg.exe="
# Latin fonts only, no Japanese one: the editor's Japanese texts must draw with the typeface the
# plug-in embeds, as on a Windows machine (Wine registers the fonts it sees when the prefix is made).
export FONTCONFIG_FILE="$root/cmake/windows/WineFonts.conf"
rm -rf "$WINEPREFIX"
"$wine" wineboot --init > /dev/null 2>&1
"$wineserver" -w

# Validators and host tests get HOME in the build tree too (Wine maps it to the prefix's user).
export HOME="$root/$build_dir/test-home/windows"
mkdir -p "$HOME"

xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    set -euo pipefail
    wine="$1"; wineserver="$2"; build_dir="$3"; jobs="$4"
    # One wineserver for the whole run keeps every Wine start cheap.
    "$wineserver" -p
    trap "\"$wineserver\" -k 2>/dev/null || true" EXIT
    # Wine starts its services and desktop with the first program; started here, they never hold
    # on to the output pipe of a test (CTest would wait for it until the test times out).
    "$wine" wineboot > /dev/null 2>&1 < /dev/null
    # A failed case that drives windows (display-timing) or starts another program (process-start:
    # under Wine a start can fail or meet a file still held by another process), or whose test
    # program ended before the case began (not-started: Wine can fail to start the program itself),
    # runs once more; a failure of any other case, or a second one, fails the run. Cases that passed only on the
    # second run are named at the end of the log.
    scripts/run-ctest.sh "$build_dir" display-timing,process-start,not-started --output-on-failure -j "$jobs" --timeout 600 \
        | tee "$build_dir/ctest-windows.log"
' _ "$wine" "$wineserver" "$build_dir" "$jobs"
