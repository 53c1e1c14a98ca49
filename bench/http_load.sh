#!/usr/bin/env bash
# Load check of the local HTTP server on loopback:
#  1. wrk against /api/state (the whole state, encoded per request), with /healthz
#     (a fixed 11-byte reply) measured the same way in the same run as reference;
#  2. 50 event-stream clients through a burst of broadcasts while /healthz keeps
#     answering (bench/sse_fanout.py).
# Runs the host build (build/linux/bin/VeltoPcRepair) inside a loopback-only network
# namespace. Options: DURATION (seconds per wrk run, default 10), CONNECTIONS (50),
# THREADS (2), STREAMS (50), POSTS (400).
set -euo pipefail
cd "$(dirname "$0")/.."

if ip -o addr show scope global 2>/dev/null | grep -q .; then
  exec scripts/loopback-only "$0" "$@"
fi

agent=build/linux/bin/VeltoPcRepair
[ -x "$agent" ] || { echo "http_load: build first: cmake --build --preset linux --target VeltoPcRepair" >&2; exit 2; }
command -v wrk >/dev/null || { echo "http_load: wrk is missing; run scripts/setup" >&2; exit 2; }

duration=${DURATION:-10}
connections=${CONNECTIONS:-50}
threads=${THREADS:-2}
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

"$agent" -no-open -addr "127.0.0.1:$port" -site http://127.0.0.1:9 -benchmark-site http://127.0.0.1:9 \
  -latency-target 127.0.0.1:9 >/dev/null &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
get() { python3 -c 'import sys, urllib.request; sys.stdout.buffer.write(urllib.request.urlopen(sys.argv[1], timeout=5).read())' "http://127.0.0.1:$port$1"; }
for _ in $(seq 100); do
  get /healthz >/dev/null 2>&1 && break
  sleep 0.05
done

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'); load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "state size: $(get /api/state | wc -c) bytes"
declare -A rps
for path in /healthz /api/state; do
  echo
  echo "== wrk -t$threads -c$connections -d${duration}s http://127.0.0.1:$port$path (2 s warm-up first)"
  wrk -t"$threads" -c"$connections" -d2s "http://127.0.0.1:$port$path" >/dev/null
  out=$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "http://127.0.0.1:$port$path")
  echo "$out"
  rps[$path]=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
done
echo
echo "== /api/state vs /healthz requests/s: ${rps[/api/state]} / ${rps[/healthz]} = $(python3 -c "print(f'{${rps[/api/state]}/${rps[/healthz]}:.2f}')")"

echo
echo "== event-stream fan-out: ${STREAMS:-50} clients, ${POSTS:-400} broadcasts"
python3 bench/sse_fanout.py "$port" "${STREAMS:-50}" "${POSTS:-400}"
