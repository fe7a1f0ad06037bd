#!/usr/bin/env bash
# Builds the Windows programs (MinGW-w64, libraries from Debian's sources) and runs their
# suites under Wine against servers on 127.0.0.1. Extra arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${WINDOWS_BUILD_DIR:-$root/build-windows}"
# The build runs Windows programs too (resources are attached by orvane-res.exe). Wine
# makes its prefix on first use, which takes a while: once here, before anything else.
# Nothing here needs Wine's .NET or HTML engines, whose installers would be offered.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >/dev/null 2>&1 || true
wineserver --wait || true
"$root/scripts/build-windows-deps.sh" "$build/deps"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DORVANE_WINDOWS_DEPS="$build/deps/prefix" >/dev/null
cmake --build "$build"
status=0
(cd "$build" && ctest --output-on-failure -j2 "$@") || status=$?
# The launcher's window under Wine, on Xvfb with openbox: a suite of the Linux build
# drives it with the X tools (scripts/build.sh makes that build; without it, skipped).
linux="${BUILD_DIR:-$root/build}"
if [ -f "$linux/build.ninja" ]; then
  cmake --build "$linux" --target windows_window_tests
  (cd "$linux" && ORVANE_WINDOWS_BUILD="$build" ctest --output-on-failure -R '^windows_window_tests$') || status=$?
else
  echo "test-windows.sh: no Linux build in $linux, the Windows window suite is not run" >&2
fi
exit "$status"
