#!/usr/bin/env bash
# Installs Debian 12 packages that are missing, skipping what is there: one apt-get update and one
# install for all of them, nothing at all when every one is installed.
#
#   scripts/install-deps.sh                         what the build, the tests and the tools need (@project)
#   scripts/install-deps.sh @project @fuzz          named groups (below), in any number
#   scripts/install-deps.sh @package-tests unzip    groups and single packages mixed
#
# An argument starting with @ names a group; any other is a package name (Debian's names never
# start with @).
set -euo pipefail

group() {
    case "$1" in
        # The build, the tests and the tools (clang-format-14: the test command's formatting check).
        project)
            echo build-essential cmake pkg-config ccache clang-format-14 \
                juce-modules-source libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libasound2-dev libfreetype-dev libfontconfig1-dev \
                libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libgl-dev \
                libgtest-dev libgmock-dev libbenchmark-dev \
                libsndfile1-dev libexpat1-dev \
                xvfb xauth fonts-ipafont-gothic libxtst-dev \
                lv2-dev lilv-utils sordi serdi python3 ;;
        # scripts/package.sh: the Debian package, the archives and the Windows installer.
        package) echo dpkg-dev lintian nsis zip binutils ;;
        # scripts/package.sh with the Windows files: the MinGW objcopy and strip.
        package-windows) echo binutils-mingw-w64-x86-64 ;;
        # scripts/test-packages.sh: Python (WAV headers, clap-info's report), Xvfb (the Standalone
        # app), unzip, lv2info.
        package-tests) echo python3 xvfb xauth unzip lilv-utils ;;
        # scripts/fuzz.sh: clang with libFuzzer and the sanitizer runtimes.
        fuzz) echo clang libclang-rt-dev ;;
        # scripts/build-windows.sh: the cross toolchain, nasm (libjpeg-turbo's SIMD code), Wine;
        # DejaVu is the one font family the Wine prefix is given (cmake/windows/WineFonts.conf).
        windows) echo g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nasm dpkg-dev wine64 xvfb xauth fonts-dejavu-core ;;
        *) echo "install-deps.sh: no group @$1" >&2; return 1 ;;
    esac
}

[ $# -gt 0 ] || set -- @project

packages=()
for arg in "$@"; do
    if [[ "$arg" == @* ]]; then
        members="$(group "${arg#@}")" || exit 2
        read -r -a list <<< "$members"
        packages+=("${list[@]}")
    else
        packages+=("$arg")
    fi
done

missing=()
for p in "${packages[@]}"; do
    [[ " ${missing[*]} " == *" $p "* ]] && continue
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
