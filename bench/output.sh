#!/usr/bin/env bash
# The output path under load: LOOK in the bundled world, in one crowded room and spread
# over many start locations; SAY heard in a room of 100; a room of 200 with 20 readers
# that stall. Each against the two echo references (echo_threads: one blocking thread per
# connection, as the server; echo_limit: epoll), all on this machine in one run. Given
# several server builds, runs the same cases for each, one after the other (before and
# after a change).
#
#   bench/output.sh TOOLS_DIR [LABEL=SERVER_BUILD_DIR ...]
#
# TOOLS_DIR holds a release build of loadgen, echo_limit, echo_threads and worldgen; with
# no LABEL=DIR, its own morvane is measured under the label "this". The figures go to
# WORK_DIR/results.jsonl (BENCH_WORK, default a temporary directory, removed at the end).
#
# Environment: BENCH_SECONDS, length of each load run (5).
set -euo pipefail

# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
builds "$@"
SECS=${BENCH_SECONDS:-5}
RESULTS=$W/results.jsonl
: >"$RESULTS"

SERVER_BIN=""  # set for each build measured

# run CASE LOADGEN-OPTIONS...: one load run; its JSON line, with the case, to results.
run() {
  local name=$1
  shift
  local out
  out=$("$T/loadgen" --json "$@") || true
  printf '%s\n' "$out" | sed '$d' | grep -E 'run  |all  |last  |copy  |server (CPU|memory)|errors' || true
  printf '%s\n' "$out" | tail -n 1 | sed "s/^{/{\"case\":\"$name\",/" >>"$RESULTS"
}

say "Machine"
echo "cores: $(nproc)  $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"

say "Worlds"
"$T/worldgen" --locations 100 --starts 1 --files 1 --out "$W/room" --config "$(free_port)"
# The bundled world as shipped, on a free port.
bundled_world "$W/bundled"
# The settings of a generated world: data/config.mrj caps connections and accounts per
# address, which a load generator on one address would run into.
sed "s/^\( *Listen.Port:\).*/\1 $(free_port)/" "$W/room/config.mrj" >"$W/bundled/config.mrj"
"$T/worldgen" --locations 10000 --starts 1000 --out "$W/spread" --config "$(free_port)"

say "Echo references"
"$T/echo_limit" --port 0 >"$W/echo_limit.out" 2>&1 &
PIDS+=("$!")
"$T/echo_threads" --port 0 >"$W/echo_threads.out" 2>&1 &
PIDS+=("$!")
for _ in $(seq 1 50); do
  grep -q listening "$W/echo_limit.out" && grep -q listening "$W/echo_threads.out" && break
  sleep 0.1
done
for e in echo_limit echo_threads; do
  p=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$W/$e.out")
  for n in 100 1000; do
    echo "--- $e, LOOK, $n clients"
    run "$e-look$n" --port "$p" --clients "$n" --duration "$SECS" --mix look --no-login
  done
done

for build in "${BUILDS[@]}"; do
  use_build "$build"
  say "Morvane: $label ($SERVER_BIN)"
  start_server "$W/bundled" "$W/$label-bundled.log"
  BUNDLED=$SERVER_PID
  start_server "$W/room" "$W/$label-room.log"
  ROOM=$SERVER_PID
  start_server "$W/spread" "$W/$label-spread.log"
  SPREAD=$SERVER_PID
  # Accounts (created by the first build measured, logged into by the others).
  "$T/loadgen" --port "$(port_of "$W/bundled")" --clients 1000 --count 1 >/dev/null || true
  "$T/loadgen" --port "$(port_of "$W/room")" --clients 200 --count 1 >/dev/null || true
  "$T/loadgen" --port "$(port_of "$W/spread")" --clients 100 --count 1 >/dev/null || true

  for n in 100 1000; do
    echo "--- LOOK, $n clients, bundled world"
    run "$label-bundled-look$n" --port "$(port_of "$W/bundled")" --clients "$n" --duration "$SECS" \
      --mix look --pid "$BUNDLED"
  done
  echo "--- LOOK, 100 clients in one room"
  run "$label-room-look100" --port "$(port_of "$W/room")" --clients 100 --duration "$SECS" \
    --mix look --pid "$ROOM"
  echo "--- LOOK, 100 clients spread over 1,000 start locations"
  run "$label-spread-look100" --port "$(port_of "$W/spread")" --clients 100 --duration "$SECS" \
    --mix look --pid "$SPREAD"
  echo "--- SAY, 100 clients in one room, each once a second"
  run "$label-room-say100" --port "$(port_of "$W/room")" --clients 100 --duration "$SECS" \
    --mix say --think 1000 --pid "$ROOM"
  echo "--- the same, each read acknowledged at once (no delayed ACK to hold Nagle's algorithm)"
  run "$label-room-say100-quickack" --port "$(port_of "$W/room")" --clients 100 \
    --duration "$SECS" --mix say --think 1000 --quickack --pid "$ROOM"
  for stall in 0 20; do
    echo "--- SAY in a loop, 200 clients in one room, $stall of them stop reading"
    run "$label-room-say200-stall$stall" --port "$(port_of "$W/room")" --clients 200 \
      --duration "$SECS" --mix say --stall "$stall" --pid "$ROOM"
  done
  stop_server "$BUNDLED"
  stop_server "$ROOM"
  stop_server "$SPREAD"
