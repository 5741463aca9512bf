#!/usr/bin/env bash
# The hand-over of a restart in place with many players in the game, on this machine:
# CLIENTS players (1,000 by default) log in and stay idle; SIGHUP restarts the server
# while they wait; at the end every one of them sends LOOK, which shows whether all were
# taken back. The figures come from the server's log: how long the old image took to stop
# every connection ("stopped in N ms") and how long after the restart began the new image
# had every connection taken back ("N ms after the restart began").
#
#   bench/restart.sh TOOLS_DIR
#
# TOOLS_DIR holds a release build of morvane, loadgen and worldgen. Work files go to
# BENCH_WORK (default a temporary directory, removed at the end). Environment: CLIENTS,
# ROUNDS (restarts in one run, 3).
set -euo pipefail

T=$(cd "${1:?usage: bench/restart.sh TOOLS_DIR}" && pwd)
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
work_dir "${BENCH_WORK:-}"
CLIENTS=${CLIENTS:-1000}
ROUNDS=${ROUNDS:-3}
SERVER_BIN=$T/morvane

say "Machine"
echo "cores: $(nproc)  $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"

port=$(free_port)
"$T/worldgen" --locations 10 --starts 1 --files 1 --out "$W/world" --config "$port" >/dev/null
mkdir -p "$W/world/players"
sed -i '/^%%$/d' "$W/world/config.mrj"
printf 'State.File: state.db\n%%%%\n' >>"$W/world/config.mrj"
log=$W/server.log
start_server "$W/world" "$log"
pid=$SERVER_PID
# The accounts first, so that the measured run only logs in.
"$T/loadgen" --port "$port" --clients "$CLIENTS" --count 1 >/dev/null

say "$CLIENTS players idle, $ROUNDS restarts"
logins=$(grep -c "Successful login" "$log" || true)
want=$((logins + CLIENTS))
"$T/loadgen" --port "$port" --clients "$CLIENTS" --mix idle --duration $((10 + 5 * ROUNDS)) \
  --timeout 60 >"$W/loadgen.out" 2>&1 &
lg=$!
PIDS+=("$lg")
for _ in $(seq 1 600); do
  [[ $(grep -c "Successful login" "$log" || true) -ge $want ]] && break
  sleep 0.1
done
for round in $(seq 1 "$ROUNDS"); do
  before=$(grep -c "ms after the restart began" "$log" || true)
  kill -HUP "$pid"
  for _ in $(seq 1 600); do
    [[ $(grep -c "ms after the restart began" "$log" || true) -gt $before ]] && break
    sleep 0.05
  done
  sleep 2
done
wait "$lg" || true
grep -E "Restarting: [0-9]+ connections handed over|ms after the restart began" "$log" |
  sed "s/^[^ ]* [^ ]* //" || true
say "loadgen (every player's LOOK at the end)"
grep -E "run  |all  |errors|clients" "$W/loadgen.out" || cat "$W/loadgen.out"
stop_server "$pid"
