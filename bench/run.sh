#!/usr/bin/env bash
# Benchmarks: each case of the launcher's engine and tools against a standard tool
# doing the same work, the two run alternately in the same run, each several times.
# Prints one line per case: our median, the baseline's median, their ratio (ours /
# baseline, wall time) and the peak RSS of each. See bench/README.md.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
work="${TMPDIR:-/tmp}/orvane-bench"
runs=3
bytes=$((256 << 20)) # mixed tree for install and publish
files=250
check_bytes=""       # mixed tree for the full check (default: the same tree)
big=3                # files above 9 MiB in the mixed tree
small_files=20000    # quick check
huge=$((1 << 30))    # memory case: one file of this size ...
reference=$((200 << 20)) # ... against one of this size
manifest_entries=1000000 # manifest case: entries of the large manifest
bz_bytes=$((200 << 20)) # bzdecode case: the decoded size of its one stream
cases="install,gui,news,newsidle,idle,full,quick,memory,manifest,publish,bzdecode"
windows_cases="windows-window,windows-install,windows-full" # chosen by --cases only: they need the Windows build and Wine
nice_level=""
other_sync="" # another build's orvane-sync, measured beside ours in the install case

usage()
{
    cat <<EOF
bench/run.sh [--runs N] [--bytes N] [--files N] [--big N] [--check-bytes N]
             [--small-files N] [--huge BYTES] [--reference BYTES] [--cases LIST]
             [--manifest-entries N] [--work DIR] [--nice N] [--other-sync PATH]
             [--bz-bytes BYTES]
  --check-bytes: size of a tree of its own for the full check, installed once before
           it is timed (files and big files in proportion); default: the install's tree
  --cases: a comma-separated choice of $cases (the default),
           $windows_cases
  --other-sync: another build of orvane-sync (an earlier commit, say), measured in
           the install case beside ours and the baseline
  --nice:  run every measured command (ours and the baselines alike) at this nice level
  Sizes in bytes; suffixes K, M, G (binary) are understood. Build: \$BUILD_DIR
  (default build-bench/), configured and built here when a program is missing; the
  Windows programs in \$WINDOWS_BUILD_DIR (default build-bench-windows/) against the
  libraries in \$WINDOWS_DEPS (default \$WINDOWS_BUILD_DIR/deps, made when missing).
EOF
    exit 2
}

size_arg()
{
    local value=$1
    case $value in
    *[Kk]) echo $((${value%?} << 10)) ;;
    *[Mm]) echo $((${value%?} << 20)) ;;
    *[Gg]) echo $((${value%?} << 30)) ;;
    *[!0-9]* | "") echo "bench/run.sh: not a size: $value" >&2; exit 2 ;;
    *) echo "$value" ;;
    esac
}

while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case $1 in
    --runs) runs=$2 ;;
    --bytes) bytes=$(size_arg "$2") ;;
    --files) files=$2 ;;
    --check-bytes) check_bytes=$(size_arg "$2") ;;
    --big) big=$2 ;;
    --small-files) small_files=$2 ;;
    --huge) huge=$(size_arg "$2") ;;
    --reference) reference=$(size_arg "$2") ;;
    --manifest-entries) manifest_entries=$2 ;;
    --bz-bytes) bz_bytes=$(size_arg "$2") ;;
    --cases) cases=$2 ;;
    --work) work=$2 ;;
    --nice) nice_level=$2 ;;
    --other-sync) other_sync=$2 ;;
    *) usage ;;
    esac
    shift 2
done
[ "$runs" -ge 1 ] 2>/dev/null || usage

wants() { [[ ",$cases," == *",$1,"* ]]; }

