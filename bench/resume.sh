#!/usr/bin/env bash
# The resume figure: one large file served by nginx (which answers Range as web servers
# do), an install killed once the bytes it kept pass --at percent of the compressed copy,
# then a run that goes on from there. The bytes nginx sent for the copy in each run are
# read from its access log: the second run should fetch about what the first one had
# not. See bench/README.md.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
work="${TMPDIR:-/tmp}/orvane-bench-resume"
bytes=$((1 << 30))
at=90
runs=1

usage()
{
    echo "bench/resume.sh [--bytes N[K|M|G]] [--at PERCENT] [--runs N] [--work DIR]" >&2
    exit 2
}

size_arg()
{
    case $1 in
    *[Kk]) echo $((${1%?} << 10)) ;;
    *[Mm]) echo $((${1%?} << 20)) ;;
    *[Gg]) echo $((${1%?} << 30)) ;;
    *[!0-9]* | "") echo "bench/resume.sh: not a size: $1" >&2; exit 2 ;;
    *) echo "$1" ;;
    esac
}

while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case $1 in
    --bytes) bytes=$(size_arg "$2") ;;
    --at) at=$2 ;;
    --runs) runs=$2 ;;
    --work) work=$2 ;;
    *) usage ;;
    esac
    shift 2
done

say() { printf '%s\n' "$*" >&2; }

for tool in nginx curl bc; do
    command -v "$tool" >/dev/null || { say "bench/resume.sh: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done
if [ ! -x "$build/tools/orvane-sync" ] || [ ! -x "$build/tools/orvane-publish" ]; then
    say "building into $build"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target orvane-sync orvane-publish >/dev/null
fi
gentree="$build/bench/gentree"
if [ ! -x "$gentree" ] || [ "$root/bench/gentree.cpp" -nt "$gentree" ]; then
    mkdir -p "$build/bench"
    g++ -std=c++20 -O2 -o "$gentree" "$root/bench/gentree.cpp"
fi

mkdir -p "$work"
game="$work/single"
if [ ! -f "$game.args" ] || [ "$(cat "$game.args")" != "$bytes" ] || [ ! -d "$game.tree" ]; then
    say "making $game"
    rm -rf "$game" "$game.tree"
    "$gentree" "$game" --kinds single --bytes "$bytes"
    "$build/tools/orvane-publish" "$game" "$game.tree" >/dev/null
    echo "$bytes" >"$game.args"
fi
copy_path=$(cd "$game.tree" && find . -name '*.bz2' | head -n 1 | sed 's|^\.||')
copy_size=$(stat -c %s "$game.tree$copy_path")

# nginx on a free port, its files in a folder of its own.
nginx_dir="$work/nginx"
rm -rf "$nginx_dir"
mkdir -p "$nginx_dir/logs" "$nginx_dir/temp"
port=""
for p in $(seq $((21000 + $$ % 20000)) $((21099 + $$ % 20000))); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port=$p; break; fi
done
[ -n "$port" ] || { say "no free port"; exit 1; }
cat >"$nginx_dir/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
error_log $nginx_dir/logs/error.log;
pid $nginx_dir/nginx.pid;
events { worker_connections 64; }
http {
    log_format sent '\$request_uri \$status \$body_bytes_sent';
    access_log $nginx_dir/logs/access.log sent;
    client_body_temp_path $nginx_dir/temp/body;
    proxy_temp_path $nginx_dir/temp/proxy;
    fastcgi_temp_path $nginx_dir/temp/fastcgi;
    uwsgi_temp_path $nginx_dir/temp/uwsgi;
    scgi_temp_path $nginx_dir/temp/scgi;
    server {
        listen 127.0.0.1:$port;
        root $game.tree;
    }
}
EOF
nginx -p "$nginx_dir" -c "$nginx_dir/nginx.conf" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null || true; wait $nginx_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/files.xml" && break
    sleep 0.1
done
url="http://127.0.0.1:$port/"
access="$nginx_dir/logs/access.log"

# The body bytes nginx sent for the copy from line FROM of its log on.
copy_bytes_since()
{
    tail -n +"$1" "$access" | awk -v path="$copy_path" '$1 == path { sum += $3 } END { print sum + 0 }'
}

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores; load at start: $(uptime | sed 's/^ *//')"
echo "# one file of $((bytes >> 20)) MiB, its copy $copy_size bytes; killed at $at % of the copy"
kill_at=$((copy_size * at / 100))
for r in $(seq "$runs"); do
    dest="$work/player"
    rm -rf "$dest"
    from=$(($(wc -l <"$access") + 1))
    "$build/tools/orvane-sync" "$url" "$dest" >"$work/first.log" 2>&1 &
    sync_pid=$!
    while kill -0 "$sync_pid" 2>/dev/null; do
        kept=$(stat -c %s "$dest/.orvane/kept.bz2" 2>/dev/null || echo 0)
        [ "$kept" -ge "$kill_at" ] && break
        sleep 0.05
    done
    kill -9 "$sync_pid" 2>/dev/null || { say "the first run ended before it was killed"; exit 1; }
    wait "$sync_pid" 2>/dev/null || true
    kept=$(stat -c %s "$dest/.orvane/kept.bz2")
    sleep 0.2 # nginx logs the broken request once it notices
    first=$(copy_bytes_since "$from")
    from=$(($(wc -l <"$access") + 1))
    started=$(date +%s.%N)
    "$build/tools/orvane-sync" "$url" "$dest" >"$work/second.log" 2>&1 || { say "the second run failed:"; cat "$work/second.log" >&2; exit 1; }
    ended=$(date +%s.%N)
    [ -f "$dest/data.dat" ] || { say "the second run did not complete"; exit 1; }
    cmp -s "$dest${copy_path%.bz2}" "$game${copy_path%.bz2}" || { say "the file differs from the release's"; exit 1; }
    second=$(copy_bytes_since "$from")
    share=$(echo "scale=3; $second / $copy_size" | bc -l)
    expected=$(echo "scale=3; ($copy_size - $kept) / $copy_size" | bc -l)
    verdict=$(echo "$second <= ($copy_size - $kept) + $copy_size / 100" | bc -l)
    [ "$verdict" = 1 ] && verdict=met || verdict=MISSED
    printf 'resume of a %d MiB file killed at %s %%: first run sent %d, kept %d; second run sent %d bytes = %s of the copy (what was not kept: %s; %s) in %.1f s\n' \
        "$((bytes >> 20))" "$at" "$first" "$kept" "$second" "$share" "$expected" "$verdict" "$(echo "$ended - $started" | bc -l)"
done
