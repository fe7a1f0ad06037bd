#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run the demo.
# Idempotent: when everything is there it says nothing and changes nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libcurl4-openssl-dev libssl-dev libbz2-dev libdivsufsort-dev libpugixml-dev libsodium-dev minisign
  qt6-base-dev qt6-webengine-dev libgl-dev libxcb1-dev
  libgtest-dev libgmock-dev
  php-cli php-bz2 curl bzip2
  nginx php-fpm
  xvfb xcompmgr x11-utils imagemagick fonts-dejavu-core fonts-quattrocento
  lbzip2 pbzip2 time bc procps
  xdotool wmctrl dbus-daemon dbus-bin openbox fluxbox
  clang libclang-rt-14-dev
  openssl
  g++-mingw-w64-x86-64-posix dpkg-dev wine wine64 autoconf automake libtool
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
