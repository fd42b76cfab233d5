#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the tools need, skipping what is there.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache
    juce-modules-source libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libsndfile1-dev libexpat1-dev
    xvfb xauth fonts-ipafont-gothic libxtst-dev
    lv2-dev lilv-utils sordi serdi python3
)

missing=()
for p in "${packages[@]}"; do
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
