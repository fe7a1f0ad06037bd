#!/usr/bin/env bash
# Builds the skin generator (in build/ or $BUILD_DIR) and draws the default skin into
# resources/skin/. Extra arguments go to the generator, for example
#   scripts/make-skin.sh --mockup /tmp/skin-mockup.png --sheet /tmp/skin-sheet.png
# to also compose the whole window and a sheet of every button state for looking.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${CMAKE_EXTRA:-} >/dev/null
cmake --build "$build" --target orvane-skin-gen
QT_QPA_PLATFORM=offscreen "$build/tools/orvane-skin-gen" "$root/resources/skin" "$@"
