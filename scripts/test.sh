#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
# The programs as a packager builds them (Release, -O3) too, warnings as errors: some
# warnings only the optimiser sees, and they must be met here rather than by a packager.
release="${RELEASE_BUILD_DIR:-$root/build-release}"
cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$release" --target orvane-launcher confector orvane-publish orvane-sync orvane-pack orvane-res orvane-skin-gen
# A few seconds of each fuzz target, so that a broken one is caught (its own clang build).
fuzz_status=0
"$root/scripts/fuzz.sh" 3 || fuzz_status=$?
build="${BUILD_DIR:-$root/build}"
cd "$build"
linux_status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 "$@" || linux_status=$?
# The Windows programs and their suites under Wine, after the Linux ones.
windows_status=0
"$root/scripts/test-windows.sh" || windows_status=$?
if [ "$linux_status" -ne 0 ] || [ "$windows_status" -ne 0 ]; then
  echo "scripts/test.sh: Linux suites exit code $linux_status, Windows suites exit code $windows_status" >&2
  exit 1
fi
if [ "$fuzz_status" -ne 0 ]; then
  echo "scripts/fuzz.sh: the short fuzz run failed (exit code $fuzz_status)" >&2
  exit "$fuzz_status"
fi
