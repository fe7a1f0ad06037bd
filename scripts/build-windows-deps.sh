#!/usr/bin/env bash
# Builds the libraries of the Windows programs from Debian's source packages with
# MinGW-w64, static, into $1 (default build-windows/deps): bzip2, pugixml, libdivsufsort
# (the publisher's suffix sorting), libsodium (the release's signature) and libcurl (HTTP
# and HTTPS only, TLS by Windows' own Schannel). Each is built once; a later run
# with the prefix in place does nothing. GoogleTest's source comes with libgtest-dev.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/build-windows/deps}")"
prefix="$out/prefix"
triple=x86_64-w64-mingw32
for tool in $triple-g++-posix dpkg-source autoreconf libtoolize; do
  command -v "$tool" >/dev/null || {
    echo "build-windows-deps.sh: $tool is missing (Debian packages g++-mingw-w64-x86-64-posix, dpkg-dev, autoconf, automake and libtool)" >&2
    exit 1
  }
done
export CC=$triple-gcc-posix CXX=$triple-g++-posix AR=$triple-ar RANLIB=$triple-ranlib
mkdir -p "$out/src" "$prefix/lib" "$prefix/include"

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# A deb-src entry made from the machine's own Debian source list: the same addresses
# and suites, so that no registry's name is written here.
source_list=/etc/apt/sources.list.d/orvane-deb-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src ' /etc/apt/sources.list; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | "${sudo_cmd[@]}" tee "$source_list" >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/orvane-deb-src.list >/dev/null
  else
    echo "build-windows-deps.sh: no Debian source list to make a deb-src entry from" >&2
    exit 1
  fi
  "${sudo_cmd[@]}" apt-get update -qq
fi

# Fetches and unpacks a source package once; prints its folder.
fetch()
{
  local package=$1 folder
  folder=$(find "$out/src" -maxdepth 1 -type d -name "$package-[0-9]*" | head -n 1)
  if [ -z "$folder" ]; then
    (cd "$out/src" && apt-get source -qq "$package" >/dev/null 2>&1) || {
      echo "build-windows-deps.sh: apt-get source $package failed" >&2
      exit 1
    }
    folder=$(find "$out/src" -maxdepth 1 -type d -name "$package-[0-9]*" | head -n 1)
  fi
  echo "$folder"
}

jobs=$(nproc)

if [ ! -f "$prefix/lib/libbz2.a" ]; then
  echo "Building bzip2 for Windows"
  src=$(fetch bzip2)
  objects=()
  for unit in blocksort huffman crctable randtable compress decompress bzlib; do
    $CC -O2 -D_FILE_OFFSET_BITS=64 -c "$src/$unit.c" -o "$out/src/bz-$unit.o"
    objects+=("$out/src/bz-$unit.o")
  done
  $AR rcs "$prefix/lib/libbz2.a" "${objects[@]}"
  cp "$src/bzlib.h" "$prefix/include/"
fi

if [ ! -f "$prefix/lib/libpugixml.a" ]; then
  echo "Building pugixml for Windows"
  src=$(fetch pugixml)
  cmake -S "$src" -B "$out/pugixml-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$out/pugixml-build" --target install >/dev/null
fi

if [ ! -f "$prefix/lib/libdivsufsort.a" ]; then
  echo "Building libdivsufsort for Windows"
  src=$(fetch libdivsufsort)
  cmake -S "$src" -B "$out/divsufsort-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DIVSUFSORT64=OFF \
    -DUSE_OPENMP=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$out/divsufsort-build" --target install >/dev/null
fi

if [ ! -f "$prefix/lib/libsodium.a" ]; then
  echo "Building libsodium for Windows"
  src=$(fetch libsodium)
  # Debian's source holds no configure script: made once, as its own build does.
  if [ ! -x "$src/configure" ]; then
    (cd "$src" && autoreconf -fi >"$out/sodium-autoreconf.log" 2>&1) || {
      echo "build-windows-deps.sh: libsodium's autoreconf failed; see $out/sodium-autoreconf.log" >&2
      exit 1
    }
  fi
  mkdir -p "$out/sodium-build"
  # Without the stack protector, which would need MinGW's libssp beside each program.
  (cd "$out/sodium-build" && "$src/configure" --host=$triple --prefix="$prefix" --enable-static --disable-shared \
    --disable-ssp --disable-dependency-tracking >"$out/sodium-configure.log" 2>&1) || {
    echo "build-windows-deps.sh: libsodium's configure failed; see $out/sodium-configure.log" >&2
    exit 1
  }
  make -C "$out/sodium-build" -j"$jobs" >"$out/sodium-make.log" 2>&1 || {
    echo "build-windows-deps.sh: libsodium's build failed; see $out/sodium-make.log" >&2
    exit 1
  }
  make -C "$out/sodium-build" install >/dev/null
fi

if [ ! -f "$prefix/lib/libcurl.a" ]; then
  echo "Building libcurl for Windows (a few minutes)"
  src=$(fetch curl)
  mkdir -p "$out/curl-build"
  (cd "$out/curl-build" && "$src/configure" --host=$triple --prefix="$prefix" --enable-static --disable-shared \
    --with-schannel --without-zlib --without-brotli --without-zstd --without-libpsl \
    --without-libidn2 --without-nghttp2 --without-librtmp --without-libssh2 --without-libgsasl \
    --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
    --disable-pop3 --disable-imap --disable-smtp --disable-gopher --disable-mqtt --disable-smb \
    --disable-ftp --disable-file --disable-manual --disable-docs --disable-ntlm --disable-alt-svc \
    >"$out/curl-configure.log" 2>&1) || {
    echo "build-windows-deps.sh: curl's configure failed; see $out/curl-configure.log" >&2
    exit 1
  }
  make -C "$out/curl-build/lib" -j"$jobs" >"$out/curl-make.log" 2>&1
  make -C "$out/curl-build/lib" install >/dev/null
  make -C "$out/curl-build/include" install >/dev/null
fi
echo "Windows libraries in $prefix"
