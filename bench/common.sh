# Shell helpers of the benchmark scripts. A script sources this file first, then calls
# work_dir, and sets SERVER_BIN (the server binary start_server runs) before it starts one.

PIDS=()
W=""
KEEP=1
# work_dir [DIR]: sets W, the work directory: DIR, made if missing and kept at the end, or a
# temporary directory named after the script, removed at the end (KEEP 0).
work_dir() {
  if [[ -n "${1:-}" ]]; then
    W=$1
    mkdir -p "$W"
    KEEP=1
  else
    W=$(mktemp -d "/tmp/morvane-$(basename "$0" .sh).XXXXXX")
    KEEP=0
  fi
  W=$(cd "$W" && pwd)
}
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ $KEEP == 0 ]]; then rm -rf "$W"; fi
}
trap cleanup EXIT

say() { printf '\n=== %s\n' "$*"; }

# A port that was free a moment ago, from the kernel.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Starts $SERVER_BIN in world directory $1 (logging to $2) and waits until it accepts
# connections; sets SERVER_PID.
start_server() {
  local dir=$1 log=$2 port
  port=$(sed -n 's/^ *Listen.Port: *//p' "$dir/config.mrj")
  (cd "$dir" && exec "$SERVER_BIN" 2>"$log") &
  SERVER_PID=$!
  PIDS+=("$SERVER_PID")
  for _ in $(seq 1 600); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    kill -0 "$SERVER_PID" 2>/dev/null || { echo "server in $dir did not start" >&2; exit 1; }
    sleep 0.1
  done
  echo "server in $dir did not start listening" >&2
  exit 1
}

stop_server() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
