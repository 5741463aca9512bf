#!/usr/bin/env bash
# The descriptor-exhaustion attack against the server, with the admission bounds missing
# and with the bundled ones, under the common hard open-file limit of 4096:
#
#   bench/exhaust.sh BUILD_DIR [SECONDS]
#
# BUILD_DIR holds release builds of morvane and exhaust. Prints one JSON line per run.
set -euo pipefail
B=$(cd "${1:?usage: bench/exhaust.sh BUILD_DIR [SECONDS]}" && pwd)
SECS=${2:-20}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
W=$(mktemp -d /tmp/morvane-exhaust.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$W"' EXIT

port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

run() {
  local name=$1 bounds=$2 dir=$W/$1 p
  mkdir -p "$dir/players"
  cp "$ROOT"/data/*.mrj "$dir/"
  p=$(port)
  {
    echo "Listen.Address: 127.0.0.1"
    echo "Listen.Port: $p"
    echo "Data.Dir: ."
    echo "Stats.Rate: 0"
    echo "Account.Id.Min: 10"
    echo "Account.Password.Min: 10"
    if [[ $bounds == bundled ]]; then
      sed -n '/^%%/,/^%%/p' "$ROOT/data/config.mrj" |
        grep -E '^ *(Connections|Login|Account\.Create|Names)\.' || true
    fi
    echo "%%"
  } >"$dir/config.mrj"
  (cd "$dir" && ulimit -n 4096 && exec "$B/morvane" 2>"$dir/server.log") &
  local pid=$!
  for _ in $(seq 1 200); do grep -q "Accepting connections" "$dir/server.log" 2>/dev/null && break; sleep 0.05; done
  printf '%s: ' "$name"
  "$B/exhaust" --port "$p" --pid "$pid" --seconds "$SECS" --connections 20000
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

run without-bounds none
run bundled-bounds bundled