mkdir -p "$work/log"
log="$work/log/runs.txt"
: >"$log"
pids=()
cleanup()
{
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    # The Wine prefixes of the Windows cases are bench's own: what runs in them ends with them.
    [ -z "${wine_prefix:-}" ] || WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true
    [ -z "${console_prefix:-}" ] || WINEPREFIX="$console_prefix" wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { printf '%s\n' "$*" >&2; }

# --- programs -----------------------------------------------------------------

# What the chosen cases run: the manifest case needs orvane-sync alone, the bzdecode
# case nothing of the build folder.
programs=(tools/orvane-sync)
[ "$cases" = bzdecode ] && programs=()
if wants install || wants gui || wants idle || wants full || wants quick || wants memory || wants publish ||
    wants windows-window || wants windows-install || wants windows-full; then
    programs+=(tools/orvane-publish)
fi
if wants gui || wants news || wants newsidle || wants idle; then
    programs+=(tools/confector orvane-launcher)
elif wants windows-window; then
    programs+=(tools/confector)
fi
need_build=0
for p in "${programs[@]}"; do
    [ -x "$build/$p" ] || need_build=1
done
if [ $need_build = 1 ]; then
    say "building into $build"
    "$root/scripts/install-deps.sh"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target $(basename -a "${programs[@]}") >/dev/null
fi
for tool in lbzip2 /usr/bin/time php curl bunzip2 md5sum Xvfb; do
    command -v "$tool" >/dev/null || { say "bench/run.sh: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done

# The Windows programs, cross-built with MinGW-w64 as scripts/test-windows.sh builds them,
# with bench's own helper that asks Windows for a process's memory.
windows_build="${WINDOWS_BUILD_DIR:-$root/build-bench-windows}"
windows_programs=()
wants windows-window && windows_programs+=(orvane-launcher.exe bench/orvane-private-memory.exe)
if wants windows-window || wants windows-install || wants windows-full; then
    windows_programs+=(tools/orvane-sync.exe)
fi
if [ ${#windows_programs[@]} -gt 0 ]; then
    windows_tools=(wine wineserver winepath)
    wants windows-window && windows_tools+=(openbox xcompmgr)
    for tool in "${windows_tools[@]}"; do
        command -v "$tool" >/dev/null || { say "bench/run.sh: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
    done
    need_build=0
    for p in "${windows_programs[@]}"; do
        [ -f "$windows_build/$p" ] || need_build=1
    done
    if [ $need_build = 1 ]; then
        windows_deps="${WINDOWS_DEPS:-$windows_build/deps}"
        say "building the Windows programs into $windows_build"
        "$root/scripts/build-windows-deps.sh" "$windows_deps"
        cmake -S "$root" -B "$windows_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DORVANE_WINDOWS_DEPS="$windows_deps/prefix" \
            -DORVANE_BENCH=ON >/dev/null
        cmake --build "$windows_build" --target $(basename -a -s .exe "${windows_programs[@]}") >/dev/null
    fi
fi
sync_tool="$build/tools/orvane-sync"
publish_tool="$build/tools/orvane-publish"
gentree="$build/bench/gentree"
mkdir -p "$build/bench"
if [ ! -x "$gentree" ] || [ "$root/bench/gentree.cpp" -nt "$gentree" ]; then
    g++ -std=c++20 -O2 -o "$gentree" "$root/bench/gentree.cpp"
fi
# The bzdecode case's program: libbz2 or the parallel block decoder on one file.
bzdecode="$build/bench/bzdecode"
if wants bzdecode && { [ ! -x "$bzdecode" ] || [ "$root/bench/bzdecode.cpp" -nt "$bzdecode" ] ||
    [ "$root/Units/Bzip2Blocks.cpp" -nt "$bzdecode" ] || [ "$root/Units/Bzip2Blocks.h" -nt "$bzdecode" ]; }; then
    g++ -std=c++20 -O2 -I"$root" -o "$bzdecode" "$root/bench/bzdecode.cpp" "$root/Units/Bzip2Blocks.cpp" -lbz2 -pthread
fi

# --- measuring ----------------------------------------------------------------

# Runs a command; sets wall (seconds) and rss (KiB, the largest process of it).
measure()
{
    local started ended
    started=$(date +%s.%N)
    if [ -n "$nice_level" ]; then
        /usr/bin/time -f '%M' -o "$work/log/rss" nice -n "$nice_level" "$@" >"$work/log/stdout" 2>"$work/log/stderr"
    else
        /usr/bin/time -f '%M' -o "$work/log/rss" "$@" >"$work/log/stdout" 2>"$work/log/stderr"
    fi || { say "failed: $*"; cat "$work/log/stderr" >&2; exit 1; }
    ended=$(date +%s.%N)
    wall=$(echo "$ended - $started" | bc -l)
    rss=$(tail -n 1 "$work/log/rss")
}

median()
{
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

max_of() { printf '%s\n' "$@" | sort -g | tail -n 1; }

results=()
# report NAME TARGET: from the arrays ours_t ours_m base_t base_m
report()
{
    local name=$1 target=$2 om bm ratio verdict
    om=$(median "${ours_t[@]}")
    bm=$(median "${base_t[@]}")
    ratio=$(echo "scale=3; $om / $bm" | bc -l)
    verdict=$(echo "$ratio <= $target" | bc -l)
    [ "$verdict" = 1 ] && verdict=met || verdict=MISSED
    results+=("$(printf '%-44s ours %8.2f s  baseline %8.2f s  ratio %5.2f (target <= %s, %s)  peak RSS %6.1f / %6.1f MiB' \
        "$name" "$om" "$bm" "$ratio" "$target" "$verdict" \
        "$(echo "$(max_of "${ours_m[@]}") / 1024" | bc -l)" "$(echo "$(max_of "${base_m[@]}") / 1024" | bc -l)")")
    printf '%s\n' "${results[-1]}"
    printf '%s: ours %s | baseline %s\n' "$name" "${ours_t[*]}" "${base_t[*]}" >>"$log"
}

# --- data ---------------------------------------------------------------------

# Makes DIR with gentree ARGS unless it is there from an earlier run with the same ARGS.
make_tree()
{
    local dir=$1
    shift
    if [ -f "$dir.args" ] && [ "$(cat "$dir.args")" = "$*" ] && [ -d "$dir" ]; then
        return
    fi
    say "making $dir"
    rm -rf "$dir" "$dir.tree" "$dir.args"
    "$gentree" "$dir" "$@"
    "$publish_tool" "$dir" "$dir.tree" >/dev/null
    echo "$*" >"$dir.args"
}

free_port()
{
    local port
    for port in $(seq $((20000 + $$ % 20000)) $((20099 + $$ % 20000))); do
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
    say "no free port"
    exit 1
}

# Serves TREE on 127.0.0.1; sets url.
serve()
{
    local tree=$1 port i
    port=$(free_port)
    php -S "127.0.0.1:$port" -t "$tree" "$root/server/router.php" >"$work/log/php-$port.log" 2>&1 &
    pids+=($!)
    for i in $(seq 100); do
        curl -sf -o /dev/null "http://127.0.0.1:$port/files.xml" && break
        sleep 0.1
    done
    url="http://127.0.0.1:$port/"
}

# curl's config for every compressed copy of TREE, in the manifest's order.
url_list()
{
    local tree=$1 base=$2
    (cd "$tree" && find . -name '*.bz2' -type f | sort | sed "s|^\./|url = \"$base|; s|$|\"|")
}

uptime_line() { uptime | sed 's/^ *//'; }

# "1.00 GiB, 1000 files": the size of the tree in DIR, for the report.
tree_label()
{
    local dir=$1
    echo "$(printf '%.2f' "$(echo "$(du -sb "$dir" | cut -f1) / 1073741824" | bc -l)") GiB, $(find "$dir" -type f | wc -l) files"
}

# Installs URL into DEST (untimed) unless DEST holds a complete install of TREE as it
# was last made.
install_once()
{
    local tree=$1 url=$2 dest=$3
    if [ ! -f "$dest/data.dat" ] || [ "$dest/data.dat" -ot "$tree.args" ]; then
        rm -rf "$dest"
        measure "$sync_tool" "$url" "$dest"
    fi
}

say "load: $(uptime_line)"
echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, runs $runs; load at start: $(uptime_line)"

game="$work/game"
if wants install || wants gui || wants news || wants full || wants publish || wants windows-window ||
    wants windows-install || wants windows-full; then
    make_tree "$game" --bytes "$bytes" --files "$files" --big "$big"
    serve "$game.tree"
    game_url=$url
    url_list "$game.tree" "$game_url" >"$work/urls.cfg"
    game_label=$(tree_label "$game")
fi

installed="$work/installed"
install_fresh()
{
    local tool=${1:-$sync_tool}
    rm -rf "$installed"
    mkdir -p "$installed"
    measure "$tool" "$game_url" "$installed"
    [ -f "$installed/data.dat" ] || { say "the install did not complete"; exit 1; }
}

baseline_install()
{
    rm -f "$work/baseline.out"
    measure sh -c "curl -s -K '$work/urls.cfg' | bunzip2 | tee '$work/baseline.out' | md5sum"
}

# --- cases --------------------------------------------------------------------

if wants install; then
    say "case: fresh install"
    ours_t=() ours_m=() base_t=() base_m=() other_t=() other_m=()
    for r in $(seq "$runs"); do
        baseline_install
        base_t+=("$wall") base_m+=("$rss")
        if [ -n "$other_sync" ]; then
            install_fresh "$other_sync"
            other_t+=("$wall") other_m+=("$rss")
        fi
        install_fresh
        ours_t+=("$wall") ours_m+=("$rss")
    done
    report "fresh install ($game_label)" 0.60
    if [ -n "$other_sync" ]; then
        ours_t=("${other_t[@]}") ours_m=("${other_m[@]}")
        report "  the same with $other_sync" 0.60
    fi
fi

if wants gui || wants news || wants newsidle; then
    display=:$((90 + $$ % 9))
    Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/log/xvfb.log" 2>&1 &
    pids+=($!)
    sleep 1
    DISPLAY=$display xcompmgr >/dev/null 2>&1 &
    pids+=($!)
    if [ -n "${game_url:-}" ]; then
        launcher_template="$work/orvane-launcher"
        cp "$build/orvane-launcher" "$launcher_template"
        "$build/tools/confector" set "$launcher_template" --address "$game_url" --game game.exe \
            --shortcut OrvaneBench --skip-shortcut 1 >/dev/null
    fi
    gui_dir="$work/gui"
    # Installs the game with a copy of the launcher (by default the template) in the window.
    gui_install()
    {
        rm -rf "$gui_dir"
        mkdir -p "$gui_dir/home"
        cp "${1:-$launcher_template}" "$gui_dir/orvane-launcher"
        local started ended launcher_pid time_pid i tick
        # The wait below steps on a read that times out: a sleep process every 20 ms
        # would take a good share of the two cores from the launcher it measures.
        rm -f "$work/log/tick"
        mkfifo "$work/log/tick"
        started=$(date +%s.%N)
        (cd "$gui_dir" && HOME="$gui_dir/home" DISPLAY=$display QTWEBENGINE_DISABLE_SANDBOX=1 \
            exec /usr/bin/time -f '%M' -o "$work/log/rss" ${nice_level:+nice -n "$nice_level"} ./orvane-launcher \
            >"$work/log/gui.log" 2>&1) &
        time_pid=$!
        pids+=($time_pid)
        exec {tick}<>"$work/log/tick"
        # data.dat is written at the successful end of the run; bounded wait (one hour).
        for ((i = 0; i < 180000; i++)); do
            [ -f "$gui_dir/data.dat" ] && break
            kill -0 "$time_pid" 2>/dev/null || break
            read -r -t 0.02 -u "$tick" || true
        done
        ended=$(date +%s.%N)
        exec {tick}>&-
        [ -f "$gui_dir/data.dat" ] || { say "the window's install did not complete"; cat "$work/log/gui.log" >&2; exit 1; }
        launcher_pid=$(pgrep -P "$time_pid" -x orvane-launcher || pgrep -P "$(pgrep -P "$time_pid" | head -n 1)" -x orvane-launcher || true)
        [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null
        wait "$time_pid" 2>/dev/null || true
        wall=$(echo "$ended - $started" | bc -l)
        rss=$(tail -n 1 "$work/log/rss" | tr -cd '0-9')
        [ -n "$rss" ] || rss=0
    }
fi

# A news page that animates for as long as it runs: a spinning block and a canvas
# redrawn on every frame.
write_news_page()
{
    cat >"$1" <<'PAGE'
<!DOCTYPE html>
<html><head><style>
body { margin: 0; font: 16px sans-serif; background: #f4efe4; }
@keyframes spin { to { transform: rotate(360deg); } }
.spin { width: 80px; height: 80px; margin: 8px; background: linear-gradient(#b33, #33b); animation: spin 2s linear infinite; }
</style></head><body>
<h1>News</h1><p>The realm opens its gates.</p><div class="spin"></div>
<canvas id="c" width="700" height="160"></canvas>
<script>
const g = document.getElementById('c').getContext('2d');
let t = 0;
(function frame() {
  t++;
  g.clearRect(0, 0, 700, 160);
  for (let i = 0; i < 60; i++) {
    g.fillStyle = 'hsl(' + ((i * 7 + t) % 360) + ',70%,50%)';
    g.fillRect((i * 13 + t * 2) % 700, (i * 29) % 160, 30, 30);
  }
  requestAnimationFrame(frame);
})();
</script></body></html>
PAGE
}
news_area="40,150,720,300" # inside the window, where a player sees it

# CPU ticks (user and system) of a process and every process below it.
tree_ticks()
{
    local pid=$1 total child t
    t=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat" 2>/dev/null || echo 0)
    total=${t:-0}
    for child in $(pgrep -P "$pid"); do
        total=$((total + $(tree_ticks "$child")))
    done
    echo "$total"
}

if wants gui; then
    say "case: fresh install in the window"
    ours_t=() ours_m=() base_t=() base_m=()
    for r in $(seq "$runs"); do
        install_fresh
        base_t+=("$wall") base_m+=("$rss")
        gui_install
        ours_t+=("$wall") ours_m+=("$rss")
    done
    report "install in the window under Xvfb vs headless" 1.05
fi

if wants news; then
    say "case: install in the window with an animated news page"
    write_news_page "$game.tree/news.html"
    news_template="$work/orvane-launcher-news"
    cp "$launcher_template" "$news_template"
    "$build/tools/confector" set "$news_template" --news "${game_url}news.html" --news-panel "$news_area" >/dev/null
    DISPLAY=$display xdotool mousemove 0 0 2>/dev/null || true # the pointer away from the page
    ours_t=() ours_m=() base_t=() base_m=()
    for r in $(seq "$runs"); do
        gui_install
        base_t+=("$wall") base_m+=("$rss")
        gui_install "$news_template"
        ours_t+=("$wall") ours_m+=("$rss")
    done
    report "install in the window: news page vs none" 1.10
fi

# Starts the launcher configured for the address (and any further confector options) in
# the fresh folder dir, its output in $work/log/<log>.log, and waits for its run to end;
# launcher_pid is its process.
start_window_run()
{
    local dir=$1 address=$2 log=$3 what=$4 i
    shift 4
    rm -rf "$dir"
    mkdir -p "$dir/home"
    cp "$build/orvane-launcher" "$dir/orvane-launcher"
    "$build/tools/confector" set "$dir/orvane-launcher" --address "$address" --game game.exe \
        --shortcut OrvaneBench --skip-shortcut 1 "$@" >/dev/null
    (cd "$dir" && HOME="$dir/home" XDG_DATA_HOME="$dir/home/data" DISPLAY=$display QTWEBENGINE_DISABLE_SANDBOX=1 \
        exec ./orvane-launcher >"$work/log/$log.log" 2>&1) &
    launcher_pid=$!
    pids+=($launcher_pid)
    for ((i = 0; i < 600; i++)); do
        [ -f "$dir/data.dat" ] && break
        kill -0 "$launcher_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -f "$dir/data.dat" ] || { say "$what's run did not complete"; cat "$work/log/$log.log" >&2; exit 1; }
}

if wants newsidle; then
    say "case: the window idle with an animated news page"
    DISPLAY=$display xdotool mousemove 0 0 2>/dev/null || true
    make_tree "$work/newsidle" --bytes $((4 << 20)) --files 20 --big 0
    write_news_page "$work/newsidle.tree/news.html"
    serve "$work/newsidle.tree"
    newsidle_url=$url
    # Starts a configured launcher in a fresh folder, waits for its run to end and fifteen
    # seconds more (the page may still be loading when the small run ends), then sets cpu
    # to the share of one core its processes take in twenty.
    news_idle()
    {
        local dir="$work/newsidle-run" before after
        start_window_run "$dir" "$newsidle_url" newsidle "the news window" "$@"
        sleep 15
        before=$(tree_ticks "$launcher_pid")
        sleep 20
        after=$(tree_ticks "$launcher_pid")
        cpu=$(echo "($after - $before) * 100 / ($(getconf CLK_TCK) * 20)" | bc -l)
        kill "$launcher_pid" 2>/dev/null || true
        wait "$launcher_pid" 2>/dev/null || true
    }
    plain_c=() news_c=()
    for r in $(seq "$runs"); do
        news_idle
        plain_c+=("$cpu")
        news_idle --news "${newsidle_url}news.html" --news-panel "$news_area"
        news_c+=("$cpu")
    done
    pc=$(median "${plain_c[@]}")
    nc=$(median "${news_c[@]}")
    met=$(echo "$nc < 2" | bc -l)
    [ "$met" = 1 ] && met=met || met=MISSED
    results+=("$(printf '%-44s CPU %5.2f %% of a core (target < 2, %s); without a page %5.2f %%' \
        "the window idle with an animated news page" "$nc" "$met" "$pc")")
    printf '%s\n' "${results[-1]}"
    printf 'news idle CPU %%: %s | without %s\n' "${news_c[*]}" "${plain_c[*]}" >>"$log"
fi

if wants idle; then
    say "case: the window idle after its run"
    if [ -z "${display:-}" ]; then
        display=:$((90 + $$ % 9))
        Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/log/xvfb.log" 2>&1 &
        pids+=($!)
        sleep 1
    fi
    make_tree "$work/idle" --bytes $((4 << 20)) --files 20 --big 0
    printf '<html><body><h1>News</h1><p>The realm opens its gates.</p></body></html>\n' >"$work/idle.tree/news.html"
    serve "$work/idle.tree"
    idle_url=$url
    # Resident KiB of a process and every process below it (the web engine's helpers).
    tree_rss()
    {
        local pid=$1 total=0 child kb
        kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
        total=$((total + ${kb:-0}))
        for child in $(pgrep -P "$pid"); do
            total=$((total + $(tree_rss "$child")))
        done
        echo "$total"
    }
    # Starts a configured launcher in a fresh folder, waits for its run to end and two
    # seconds of idleness, and sets rss to what its processes hold then.
    idle_window()
    {
        local dir="$work/idle-run"
        start_window_run "$dir" "$idle_url" idle "the idle window" "$@"
        sleep 2
        rss=$(tree_rss "$launcher_pid")
        pkill -P "$launcher_pid" 2>/dev/null || true
        kill "$launcher_pid" 2>/dev/null || true
        wait "$launcher_pid" 2>/dev/null || true
    }
    plain_m=() news_m=()
    for r in $(seq "$runs"); do
        idle_window
        plain_m+=("$rss")
        idle_window --news "${idle_url}news.html"
        news_m+=("$rss")
    done
    pm=$(median "${plain_m[@]}")
    nm=$(median "${news_m[@]}")
    met=$(echo "$pm <= 61440" | bc -l)
    [ "$met" = 1 ] && met=met || met=MISSED
    results+=("$(printf '%-44s RSS of all its processes %6.1f MiB (target <= 60, %s); with a news page %6.1f MiB' \
        "the window idle, no news address" "$(echo "$pm / 1024" | bc -l)" "$met" "$(echo "$nm / 1024" | bc -l)")")
    printf '%s\n' "${results[-1]}"
    printf 'idle: %s KiB | with news %s KiB\n' "${plain_m[*]}" "${news_m[*]}" >>"$log"
fi

if wants windows-window; then
    say "case: fresh install in the Windows launcher under Wine"
    # A desktop of the case's own (Xvfb picks a free display), with a window manager and a
    # compositor as a player's has, and a Wine prefix of its own: Wine's desktop process
    # keeps the display of the first program that starts in a prefix.
    rm -f "$work/log/windows-display"
    Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>"$work/log/windows-display" >"$work/log/windows-xvfb.log" 2>&1 &
    pids+=($!)
    for i in $(seq 100); do
        [ -s "$work/log/windows-display" ] && break
        sleep 0.1
    done
    [ -s "$work/log/windows-display" ] || { say "Xvfb did not start"; cat "$work/log/windows-xvfb.log" >&2; exit 1; }
    windows_display=":$(head -n 1 "$work/log/windows-display")"
    DISPLAY=$windows_display HOME="$work" openbox >/dev/null 2>&1 &
    pids+=($!)
    DISPLAY=$windows_display xcompmgr >/dev/null 2>&1 &
    pids+=($!)
    wine_prefix="$work/wine"
    wine_env=(env WINEPREFIX="$wine_prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY="$windows_display")
    [ -d "$wine_prefix" ] || say "making the Wine prefix $wine_prefix"
    "${wine_env[@]}" wineboot --init >/dev/null 2>&1 || true
    # A server that outlives each program, so that no run pays for starting it.
    "${wine_env[@]}" wineserver -p 2>/dev/null || true

    windows_launcher="$work/orvane-launcher.exe"
    cp "$windows_build/orvane-launcher.exe" "$windows_launcher"
    "$build/tools/confector" set "$windows_launcher" --address "$game_url" --game game.exe \
        --shortcut OrvaneBench --skip-shortcut 1 >/dev/null
    windows_sync="$windows_build/tools/orvane-sync.exe"
    probe="$windows_build/bench/orvane-private-memory.exe"
    windows_sync_dir="$work/windows-sync"
    windows_sync_target=$("${wine_env[@]}" winepath -w "$windows_sync_dir")

    # Reads the lines the run log gained since the last call from the open descriptor
    # run_log (a line still being written is kept until its end comes); sets end_line
    # once the run's end is among them. Builtins only, as the wait below steps often.
    log_partial=""
    read_run_log()
    {
        local line
        while true; do
            if IFS= read -r -u "$run_log" line; then
                line="$log_partial$line"
                log_partial=""
                [[ $line == *"] run end: "* ]] && end_line=$line
            else
                log_partial+=$line
                return
            fi
        done
    }

    # Installs the tree with the configured launcher in an empty folder until its run log
    # says the run ended (wall), then asks Windows for the idle launcher's private memory
    # (private_bytes, working_set_bytes), and closes it as the update script would.
    windows_window_install()
    {
        local dir="$work/windows-window" started ended time_pid i tick windows_pid memory
        rm -rf "$dir"
        mkdir -p "$dir"
        cp "$windows_launcher" "$dir/orvane-launcher.exe"
        rm -f "$work/log/tick"
        mkfifo "$work/log/tick"
        end_line="" log_partial="" run_log=""
        started=$(date +%s.%N)
        (cd "$dir" && exec "${wine_env[@]}" /usr/bin/time -f '%M' -o "$work/log/rss" \
            ${nice_level:+nice -n "$nice_level"} wine ./orvane-launcher.exe >"$work/log/windows-window.log" 2>&1) &
        time_pid=$!
        pids+=($time_pid)
        exec {tick}<>"$work/log/tick"
        # Bounded wait (one hour).
        for ((i = 0; i < 180000; i++)); do
            if [ -z "$run_log" ] && [ -f "$dir/.orvane/launcher.log" ]; then
                exec {run_log}<"$dir/.orvane/launcher.log"
            fi
            [ -n "$run_log" ] && read_run_log
            [ -n "$end_line" ] && break
            kill -0 "$time_pid" 2>/dev/null || break
            read -r -t 0.02 -u "$tick" || true
        done
        ended=$(date +%s.%N)
        exec {tick}>&-
        [ -z "$run_log" ] || exec {run_log}<&-
        if [[ $end_line != *"] run end: done "* ]]; then
            say "the Windows launcher's install did not complete: ${end_line:-no run end in its log}"
            cat "$work/log/windows-window.log" >&2
            exit 1
        fi
        wall=$(echo "$ended - $started" | bc -l)
        # The log's lines carry the launcher's process id as Windows knows it.
        windows_pid=${end_line#*\[}
        windows_pid=${windows_pid%%\]*}
        sleep 2
        memory=$("${wine_env[@]}" wine "$probe" "$windows_pid") ||
            { say "cannot read the memory of the launcher's process $windows_pid"; exit 1; }
        memory=${memory//$'\r'/} # the C runtime's text mode ends lines with CR LF
        read -r _ private_bytes _ working_set_bytes <<<"$memory"
        # The update script's close request (taskkill without /F), as a player's close.
        "${wine_env[@]}" wine taskkill /PID "$windows_pid" >/dev/null 2>&1 || true
        for ((i = 0; i < 200; i++)); do
            kill -0 "$time_pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$time_pid" 2>/dev/null; then
            say "the Windows launcher did not end on its close request"
            pkill -P "$time_pid" 2>/dev/null || true
        fi
        wait "$time_pid" 2>/dev/null || true
        rss=$(tail -n 1 "$work/log/rss" | tr -cd '0-9')
        [ -n "$rss" ] || rss=0
    }
    windows_sync_install()
    {
        rm -rf "$windows_sync_dir"
        mkdir -p "$windows_sync_dir"
        measure "${wine_env[@]}" wine "$windows_sync" "$game_url" "$windows_sync_target"
        [ -f "$windows_sync_dir/data.dat" ] || { say "orvane-sync.exe's install did not complete"; cat "$work/log/stdout" >&2; exit 1; }
    }

    ours_t=() ours_m=() base_t=() base_m=() private_m=() working_m=()
    for r in $(seq "$runs"); do
        windows_sync_install
        base_t+=("$wall") base_m+=("$rss")
        windows_window_install
        ours_t+=("$wall") ours_m+=("$rss")
        private_m+=("$private_bytes") working_m+=("$working_set_bytes")
    done
    report "install in the Windows launcher vs orvane-sync.exe, both under Wine ($game_label)" 1.05
    pm=$(median "${private_m[@]}")
    wm=$(median "${working_m[@]}")
    met=$(echo "$pm <= 24 * 1048576" | bc -l)
    [ "$met" = 1 ] && met=met || met=MISSED
    results+=("$(printf '%-44s private memory (GetProcessMemoryInfo) %6.1f MiB (target <= 24, %s); working set %6.1f MiB' \
        "the Windows launcher idle, no news address" "$(echo "$pm / 1048576" | bc -l)" "$met" "$(echo "$wm / 1048576" | bc -l)")")
    printf '%s\n' "${results[-1]}"
    printf 'windows idle: private %s bytes | working set %s bytes\n' "${private_m[*]}" "${working_m[*]}" >>"$log"
fi

if wants full; then
    say "case: full check"
    check_installed=$installed
    check_label=$game_label
    check_url=$game_url
    if [ -n "$check_bytes" ] && [ "$check_bytes" != "$bytes" ]; then
        check_tree="$work/check"
        make_tree "$check_tree" --bytes "$check_bytes" --files $((files * (check_bytes / bytes > 0 ? check_bytes / bytes : 1))) \
            --big "$big"
        serve "$check_tree.tree"
        check_url=$url
        check_installed="$work/check-installed"
        check_label=$(tree_label "$check_tree")
        install_once "$check_tree" "$check_url" "$check_installed"
    fi
    [ -f "$check_installed/data.dat" ] || install_fresh
    find "$check_installed" -type f -exec cat {} + >/dev/null # warm cache
    ours_t=() ours_m=() base_t=() base_m=()
    for r in $(seq "$runs"); do
        measure sh -c "cd '$check_installed' && find . -type f -print0 | xargs -0 -n 4 -P$(nproc) md5sum >/dev/null"
        base_t+=("$wall") base_m+=("$rss")
        measure "$sync_tool" --full "$check_url" "$check_installed"
        grep -q "All files are up to date" "$work/log/stdout" || { say "the full check fetched files"; exit 1; }
        ours_t+=("$wall") ours_m+=("$rss")
    done
    report "full check ($check_label)" 0.95
fi

if wants quick; then
    say "case: quick check"
    small="$work/small"
    make_tree "$small" --kinds small --files "$small_files"
    serve "$small.tree"
    small_url=$url
    small_installed="$work/small-installed"
    install_once "$small" "$small_url" "$small_installed"
    ours_t=() ours_m=() base_t=() base_m=() walk_t=()
    for r in $(seq "$runs"); do
        measure sh -c "curl -s '${small_url}files.xml' >/dev/null && find '$small_installed' -type f -printf '%T@\n' >/dev/null"
        base_t+=("$wall") base_m+=("$rss")
        measure "$sync_tool" "$small_url" "$small_installed"
        grep -q "All files are up to date" "$work/log/stdout" || { say "the quick check fetched files"; exit 1; }
        ours_t+=("$wall") ours_m+=("$rss")
        # The walk alone, for reference: the check cannot do without the manifest.
        measure find "$small_installed" -type f -printf '%T@\n'
        walk_t+=("$wall")
    done
    report "quick check ($small_files small files)" 1.5
    wm=$(median "${walk_t[@]}")
    results+=("$(printf '%-44s find alone %6.2f s; ours / it %5.2f (no target: it fetches no manifest)' \
        "  the same against the walk alone" "$wm" "$(echo "scale=3; $(median "${ours_t[@]}") / $wm" | bc -l)")")
    printf '%s\n' "${results[-1]}"
    printf 'the find walk alone: %s\n' "${walk_t[*]}" >>"$log"
fi

if wants memory; then
    say "case: memory of one large file"
    make_tree "$work/huge" --kinds single --bytes "$huge"
    serve "$work/huge.tree"
    huge_url=$url
    make_tree "$work/reference" --kinds single --bytes "$reference"
    serve "$work/reference.tree"
    reference_url=$url
    huge_m=() reference_m=() huge_t=()
    for r in $(seq "$runs"); do
        rm -rf "$work/memory"
        measure "$sync_tool" "$reference_url" "$work/memory"
        reference_m+=("$rss")
        rm -rf "$work/memory"
        measure "$sync_tool" "$huge_url" "$work/memory"
        [ -f "$work/memory/data.dat" ] || { say "the large install did not complete"; exit 1; }
        huge_m+=("$rss") huge_t+=("$wall")
    done
    rm -rf "$work/memory"
    hm=$(max_of "${huge_m[@]}")
    rm_=$(max_of "${reference_m[@]}")
    met=$(echo "$hm <= 49152 && $hm - $rm_ <= 2048" | bc -l)
    [ "$met" = 1 ] && met=met || met=MISSED
    results+=("$(printf '%-44s peak RSS %6.1f MiB (%s MiB file: %6.1f MiB, difference %5.1f MiB; target <= 48 and <= 2, %s); %.1f s' \
        "memory of one $((huge >> 20)) MiB file, headless" "$(echo "$hm / 1024" | bc -l)" "$((reference >> 20))" \
        "$(echo "$rm_ / 1024" | bc -l)" "$(echo "($hm - $rm_) / 1024" | bc -l)" "$met" "$(median "${huge_t[@]}")")")
    printf '%s\n' "${results[-1]}"
    printf 'memory: %s KiB | reference %s KiB\n' "${huge_m[*]}" "${reference_m[*]}" >>"$log"
fi

if wants manifest; then
    say "case: memory of a large manifest"
    manifest_dir="$work/manifest"
    if [ ! -f "$manifest_dir.args" ] || [ "$(cat "$manifest_dir.args")" != "$manifest_entries" ] || [ ! -d "$manifest_dir" ]; then
        say "making $manifest_dir"
        rm -rf "$manifest_dir" "$manifest_dir.tree" "$manifest_dir.args"
        "$gentree" "$manifest_dir" --kinds manifest --files "$manifest_entries"
        echo "$manifest_entries" >"$manifest_dir.args"
    fi
    serve "$manifest_dir.tree"
    manifest_url=$url
    manifest_bytes=$(stat -c %s "$manifest_dir.tree/files.xml")
    manifest_m=() manifest_t=()
    for r in $(seq "$runs"); do
        # A quick check that finds every file up to date: the whole run, whose peak is
        # the manifest's fetching and reading.
        measure "$sync_tool" "$manifest_url" "$manifest_dir"
        grep -q "All files are up to date" "$work/log/stdout" || { say "the large manifest's run fetched files"; exit 1; }
        manifest_m+=("$rss") manifest_t+=("$wall")
    done
    mm=$(max_of "${manifest_m[@]}")
    ratio=$(echo "scale=3; $mm * 1024 / $manifest_bytes" | bc -l)
    met=$(echo "$ratio <= 3" | bc -l)
    [ "$met" = 1 ] && met=met || met=MISSED
    results+=("$(printf '%-44s peak RSS %7.1f MiB, manifest %6.1f MiB: ratio %5.2f (target <= 3, %s); %.1f s' \
        "memory of a manifest of $manifest_entries entries" "$(echo "$mm / 1024" | bc -l)" \
        "$(echo "$manifest_bytes / 1048576" | bc -l)" "$ratio" "$met" "$(median "${manifest_t[@]}")")")
    printf '%s\n' "${results[-1]}"
    printf 'manifest: %s KiB, %s bytes of manifest\n' "${manifest_m[*]}" "$manifest_bytes" >>"$log"
fi

if wants bzdecode; then
    say "case: one bzip2 stream decoded on several threads"
    # The mixed tree's files one after another, in one stream as lbzip2 and bzip2 write it.
    stream="$work/bzdecode.bz2"
    if [ ! -f "$stream.args" ] || [ "$(cat "$stream.args")" != "$bz_bytes" ] || [ ! -f "$stream" ]; then
        say "making $stream"
        rm -rf "$work/bzdecode" "$stream" "$stream.args"
        "$gentree" "$work/bzdecode" --bytes "$bz_bytes" --files 40 --big 4
        find "$work/bzdecode" -type f | sort | xargs cat | lbzip2 -9 -n"$(nproc)" >"$stream"
        rm -rf "$work/bzdecode"
        echo "$bz_bytes" >"$stream.args"
    fi
    ours_t=() ours_m=() base_t=() base_m=() bunzip2_t=() lbzip2_t=()
    for r in $(seq "$runs"); do
        measure "$bzdecode" --libbz2 "$stream"
        base_t+=("$wall") base_m+=("$rss")
        expected=$(cat "$work/log/stdout")
        measure "$bzdecode" --blocks "$stream"
        ours_t+=("$wall") ours_m+=("$rss")
        [ "$(cat "$work/log/stdout")" = "$expected" ] || { say "the block decoder's bytes differ from libbz2's"; exit 1; }
        # What the machine allows at the moment: lbzip2's own threads against bunzip2.
        measure sh -c "bunzip2 -c '$stream' >/dev/null"
        bunzip2_t+=("$wall")
        measure sh -c "lbzip2 -d -n$(nproc) -c '$stream' >/dev/null"
        lbzip2_t+=("$wall")
    done
    report "one bzip2 stream ($((bz_bytes >> 20)) MiB): blocks vs libbz2" 0.60
    ours_t=("${lbzip2_t[@]}") ours_m=(0) base_t=("${bunzip2_t[@]}") base_m=(0)
    report "  the same run: lbzip2 -d -n$(nproc) vs bunzip2 (reference)" 0.51
fi

if wants publish; then
    say "case: publisher"
    ours_t=() ours_m=() base_t=() base_m=()
    for r in $(seq "$runs"); do
        rm -f "$work/baseline.tar.bz2"
        measure sh -c "tar -C '$game' -cf - . | lbzip2 -9 -n$(nproc) >'$work/baseline.tar.bz2'"
        base_t+=("$wall") base_m+=("$rss")
        rm -rf "$work/published"
        measure "$publish_tool" "$game" "$work/published"
        ours_t+=("$wall") ours_m+=("$rss")
    done
    rm -rf "$work/published" "$work/baseline.tar.bz2"
    report "orvane-publish ($game_label) vs tar | lbzip2" 1.1
fi

if wants windows-install || wants windows-full; then
    # orvane-sync.exe under Wine beside the Linux orvane-sync on the same served tree. A
    # prefix of the cases' own without a display (console programs), its server kept up
    # for the whole case, so that no run pays for starting one.
    console_prefix="$work/wine-console"
    console_env=(env -u DISPLAY WINEPREFIX="$console_prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=")
    [ -d "$console_prefix" ] || say "making the Wine prefix $console_prefix"
    "${console_env[@]}" wineboot --init >/dev/null 2>&1 || true
    "${console_env[@]}" wineserver -p 2>/dev/null || true
    windows_sync="$windows_build/tools/orvane-sync.exe"
    # A Windows path of a folder under the work folder (Wine's Z: drive).
    windows_path() { "${console_env[@]}" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
fi

if wants windows-install; then
    say "case: fresh install, orvane-sync.exe under Wine vs orvane-sync"
    windows_installed="$work/windows-installed"
    windows_installed_target=$(windows_path "$windows_installed")
    ours_t=() ours_m=() base_t=() base_m=()
    for r in $(seq "$runs"); do
        install_fresh
        base_t+=("$wall") base_m+=("$rss")
        rm -rf "$windows_installed"
        mkdir -p "$windows_installed"
        measure "${console_env[@]}" wine "$windows_sync" "$game_url" "$windows_installed_target"
        [ -f "$windows_installed/data.dat" ] || { say "orvane-sync.exe's install did not complete"; cat "$work/log/stdout" >&2; exit 1; }
        ours_t+=("$wall") ours_m+=("$rss")
    done
    rm -rf "$windows_installed"
    report "fresh install, orvane-sync.exe under Wine vs orvane-sync ($game_label)" 1.5
fi

if wants windows-full; then
    say "case: full check, orvane-sync.exe under Wine vs orvane-sync"
    # The full case's tree: --check-bytes makes one of its own, installed once.
    wfull_installed=$installed wfull_label=$game_label wfull_url=$game_url
    if [ -n "$check_bytes" ] && [ "$check_bytes" != "$bytes" ]; then
        make_tree "$work/check" --bytes "$check_bytes" --files $((files * (check_bytes / bytes > 0 ? check_bytes / bytes : 1))) \
            --big "$big"
        serve "$work/check.tree"
        wfull_url=$url wfull_installed="$work/check-installed" wfull_label=$(tree_label "$work/check")
        install_once "$work/check" "$wfull_url" "$wfull_installed"
    fi
    [ -f "$wfull_installed/data.dat" ] || install_fresh
    wfull_target=$(windows_path "$wfull_installed")
    find "$wfull_installed" -type f -exec cat {} + >/dev/null # warm cache
    ours_t=() ours_m=() base_t=() base_m=()
    for r in $(seq "$runs"); do
        measure "$sync_tool" --full "$wfull_url" "$wfull_installed"
        grep -q "All files are up to date" "$work/log/stdout" || { say "the full check fetched files"; exit 1; }
        base_t+=("$wall") base_m+=("$rss")
        measure "${console_env[@]}" wine "$windows_sync" --full "$wfull_url" "$wfull_target"
        grep -q "All files are up to date" "$work/log/stdout" || { say "orvane-sync.exe's full check fetched files"; cat "$work/log/stdout" >&2; exit 1; }
        ours_t+=("$wall") ours_m+=("$rss")
    done
    report "full check, orvane-sync.exe under Wine vs orvane-sync ($wfull_label)" 1.5
fi

echo "# load at end: $(uptime_line)"
echo "# every run: $log"
