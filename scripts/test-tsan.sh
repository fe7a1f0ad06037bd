#!/usr/bin/env bash
# The threaded parts under ThreadSanitizer (g++), in build-tsan (or $TSAN_BUILD_DIR):
# every suite except those of the skinned controls and the window. Those drive Qt Gui,
# which is not built with ThreadSanitizer, so its own locking is invisible to it and
# would be reported as races of ours. The engine suites cover the checker threads,
# Synchronize and Queue with a dispatcher as window thread, and message boxes shown
# from the run's thread. Extra arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="${TSAN_BUILD_DIR:-$root/build-tsan}"
gui_suites='^(controls_tests|window_tests|window_e2e_tests)$'
flags="-fsanitize=thread -fno-omit-frame-pointer"
# Warnings are the normal build's business: instrumented code makes g++ warn falsely
# (-Wmaybe-uninitialized inside std::regex and std::function, for one).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
# Each suite's executable has the suite's name; build just those (and what they use).
mapfile -t suites < <(cd "$build" && ctest -N -E "$gui_suites" | sed -n 's/^ *Test *#[0-9]*: *//p')
cmake --build "$build" --target "${suites[@]}"

export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 -E "$gui_suites" "$@"
