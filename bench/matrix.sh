#!/usr/bin/env bash
# The standard benchmark matrix: the hot-path micro-benchmarks, then Morvane against the
# echo limit under the load generator, on generated worlds, all on this machine in one
# run; ends with a table of the figures against the goals.
#
#   bench/matrix.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR holds a release build of everything (morvane, loadgen, echo_limit, worldgen,
# *_bench). WORK_DIR (default: a new temporary directory, removed at the end) receives
# the generated worlds, the server logs and results.jsonl, one JSON line per load run.
#
# Environment:
#   BENCH_SECONDS  length of each load run (10)
#   BENCH_BIG=1    also: 10,000 idle players on a fresh server (memory per connection),
#                  and loading a world of 1,000,000 locations and 1,000,000 items with
#                  the log to a file and to /dev/null (a few more minutes, ~1.5 GB disk)
#   BENCH_MICRO=0  skip the Google Benchmarks
#   BENCH_NICE=N   run the load generator at nice N (e.g. -15, needs root): it shares the
#                  machine with the server's threads, and at equal priority 1,000 busy
#                  connection threads crowd out its few threads, which adds to the tail
set -euo pipefail

B=$(cd "${1:?usage: bench/matrix.sh BUILD_DIR [WORK_DIR]}" && pwd)
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
work_dir "${2:-}"
SECONDS_PER_RUN=${BENCH_SECONDS:-10}
RESULTS=$W/results.jsonl
: >"$RESULTS"

SERVER_BIN=$B/morvane

# One load run: a case name, then loadgen's options. The JSON line goes to results.jsonl
# with the case name added; the human table is shown.
run() {
  local name=$1
  shift
  local out
  out=$(${BENCH_NICE:+nice -n "$BENCH_NICE"} "$B/loadgen" --json "$@") || true
  printf '%s\n' "$out" | sed '$d'
  printf '%s\n' "$out" | tail -n 1 | sed "s/^{/{\"case\":\"$name\",/" >>"$RESULTS"
}

say "Machine"
echo "cores: $(nproc)  $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "memory: $(free -g | awk '/^Mem:/{print $2}') GiB  kernel: $(uname -r)  open files: soft $(ulimit -Sn), hard $(ulimit -Hn)"
echo "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "load generator priority: nice ${BENCH_NICE:-0}"

