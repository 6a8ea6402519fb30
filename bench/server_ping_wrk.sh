#!/usr/bin/env bash
# GET "/api/ping" under wrk with 8 and 64 connections, against the server with its real
# handler and a recording input backend.
# usage: bench/server_ping_wrk.sh [path/to/server_bench] [seconds]
set -euo pipefail
host=${1:-build/bench/server_bench}
seconds=${2:-10}
port=$((20000 + RANDOM % 20000))
"$host" --serve "$port" &
pid=$!
trap 'kill "$pid"; wait "$pid" 2>/dev/null || true' EXIT
until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do sleep 0.05; done
for connections in 8 64; do
    echo "== $connections connections, 2 threads, ${seconds}s"
    wrk -t2 -c"$connections" -d"${seconds}s" --latency "http://127.0.0.1:$port/api/ping" |
        grep -E "Requests/sec|Latency|50%|99%"
done
