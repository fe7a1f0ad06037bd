#!/usr/bin/env bash
# The demo: builds everything, makes a demo game, publishes it, serves it with PHP's
# built-in server on 127.0.0.1, configures a launcher copy with confector and starts
# it in an empty folder. On your display when there is one; otherwise under Xvfb,
# where it waits for the update to end and writes a screenshot.
#
# With --windows, the same with the Windows programs: built with MinGW-w64 as
# scripts/test-windows.sh builds them (into $WINDOWS_BUILD_DIR, default build-windows/,
# against the libraries in $WINDOWS_DEPS, default $WINDOWS_BUILD_DIR/deps, made when missing),
# the game's program a Windows one, the publisher, confector and the launcher
# (orvane-launcher.exe) run by Wine in a Wine prefix of the demo's own.
#
#   scripts/demo.sh [--windows] [--headless] [--screenshot FILE]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
port="${DEMO_PORT:-8642}"
screenshot=""
headless=0
windows=0
usage() { echo "usage: scripts/demo.sh [--windows] [--headless] [--screenshot FILE]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1 ;;
    --windows) windows=1 ;;
    --screenshot) [ $# -ge 2 ] || usage; screenshot="$2"; shift ;;
    *) usage ;;
  esac
  shift
done
[ -n "${DISPLAY:-}" ] || headless=1

"$root/scripts/install-deps.sh"

if [ "$windows" -eq 0 ]; then
  build="${BUILD_DIR:-$root/build}"
  "$root/scripts/build.sh"
  launcher=orvane-launcher
  game_program="bin/orvane-game"
else
  build="${WINDOWS_BUILD_DIR:-$root/build-windows}"
  # A Wine prefix of the demo's own, kept beside the build (making one takes a while):
  # Wine's desktop process keeps the display of the first program that starts in a
  # prefix. The build runs orvane-res.exe under Wine too. Nothing here needs Wine's .NET
  # or HTML engines, whose installers would be offered.
  export WINEPREFIX="$build/demo-wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$build"
  wineboot --init >/dev/null 2>&1 || true
  wineserver --wait || true
  deps="${WINDOWS_DEPS:-$build/deps}"
  "$root/scripts/build-windows-deps.sh" "$deps"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DORVANE_WINDOWS_DEPS="$deps/prefix" >/dev/null
  cmake --build "$build" --target orvane-launcher orvane-publish confector
  launcher=orvane-launcher.exe
  game_program='bin\orvane-game.exe'
  # Wine turns Linux file names into Windows ones by the locale's character set: the
  # demo game's names are UTF-8.
  export LC_ALL=C.UTF-8
fi
work="$build/demo"
[ -n "$screenshot" ] || screenshot="$work/screenshot.png"

pids=()
cleanup()
{
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # What still runs in the demo's Wine prefix ends with the demo.
  [ "$windows" -eq 0 ] || wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

# Runs one of the Windows build's tools under Wine; arguments that are files or folders
# are given as Windows paths (winepath -w) by the caller.
windows_tool() { wine "$build/tools/$1.exe" "${@:2}"; }
windows_path() { winepath -w "$1"; }

echo "Making the demo game in $work/game"
rm -rf "$work"
mkdir -p "$work"
if [ "$windows" -eq 0 ]; then
  "$root/scripts/make-demo-game.sh" "$work/game"
else
  "$root/scripts/make-demo-game.sh" "$work/game" --windows
fi

echo "Configuring a launcher and publishing the update tree"
mkdir -p "$work/player"
cp "$build/$launcher" "$work/player/$launcher"
# The launcher's own entry: the configured copy, so the player's launcher is current.
if [ "$windows" -eq 0 ]; then
  "$build/tools/confector" set "$work/player/$launcher" --address "http://127.0.0.1:$port/" \
    --game "$game_program" --shortcut "Orvane" --skip-shortcut 1
  "$build/tools/orvane-publish" "$work/game" "$work/tree" --critical 'bin/*' --once 'config/*' \
    --self "$work/player/$launcher"
else
  windows_tool confector set "$(windows_path "$work/player/$launcher")" --address "http://127.0.0.1:$port/" \
    --game "$game_program" --shortcut "Orvane" --skip-shortcut 1
  windows_tool orvane-publish "$(windows_path "$work/game")" "$(windows_path "$work/tree")" \
    --critical 'bin/*' --once 'config/*' --self "$(windows_path "$work/player/$launcher")" --self-name "$launcher"
  # The launcher then starts a new Wine session, with its display.
  wineserver --wait || true
fi

echo "Serving the tree on http://127.0.0.1:$port/"
php -S "127.0.0.1:$port" -t "$work/tree" "$root/server/router.php" >"$work/php.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/files.xml" && break
  sleep 0.1
done

# Qt WebEngine refuses to start as root without this; the program never sets it itself.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1

start_launcher()
{
  if [ "$windows" -eq 0 ]; then
    ./orvane-launcher
  else
    wine ./orvane-launcher.exe
  fi
}

if [ "$headless" -eq 0 ]; then
  echo "Starting the launcher on $DISPLAY (close it or press Start to end the demo)"
  (cd "$work/player" && start_launcher)
  exit 0
fi

# A display of the demo's own: Xvfb picks a free one and names it.
Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
display=":$(head -n 1 "$work/display")"
# A desktop as players have one: a window manager, and a compositor for the skin's
# soft edges.
DISPLAY="$display" HOME="$work" openbox >/dev/null 2>&1 &
pids+=($!)
DISPLAY="$display" xcompmgr >/dev/null 2>&1 &
pids+=($!)
echo "Starting the launcher under Xvfb ($display) with openbox"
(cd "$work/player" && DISPLAY="$display" start_launcher >"$work/launcher.log" 2>&1) &
pids+=($!)
# The run log's last line says how the run ended.
run_end=""
for _ in $(seq 600); do
  run_end=$(grep -F '] run end: ' "$work/player/.orvane/launcher.log" 2>/dev/null | tail -n 1) || true
  [ -n "$run_end" ] && break
  sleep 0.2
done
case "$run_end" in
  *"] run end: done "*) ;;
  *) echo "the update did not finish (${run_end:-no end in the run log}); see $work/launcher.log" >&2; exit 1 ;;
esac
sleep 2 # let the last frames of the Start animation paint
# Where the window manager placed the skin's window (the first of the two; the
# controls' window stands at the same place).
corner=$(DISPLAY="$display" xdotool search --onlyvisible --name '^Orvane$' getwindowgeometry --shell %1 |
  awk -F= '$1 == "X" { x = $2 } $1 == "Y" { y = $2 } END { print x "+" y }')
DISPLAY="$display" import -window root -crop "800x600+$corner" +repage "$screenshot"
echo "The update finished; screenshot: $screenshot"
diff -r -q --exclude=data.dat --exclude=.orvane "$work/game" "$work/player" | grep -v "Only in $work/player: $launcher" || echo "The player's folder is a byte-identical copy of the game."