done

say "The figures"
python3 - "$RESULTS" "${BUILDS[@]}" <<'EOF'
import json, sys

runs = {}
for line in open(sys.argv[1]):
    line = line.strip()
    if line.startswith("{"):
        r = json.loads(line)
        runs[r["case"]] = r
labels = [b.split("=", 1)[0] for b in sys.argv[2:]]

def lat(r, key="latency_us", q="p99"):
    return r.get(key, {}).get(q, 0.0) if r else 0.0

print(f"{'case':<32} {'cmd/s':>9} {'p50 us':>8} {'p99 us':>9} {'max us':>9} {'CPU':>5} "
      f"{'RSS MiB':>8} {'errors':>6}")
for name, r in runs.items():
    srv = r.get("server", {})
    print(f"{name:<32} {r['cps']:>9.0f} {lat(r, q='p50'):>8.0f} {lat(r):>9.0f} "
          f"{lat(r, q='max'):>9.0f} {srv.get('cpu', 0):>5.1f} {srv.get('hwm_kb', 0) / 1024:>8.1f} "
          f"{r['errors']:>6}")

print()
t100, t1000 = runs.get("echo_threads-look100"), runs.get("echo_threads-look1000")
print(f"{'goal':<64} " + " ".join(f"{l:>10}" for l in labels) + "  target")
def row(text, values, target):
    print(f"{text:<64} " + " ".join(f"{v:>10}" for v in values) + f"  {target}")
def fmt(x, f="{:.2f}"):
    return "n/a" if x is None else f.format(x)
def ratio(a, b, key=None):
    if not a or not b:
        return None
    x = a["cps"] if key is None else lat(a, q=key)
    y = b["cps"] if key is None else lat(b, q=key)
    return x / y if y else None
row("LOOK 100, bundled world: throughput / echo_threads",
    [fmt(ratio(runs.get(f"{l}-bundled-look100"), t100)) for l in labels], ">= 0.5")
row("LOOK 100, bundled world: p99 / echo_threads p99",
    [fmt(ratio(runs.get(f"{l}-bundled-look100"), t100, "p99")) for l in labels], "<= 2")
row("LOOK 100, one room: throughput / echo_threads",
    [fmt(ratio(runs.get(f"{l}-room-look100"), t100)) for l in labels], ">= 0.35")
row("LOOK 1000, bundled world: throughput / echo_threads",
    [fmt(ratio(runs.get(f"{l}-bundled-look1000"), t1000)) for l in labels], ">= 0.35")
row("LOOK 1000, bundled world: p99 / echo_threads p99",
    [fmt(ratio(runs.get(f"{l}-bundled-look1000"), t1000, "p99")) for l in labels], "<= 3")
row("LOOK 100, spread world: throughput / echo_threads",
    [fmt(ratio(runs.get(f"{l}-spread-look100"), t100)) for l in labels], "no worse")
row("SAY once a second, room of 100: p99 to the last listener (ms)",
    [fmt(lat(runs.get(f"{l}-room-say100"), "last_heard_us") / 1000) for l in labels], "<= 10")
def stall(l):
    a, b = runs.get(f"{l}-room-say200-stall20"), runs.get(f"{l}-room-say200-stall0")
    return ratio(a, b, "p99")
row("  the same, reads acknowledged at once (--quickack)",
    [fmt(lat(runs.get(f"{l}-room-say100-quickack"), "last_heard_us") / 1000) for l in labels], "info")
row("SAY loop, room of 200, 20 stalled: p99 / p99 without stalls",
    [fmt(stall(l)) for l in labels], "<= 2")
row("SAY loop, room of 200, 20 stalled: throughput / without stalls",
    [fmt(ratio(runs.get(f"{l}-room-say200-stall20"), runs.get(f"{l}-room-say200-stall0"))) for l in labels], "info")
row("SAY loop, room of 200, 20 stalled: server peak RSS (MiB)",
    [fmt(runs.get(f"{l}-room-say200-stall20", {}).get("server", {}).get("hwm_kb", 0) / 1024, "{:.0f}") for l in labels], "bounded")
EOF
