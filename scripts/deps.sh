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
  # the Windows pieces: cross compiler and resource compiler, Wine to run them, resource reader
  mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 icoutils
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

# Brotli has no mingw package: the Windows build compiles its decoder from Debian's own source
# package of the same suite, kept outside the tree.
brotli_source=/usr/local/src/kavro-mingw/brotli
if [[ ! -f $brotli_source/c/include/brotli/decode.h ]]; then
  sources=/etc/apt/sources.list.d/kavro-deb-src.sources
  if [[ ! -f $sources ]]; then
    # The main suite's stanza only: the security mirror here serves no sources.
    sed -n '/^Types: deb$/,/^$/{p;/^$/q}' /etc/apt/sources.list.d/debian.sources |
      sed 's/^Types: deb$/Types: deb-src/' >"$sources"
    apt-get update -q
  fi
  scratch=$(mktemp -d)
  chmod 755 "$scratch"  # apt fetches as its own user
  (cd "$scratch" && apt-get source -q brotli >/dev/null && mv brotli-*/ brotli)
  mkdir -p "$(dirname "$brotli_source")"
  rm -rf "$brotli_source"
  mv "$scratch/brotli" "$brotli_source"
  rm -rf "$scratch"
fi