if [[ ${BENCH_MICRO:-1} != 0 ]]; then
  say "Micro-benchmarks (short runs: compare within a run, not across machines)"
  for bench in "$B"/*_bench; do
    [[ -x $bench ]] || continue
    echo "--- $(basename "$bench")"
    "$bench" --benchmark_min_time=0.05 2>/dev/null | sed -n '/^Benchmark/,$p' | grep -v '^---'
  done
fi

say "Worlds"
SPREAD_PORT=$(free_port)
"$B/worldgen" --locations 10000 --starts 1000 --out "$W/spread" --config "$SPREAD_PORT"
CROWD_PORT=$(free_port)
"$B/worldgen" --locations 100 --starts 1 --files 1 --out "$W/crowd" --config "$CROWD_PORT"

start_server "$W/spread" "$W/spread.log"
SPREAD_PID=$SERVER_PID
start_server "$W/crowd" "$W/crowd.log"
CROWD_PID=$SERVER_PID
"$B/echo_limit" --port 0 >"$W/echo.out" 2>&1 &
ECHO_PID=$!
PIDS+=("$ECHO_PID")
for _ in $(seq 1 50); do grep -q listening "$W/echo.out" && break; sleep 0.1; done
ECHO_PORT=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$W/echo.out")

say "Warm-up: the accounts"
"$B/loadgen" --port "$SPREAD_PORT" --clients 1000 --count 1 >/dev/null
"$B/loadgen" --port "$CROWD_PORT" --clients 100 --count 1 >/dev/null

for n in 100 1000; do
  say "LOOK, $n clients spread over the start locations: Morvane"
  run "look$n" --port "$SPREAD_PORT" --clients "$n" --duration "$SECONDS_PER_RUN" --mix look \
    --pid "$SPREAD_PID"
  say "LOOK, $n clients: the echo limit"
  run "echo$n" --port "$ECHO_PORT" --clients "$n" --duration "$SECONDS_PER_RUN" --mix look \
    --no-login
done

say "SAY, 100 clients in one location"
run "crowd_say" --port "$CROWD_PORT" --clients 100 --duration "$SECONDS_PER_RUN" --mix say \
  --pid "$CROWD_PID"
say "SAY, 100 clients spread over the start locations"
run "spread_say" --port "$SPREAD_PORT" --clients 100 --duration "$SECONDS_PER_RUN" --mix say

say "Walking and items, 100 clients"
run "walk" --port "$SPREAD_PORT" --clients 100 --duration "$SECONDS_PER_RUN" --mix walk
run "getdrop" --port "$SPREAD_PORT" --clients 100 --duration "$SECONDS_PER_RUN" --mix getdrop

LOAD_FILE="" LOAD_NULL="" READ_S="" BIG_RSS="" EMPTY_RSS=""
if [[ ${BENCH_BIG:-0} == 1 ]]; then
  say "Warm-up: 10,000 accounts"
  "$B/loadgen" --port "$SPREAD_PORT" --clients 10000 --count 1 >/dev/null
  stop_server "$SPREAD_PID"
  say "10,000 idle players on a fresh server"
  start_server "$W/spread" "$W/spread-10k.log"
  SPREAD_PID=$SERVER_PID
  run "idle10000" --port "$SPREAD_PORT" --clients 10000 --duration "$SECONDS_PER_RUN" \
    --mix idle --pid "$SPREAD_PID"
  grep -m1 -i 'open file' "$W/spread-10k.log" || true
  stop_server "$SPREAD_PID"
  stop_server "$CROWD_PID"
  stop_server "$ECHO_PID"

  say "World scale: 1,000,000 locations and 1,000,000 items"
  BIG_PORT=$(free_port)
  "$B/worldgen" --locations 1000000 --items 1000000 --out "$W/big" --config "$BIG_PORT"
  cat "$W"/big/*.mrj >/dev/null
  READ_S=$({ TIMEFORMAT=%R; time cat "$W"/big/*.mrj >/dev/null; } 2>&1)
  echo "reading the files (cat, warm page cache): $READ_S s"
  # An empty data directory: the server's own resident memory.
  mkdir -p "$W/empty"
  sed "s/$BIG_PORT/$(free_port)/" "$W/big/config.mrj" >"$W/empty/config.mrj"
  start_server "$W/empty" "$W/empty.log"
  EMPTY_RSS=$(awk '/^VmRSS/{print $2}' "/proc/$SERVER_PID/status")
  stop_server "$SERVER_PID"
  for target in file null; do
    log=$W/big.log
    [[ $target == null ]] && log=/dev/null
    t0=$(date +%s.%N)
    start_server "$W/big" "$log"
    t1=$(date +%s.%N)
    rss=$(awk '/^VmRSS/{print $2}' "/proc/$SERVER_PID/status")
    stop_server "$SERVER_PID"
    secs=$(python3 -c "print(f'{$t1 - $t0:.2f}')")
    echo "load with the log to $target: $secs s, resident $rss KiB (empty server $EMPTY_RSS KiB)"
    if [[ $target == file ]]; then LOAD_FILE=$secs; else LOAD_NULL=$secs; fi
    BIG_RSS=$rss
  done
  rm -rf "$W/big"
fi

say "The matrix"
READ_S=$READ_S LOAD_FILE=$LOAD_FILE LOAD_NULL=$LOAD_NULL BIG_RSS=$BIG_RSS EMPTY_RSS=$EMPTY_RSS \
  python3 - "$RESULTS" <<'EOF'
import json, os, sys

runs = {}
for line in open(sys.argv[1]):
    line = line.strip()
    if line.startswith("{"):
        r = json.loads(line)
        runs[r["case"]] = r

def lat(r, q):
    return r["latency_us"].get(q, 0.0) if r else 0.0

print(f"{'case':<12} {'clients':>7} {'in game':>7} {'cmd/s':>10} {'p50 us':>9} {'p99 us':>9} "
      f"{'max us':>10} {'errors':>6}")
for name, r in runs.items():
    print(f"{name:<12} {r['clients']:>7} {r['in_game']:>7} {r['cps']:>10.0f} {lat(r,'p50'):>9.0f} "
          f"{lat(r,'p99'):>9.0f} {lat(r,'max'):>10.0f} {r['errors']:>6}")

print()
print(f"{'goal':<58} {'measured':>10}  {'target':>8}  result")
def goal(text, value, target, ok, fmt="{:.2f}"):
    shown = fmt.format(value) if value is not None else "n/a"
    verdict = "n/a" if value is None else ("-" if target == "info" else ("met" if ok else "NOT MET"))
    print(f"{text:<58} {shown:>10}  {target:>8}  {verdict}")

def ratio(a, b, key):
    if a and b:
        x = a[key] if key == "cps" else lat(a, key)
        y = b[key] if key == "cps" else lat(b, key)
        return x / y if y else None
    return None

r = ratio(runs.get("look100"), runs.get("echo100"), "cps")
goal("LOOK throughput, 100 clients: Morvane / echo limit", r, ">= 0.5", r is not None and r >= 0.5)
for n in (100, 1000):
    r = ratio(runs.get(f"look{n}"), runs.get(f"echo{n}"), "p99")
    goal(f"LOOK p99 latency, {n} clients: Morvane / echo limit", r, "<= 1.5",
         r is not None and r <= 1.5)
c, s = runs.get("crowd_say"), runs.get("spread_say")
r = (s["cps"] / c["cps"]) if c and s and c["cps"] else None
goal("SAY per command, one room / spread (throughput ratio)", r, "<= 10", r is not None and r <= 10)
r = ratio(c, s, "p99")
goal("SAY p99 latency, one room / spread", r, "info", True)
# In the one room every SAY is written to all 100 connections, spread to one.
def written(x):
    return x["cps"] + x["room_messages"] / x["run_s"] if x and x["run_s"] else 0
r = written(s) / written(c) if c and s and written(c) else None
goal("SAY messages written per second, spread / one room", r, "info", True)
idle = runs.get("idle10000")
if idle:
    answered = idle["per_command"].get("LOOK", {}).get("n", 0)
    goal("10,000 players in the game, each answered (answered)", answered, "10000",
         idle["in_game"] == 10000 and answered == 10000 and idle["errors"] == 0, "{:.0f}")
    kb = idle.get("server", {}).get("per_connection_kb")
    goal("resident memory per idle in-game connection (KiB)", kb, "<= 32", kb is not None and kb <= 32,
         "{:.1f}")
env = os.environ
if env.get("LOAD_NULL"):
    locs = 1_000_000
    per = (int(env["BIG_RSS"]) - int(env["EMPTY_RSS"])) * 1024 / locs
    goal("world scale: resident bytes per location (with its item)", per, "<= 1024", per <= 1024, "{:.0f}")
    read, null, f = float(env["READ_S"]), float(env["LOAD_NULL"]), float(env["LOAD_FILE"])
    goal("world scale: seconds from start to accepting, log to /dev/null", null, "<= 5", null <= 5)
    goal("world scale: load speed / read speed, log to /dev/null", read / null, ">= 0.5", read / null >= 0.5, "{:.4f}")
    goal("world scale: load speed / read speed, log to a file", read / f, "info", True, "{:.4f}")
EOF
