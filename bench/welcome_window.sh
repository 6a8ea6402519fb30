#!/usr/bin/env bash
# The welcome window on Xvfb with openbox: time from exec to the window shown (median over
# several starts, each with a fresh data folder), then the program's CPU time while the window
# stays open and idle, its status line repainted every second.
# usage: bench/welcome_window.sh [path/to/sorvanel] [starts] [idle seconds]
set -euo pipefail
binary=$(realpath "${1:-build/sorvanel}")
starts=${2:-10}
seconds=${3:-60}
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
while [ ! -s "$work/display" ]; do sleep 0.05; done
export DISPLAY=:$(cat "$work/display")
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q '#'; do sleep 0.1; done
sleep 1 # openbox announces itself before it manages windows

shown() { xdotool search --onlyvisible --name '^Sorvanel$' >/dev/null 2>&1; }

# Starts the program with a fresh home; prints its pid once its window is on screen, after
# writing the microseconds from exec to that moment into $work/last.
start() {
    local home=$1 port=$((20000 + RANDOM % 20000))
    mkdir -p "$home/config/Sorvanel"
    echo '{"relay": false}' >"$home/config/Sorvanel/config.json"
    local begin end
    begin=$(date +%s%N)
    HOME=$home XDG_CONFIG_HOME=$home/config "$binary" --port "$port" --no-autostart \
        >/dev/null 2>&1 &
    local pid=$!
    until shown; do :; done
    end=$(date +%s%N)
    echo $(((end - begin) / 1000)) >"$work/last"
    echo "$pid"
}

times=()
for ((i = 0; i < starts; i++)); do
    pid=$(start "$work/home$i")
    times+=("$(cat "$work/last")")
    kill -9 "$pid"
    while shown; do sleep 0.05; done
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {
    printf "exec to welcome window shown over %d starts: median %.1f ms, min %.1f ms, max %.1f ms\n",
        NR, a[int((NR+1)/2)]/1000, a[1]/1000, a[NR]/1000 }'

pid=$(start "$work/idle")
pids+=("$pid")
sleep 2 # start-up work is not idle time
ticks=$(getconf CLK_TCK)
begin=$(awk '{print $14 + $15}' "/proc/$pid/stat")
sleep "$seconds"
end=$(awk '{print $14 + $15}' "/proc/$pid/stat")
peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
awk -v t=$((end - begin)) -v hz="$ticks" -v s="$seconds" -v kb="$peak" 'BEGIN {
    printf "welcome window open and idle: cpu %.2f s over %d s (%.3f %%), peak rss %.1f MB\n",
        t / hz, s, 100 * t / hz / s, kb / 1024 }'
