#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for SECONDS on a
# scratch copy of its seed corpus, one target after another; prints one line per target
# with its executions and findings. Exits non-zero when any target found something or
# did not run. Findings (crashing inputs) stay in the build dir under fuzz-runs/TARGET/.
#
#   scripts/fuzz.sh SECONDS [TARGET...]     (default: every target)
#   FUZZ_BUILD_DIR=dir                      build dir (default: build-fuzz beside build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
all_targets=(fuzz_manifest fuzz_settings fuzz_pack fuzz_stream_walker fuzz_resource_archive fuzz_bzip2_encoder fuzz_bzip2_blocks)

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds="$1"
shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  if [ ! -d "$root/fuzz/corpus/$t" ]; then
    echo "scripts/fuzz.sh: $t: no such fuzz target (no fuzz/corpus/$t)" >&2
    exit 2
  fi
done

build="$(realpath -m "${FUZZ_BUILD_DIR:-$root/build-fuzz}")" # libFuzzer gets absolute paths
# Configured once; later builds re-run CMake by themselves when a CMakeLists.txt changes.
if ! grep -qs '^ORVANE_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVANE_FUZZ=ON >/dev/null
fi
# Quiet unless it fails: ninja prints a compiler's errors on standard output.
if ! cmake --build "$build" --target "${targets[@]}" >"$build/fuzz-build.log" 2>&1; then
  grep -E -B2 -A6 'error|FAILED' "$build/fuzz-build.log" >&2 || tail -n 40 "$build/fuzz-build.log" >&2
  echo "scripts/fuzz.sh: the fuzz targets did not build (log: $build/fuzz-build.log)" >&2
  exit 1
fi

# UBSan findings end the run like ASan's; leaks count too.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1"

status=0
for t in "${targets[@]}"; do
  work="$build/fuzz-runs/$t"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings" "$work/tmp"
  cp "$root/fuzz/corpus/$t/"* "$work/corpus/"
  args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$work/findings/")
  [ -f "$root/fuzz/$t.dict" ] && args+=(-dict="$root/fuzz/$t.dict")
  rc=0
  TMPDIR="$work/tmp" nice -n 10 "$build/fuzz/$t" "${args[@]}" "$work/corpus" >"$work/log" 2>&1 || rc=$?
  executions="$(awk '/stat::number_of_executed_units:/ {print $2}' "$work/log" | tail -n 1)"
  findings="$(find "$work/findings" -type f | wc -l)"
  printf '%-24s %12s executions  %s findings\n' "$t" "${executions:-?}" "$findings"
  if [ "$rc" -ne 0 ] || [ "$findings" -ne 0 ] || [ -z "$executions" ]; then
    status=1
    echo "  $t: exit code $rc; log: $work/log" >&2
    find "$work/findings" -type f -printf '  finding: %p\n' >&2
  fi
  rm -rf "$work/tmp"
done
exit "$status"
