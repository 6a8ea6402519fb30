#!/bin/sh
# Idle cost of the window host under Xvfb with openbox: CPU time over a minute and peak
# resident memory, with the code overlay shown and with a hidden start.
# Usage: ui_idle_usage.sh <build folder> [seconds]
set -eu
build=$1
seconds=${2:-60}
host=$build/tests/e2e/ui_overlay_host
work=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids="$pids $!"
while [ ! -s "$work/display" ]; do sleep 0.1; done
DISPLAY=:$(cat "$work/display")
export DISPLAY
openbox >"$work/openbox.log" 2>&1 &
pids="$pids $!"
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q '#'; do sleep 0.1; done

ticks=$(getconf CLK_TCK)
for mode in code hidden; do
    mkdir -p "$work/$mode"
    "$host" "$work/$mode" "$mode" >"$work/$mode/out.log" 2>&1 &
    pid=$!
    pids="$pids $pid"
    sleep 2 # start-up work is not idle time
    start=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    sleep "$seconds"
    end=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
    awk -v m="$mode" -v t=$((end - start)) -v hz="$ticks" -v s="$seconds" -v kb="$peak" 'BEGIN {
        printf "%s: cpu %.2f s over %d s (%.3f %%), peak rss %.1f MB\n", m, t / hz, s, 100 * t / hz / s, kb / 1024 }'
    kill "$pid"
done
