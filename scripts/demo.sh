#!/usr/bin/env bash
# The demo: builds everything, makes a demo game, publishes it, serves it with PHP's
# built-in server on 127.0.0.1, configures a launcher copy with confector and starts
# it in an empty folder. On your display when there is one; otherwise under Xvfb,
# where it waits for the update to end and writes a screenshot.
#
#   scripts/demo.sh [--headless] [--screenshot FILE]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
work="$build/demo"
port="${DEMO_PORT:-8642}"
screenshot="$work/screenshot.png"
headless=0
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1 ;;
    --screenshot) screenshot="$2"; shift ;;
    *) echo "usage: scripts/demo.sh [--headless] [--screenshot FILE]" >&2; exit 2 ;;
  esac
  shift
done
[ -n "${DISPLAY:-}" ] || headless=1

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

echo "Making the demo game in $work/game"
rm -rf "$work"
mkdir -p "$work"
"$root/scripts/make-demo-game.sh" "$work/game"

echo "Configuring a launcher and publishing the update tree"
mkdir -p "$work/player"
cp "$build/orvane-launcher" "$work/player/orvane-launcher"
"$build/tools/confector" set "$work/player/orvane-launcher" --address "http://127.0.0.1:$port/" \
  --game "bin/orvane-game" --shortcut "Orvane" --skip-shortcut 1
# The launcher's own entry: the configured copy, so the player's launcher is current.
"$build/tools/orvane-publish" "$work/game" "$work/tree" --critical 'bin/*' --once 'config/*' \
  --self "$work/player/orvane-launcher"

echo "Serving the tree on http://127.0.0.1:$port/"
php -S "127.0.0.1:$port" -t "$work/tree" "$root/server/router.php" >"$work/php.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/files.xml" && break
  sleep 0.1
done

# Qt WebEngine refuses to start as root without this; the program never sets it itself.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1

if [ "$headless" -eq 0 ]; then
  echo "Starting the launcher on $DISPLAY (close it or press Start to end the demo)"
  (cd "$work/player" && ./orvane-launcher)
  exit 0
fi

display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1024x768x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1
# A desktop as players have one: a window manager, and a compositor for the skin's
# soft edges.
DISPLAY="$display" HOME="$work" openbox >/dev/null 2>&1 &
pids+=($!)
DISPLAY="$display" xcompmgr >/dev/null 2>&1 &
pids+=($!)
echo "Starting the launcher under Xvfb ($display) with openbox"
(cd "$work/player" && DISPLAY="$display" ./orvane-launcher >"$work/launcher.log" 2>&1) &
pids+=($!)
for _ in $(seq 600); do
  [ -f "$work/player/bin/data.dat" ] && break
  sleep 0.2
done
[ -f "$work/player/bin/data.dat" ] || { echo "the update did not finish; see $work/launcher.log" >&2; exit 1; }
sleep 2 # let the last frames of the Start animation paint
# Where the window manager placed the skin's window (the first of the two).
corner=$(DISPLAY="$display" xdotool search --onlyvisible --name '^Orvane$' getwindowgeometry --shell %1 |
  awk -F= '$1 == "X" { x = $2 } $1 == "Y" { y = $2 } END { print x "+" y }')
DISPLAY="$display" import -window root -crop "800x600+$corner" +repage "$screenshot"
echo "The update finished; screenshot: $screenshot"
diff -r -q --exclude=data.dat --exclude=.orvane "$work/game" "$work/player" | grep -v "Only in $work/player: orvane-launcher" || echo "The player's folder is a byte-identical copy of the game."
