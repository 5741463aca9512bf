# shellcheck shell=bash
# Shell helpers of the benchmark scripts. A script sources this file first, then calls
# work_dir (or builds, which calls it), and sets SERVER_BIN (the server binary
# start_server runs) before it starts one. run and start_pinned read what the script
# sets: T, the tools directory; LCPU and SCPU, the load generator's and the server's
# cores (taskset lists); RESULTS, the file of JSON lines; SHOW, what of loadgen's table
# run_pinned shows.

PIDS=()
W=""
KEEP=1
# The repository the scripts belong to.
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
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
# builds TOOLS_DIR [LABEL=SERVER_BUILD_DIR ...]: the arguments of a script that measures
# server builds side by side. Sets T, the tools directory; BUILDS, the LABEL=DIR of each
# build (with none given, TOOLS_DIR's own morvane under the label "this"); and W, from
# BENCH_WORK as work_dir has it.
builds() {
  T=$(cd "${1:?usage: bench/$(basename "$0") TOOLS_DIR [LABEL=SERVER_BUILD_DIR ...]}" && pwd)
  shift
  BUILDS=("$@")
  [[ ${#BUILDS[@]} -gt 0 ]] || BUILDS=("this=$T")
  work_dir "${BENCH_WORK:-}"
}
# use_build LABEL=DIR: the build measured next; sets label and SERVER_BIN, its morvane.
use_build() {
  label=${1%%=*}
  SERVER_BIN=$(cd "${1#*=}" && pwd)/morvane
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

# key_of DIR KEY: the value of KEY in DIR/config.mrj; port_of DIR: its Listen.Port.
key_of() { sed -n "s/^ *$2: *//p" "$1/config.mrj"; }
port_of() { key_of "$1" Listen.Port; }

# bundled_world DIR: the bundled world's files (data/*.mrj but its settings) in DIR, with
# an empty players/ beside them.
bundled_world() {
  mkdir -p "$1/players"
  for f in "$REPO"/data/*.mrj; do
    [[ $(basename "$f") == config.mrj ]] || cp "$f" "$1/"
  done
}

# Starts $SERVER_BIN in world directory $1 (logging to $2) and waits until it accepts
# connections; sets SERVER_PID.
start_server() {
  local dir=$1 log=$2 port
  port=$(port_of "$dir")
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

# start_pinned DIR LOG: start_server, with every thread of the server on its cores (SCPU).
# Pinning every thread can fail when one ends meanwhile (the start-up probe's connection
# thread does): it is tried again.
start_pinned() {
  start_server "$1" "$2"
  for _ in 1 2 3 4 5; do
    taskset -a -p -c "$SCPU" "$SERVER_PID" >/dev/null 2>&1 && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "cannot pin server $SERVER_PID to cores $SCPU" >&2
  exit 1
}

# run_pinned CASE LOADGEN-OPTIONS...: one load run on the load generator's cores (LCPU); the
# lines of its table that match SHOW (an extended regular expression) are shown, and its
# JSON line goes to RESULTS with the case and the load average added.
run_pinned() {
  local name=$1
  shift
  local out load
  load=$(cut -d' ' -f1 /proc/loadavg)
  out=$(taskset -c "$LCPU" "$T/loadgen" --json "$@") || true
  printf '%s\n' "$out" | sed '$d' | grep -E "$SHOW" || true
  printf '%s\n' "$out" | tail -n 1 |
    sed "s/^{/{\"case\":\"$name\",\"load\":$load,/" >>"$RESULTS"
}
