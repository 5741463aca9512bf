#!/usr/bin/env bash
# The state store under load and at start-up, on this machine in one run:
#  1. the bundled world, 100 clients, the "all" mix (LOOK, a move and back, SAY, GET LAMP,
#     DROP LAMP): throughput and p99 with State.File off and on, alternating, twice each;
#     the writer's lag behind the game from its closing log line;
#  2. start-up of a generated world of 1,000,000 items with a state file of 10,000 players
#     and 1,000,000 moved items (half lying elsewhere, half carried), against the same
#     world without one.
#
#   bench/state.sh TOOLS_DIR
#
# TOOLS_DIR holds a release build of morvane, loadgen and worldgen. Work files go to
# BENCH_WORK (default a temporary directory, removed at the end); figures to
# WORK_DIR/results.jsonl. Environment: BENCH_SECONDS, length of each load run (10).
set -euo pipefail

T=$(cd "${1:?usage: bench/state.sh TOOLS_DIR}" && pwd)
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
work_dir "${BENCH_WORK:-}"
SECS=${BENCH_SECONDS:-10}
RESULTS=$W/results.jsonl
: >"$RESULTS"
SERVER_BIN=$T/morvane

run() {
  local name=$1
  shift
  local out
  out=$("$T/loadgen" --json "$@") || true
  printf '%s\n' "$out" | sed '$d' | grep -E 'run  |all  |errors' || true
  printf '%s\n' "$out" | tail -n 1 | sed "s/^{/{\"case\":\"$name\",/" >>"$RESULTS"
}

say "Machine"
echo "cores: $(nproc)  $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"

say "The bundled world, off and on"
"$T/worldgen" --locations 10 --starts 1 --files 1 --out "$W/gen" --config "$(free_port)" >/dev/null
for mode in off on; do
  bundled_world "$W/$mode"
  # A generated world's settings: data/config.mrj caps connections per address.
  sed "s/^\( *Listen.Port:\).*/\1 $(free_port)/" "$W/gen/config.mrj" | sed '/^%%$/d' >"$W/$mode/config.mrj"
  if [[ $mode == on ]]; then
    printf 'State.File: state.db\nState.Flush.Interval: 1s\n' >>"$W/$mode/config.mrj"
  fi
  echo "%%" >>"$W/$mode/config.mrj"
done
for round in 1 2; do
  for mode in off on; do
    start_server "$W/$mode" "$W/$mode-$round.log"
    pid=$SERVER_PID
    port=$(port_of "$W/$mode")
    [[ $round == 1 ]] && "$T/loadgen" --port "$port" --clients 100 --count 1 >/dev/null || true
    echo "--- $mode, round $round"
    run "$mode-$round" --port "$port" --clients 100 --duration "$SECS" --mix all --item LAMP --pid "$pid"
    stop_server "$pid"
    grep -h "State store closed" "$W/$mode-$round.log" || true
  done
done

say "Start-up: 1,000,000 items, 10,000 players"
"$T/worldgen" --locations 100000 --items 1000000 --starts 10000 --out "$W/big" --config "$(free_port)" >/dev/null
sed -i '/^%%$/d' "$W/big/config.mrj"
cp "$W/big/config.mrj" "$W/big/config.off"
echo "%%" >>"$W/big/config.off"
printf 'State.File: state.db\n%%%%\n' >>"$W/big/config.mrj"
cp "$W/big/config.mrj" "$W/big/config.on"
# The server makes the empty store with its schema; the players and items go in after.
start_server "$W/big" "$W/big-create.log"
stop_server "$SERVER_PID"
python3 - "$W/big" <<'PY'
import glob, os, sqlite3, sys
d = sys.argv[1]
items, locations = [], []
for path in sorted(glob.glob(os.path.join(d, "*.mrj"))):
    area = os.path.basename(path)[:-4]
    if area == "config":
        continue
    rec = {}
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line.startswith("%%"):
            t = rec.get("type", "").lower()
            if t == "item" and "location" in rec:
                items.append(f"{area}/{rec['ref'].upper()}/0")
            elif t in ("basic", "start"):
                locations.append(f"{area}/{rec['ref'].upper()}")
            rec = {}
        elif ":" in line and not line.startswith(" " * 20):
            k, v = line.split(":", 1)
            if k.strip().isalpha():
                rec.setdefault(k.strip().lower(), v.strip())
db = sqlite3.connect(os.path.join(d, "state.db"))
accounts = ["%032x" % n for n in range(10000)]
db.executemany("INSERT INTO players (account, location, seq) VALUES (?, ?, ?)",
               ((a, locations[(i * 7919) % len(locations)], i + 1) for i, a in enumerate(accounts)))
rows = []
for i, key in enumerate(items):
    if i % 2:
        rows.append((key, None, accounts[i % len(accounts)], 20000 + i))
    else:
        rows.append((key, locations[(i * 104729) % len(locations)], None, 20000 + i))
db.executemany("INSERT INTO holders (item, location, account, seq) VALUES (?, ?, ?, ?)", rows)
db.commit()
print(f"state file: {len(accounts)} players, {len(rows)} items; world: {len(items)} items, {len(locations)} locations")
PY
startup() {
  local t0 t1
  t0=$(date +%s.%N)
  start_server "$W/big" "$W/big-$1.log"
  t1=$(date +%s.%N)
  stop_server "$SERVER_PID"
  echo "$1: listening after $(python3 -c "print(round($t1 - $t0, 2))") s"
  grep -h "State store" "$W/big-$1.log" | head -3 || true
}
cp "$W/big/state.db" "$W/big/state.keep"
for round in 1 2; do
  cp "$W/big/state.keep" "$W/big/state.db"
  rm -f "$W/big/state.db-wal" "$W/big/state.db-shm"
  cp "$W/big/config.on" "$W/big/config.mrj"
  startup "with-state-$round"
  cp "$W/big/config.off" "$W/big/config.mrj"
  startup "without-$round"
done
