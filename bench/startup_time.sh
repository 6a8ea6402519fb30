#!/usr/bin/env bash
# Time from exec to a listening port, over several runs, each with a fresh data folder.
# usage: bench/startup_time.sh [path/to/sorvanel] [runs]
set -euo pipefail
binary=${1:-build/sorvanel}
runs=${2:-20}
port=$((20000 + RANDOM % 20000))
times=()
for ((i = 0; i < runs; i++)); do
    home=$(mktemp -d)
    start=$(date +%s%N)
    HOME=$home XDG_CONFIG_HOME=$home/config "$binary" --port "$port" --no-autostart --hidden \
        >/dev/null 2>&1 &
    pid=$!
    until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do :; done
    end=$(date +%s%N)
    kill -9 "$pid"
    wait "$pid" 2>/dev/null || true
    rm -rf "$home"
    times+=($(((end - start) / 1000)))
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {
    printf "exec to listening over %d runs: median %.1f ms, min %.1f ms, max %.1f ms\n",
        NR, a[int((NR+1)/2)]/1000, a[1]/1000, a[NR]/1000 }'
