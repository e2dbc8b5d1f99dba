#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test. Idempotent.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang clang-format clang-16 libclang-rt-16-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libjavascriptcoregtk-4.1-dev libcurl4-openssl-dev libnotify-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev libasio-dev
  libbrotli-dev libsodium-dev libpng-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libssl-dev
  # run: WebKit's process sandbox, fonts for the Persian text and the card emoji
  bubblewrap xdg-dbus-proxy fonts-dejavu-core fonts-noto-color-emoji ca-certificates
  # end-to-end tests: display, window manager, session bus, X tools, TLS stub service
  xvfb xauth openbox wmctrl xdotool x11-utils imagemagick dbus dbus-x11
  python3 python3-gi python3-dbus openssl iproute2 util-linux curl
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
