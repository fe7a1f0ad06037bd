#!/usr/bin/env bash
# Makes a demo game folder: a few hundred files in nested folders, two above 9 MiB,
# names with blanks and non-ASCII letters, and a tiny game program that shows it started:
# bin/orvane-game, or with --windows bin/orvane-game.exe (built with MinGW-w64).
#   scripts/make-demo-game.sh FOLDER [--windows]
set -euo pipefail
case "${1:-}:${2:-}" in
  ?*: | ?*:--windows) ;;
  *) echo "usage: scripts/make-demo-game.sh FOLDER [--windows]" >&2; exit 2 ;;
esac
game="$1"
windows="${2:-}"
mkdir -p "$game/bin" "$game/config" "$game/data/maps" "$game/data/textures" "$game/data/sound" \
  "$game/data/Zaklęte Miasta" "$game/locale/ar"

if [ -n "$windows" ]; then
  # The demo game for Windows: started by the launcher in the game's folder, it says so.
  source="$(mktemp --suffix=.c)"
  trap 'rm -f "$source"' EXIT
  cat > "$source" <<'GAME'
#include <windows.h>
#include <stdio.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show)
{
    (void)instance, (void)previous, (void)arguments, (void)show;
    SYSTEMTIME now;
    GetLocalTime(&now);
    FILE* file = fopen("started.txt", "w");
    if (file) {
        fprintf(file, "Orvane started at %04d-%02d-%02d %02d:%02d:%02d\n", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
        fclose(file);
    }
    MessageBoxW(NULL, L"Orvane: the game started.", L"Orvane", MB_OK | MB_ICONINFORMATION);
    return 0;
}
GAME
  x86_64-w64-mingw32-gcc-posix -O2 -Wall -Wextra -Werror -mwindows -static -s -o "$game/bin/orvane-game.exe" "$source"
else
  cat > "$game/bin/orvane-game" <<'GAME'
#!/bin/sh
# The demo game: says that it started.
cd "$(dirname "$0")/.."
echo "Orvane started at $(date)" > started.txt
if [ -n "$DISPLAY" ] && command -v xmessage >/dev/null; then
  xmessage -center "Orvane: the game started." &
fi
GAME
fi
printf 'volume=7\nlanguage=en\n' > "$game/config/user.cfg"

# Deterministic contents: reproducible pseudo-random bytes from a fixed seed.
# (The generators end on a closed pipe once head has enough; that is not a failure.)
bytes() { (set +o pipefail; openssl enc -aes-128-ctr -nosalt -pass "pass:orvane-$2" -pbkdf2 -in /dev/zero 2>/dev/null | head -c "$1"); }
repeat() { (set +o pipefail; yes "$1" | head -c "$2"); }

bytes $((10 * 1024 * 1024)) big1 > "$game/data/maps/Highlands of Veyr.pak"
bytes $((12 * 1024 * 1024)) big2 > "$game/data/textures/terrain atlas.pak"
for i in $(seq 1 120); do
  bytes $((2000 + i * 173)) "t$i" > "$game/data/textures/tile_$i.tex"
done
for i in $(seq 1 80); do
  repeat "sound bank $i" $((5000 + i * 311)) > "$game/data/sound/bank_$i.snd"
done
for i in $(seq 1 60); do
  printf 'map %d\n' "$i" | head -c 100 > "$game/data/maps/zone_$i.map"
  bytes 3000 "m$i" >> "$game/data/maps/zone_$i.map"
done
for name in "Północna Brama" "Ruiny Świątyni" "Łąki" "Gród nad Wisłą"; do
  bytes 40000 "$name" > "$game/data/Zaklęte Miasta/$name.zone"
done
printf 'مرحبا بكم في أورفان\n' > "$game/locale/ar/strings.txt"
printf 'Welcome to Orvane\n' > "$game/locale/strings.txt"
head -c 65536 /dev/zero > "$game/data/empty space.bin"
