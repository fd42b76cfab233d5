#!/bin/sh
# What the render benchmark (bench/render-bench.sh) needs beyond the build: sox, the peer it is
# compared with and the maker of its test files. Debian 12; run as root or with sudo.
set -eu

if command -v sox >/dev/null 2>&1; then
    echo "sox is installed: $(command -v sox)"
    exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends sox
