#!/usr/bin/env bash
# Crowded rooms and the cost of a command: LOOK with 100 and 1,000 clients in the bundled
# world; LOOK, SAY, and GET and DROP, each in a loop with 100 clients in one room; LOOK in
# that room with the heap sampler at its default rate; against the two echo references
# (echo_threads: one blocking thread per connection, as the server; echo_limit: epoll).
# The server and the load generator run on separate cores (taskset), so that a shared
# machine's noise falls on both sides alike; each case runs several rounds, the builds
# taking turns within a round, and the medians are compared. Given several server builds
# (before and after a change), all are measured in the one run.
#
#   bench/crowds.sh TOOLS_DIR [LABEL=SERVER_BUILD_DIR ...]
#
# TOOLS_DIR holds a release build of loadgen, echo_limit, echo_threads and worldgen; with
# no LABEL=DIR, its own morvane is measured under the label "this". The figures go to
# WORK_DIR/results.jsonl (BENCH_WORK, default a temporary directory, removed at the end).
#
# Environment: BENCH_SECONDS, length of each load run (4); BENCH_ROUNDS (3);
# SERVER_CPUS and LOAD_CPUS, the cores of the server (and the echo references) and of the
# load generator, as taskset lists (3-6 and 7-10).
set -euo pipefail

# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
builds "$@"
SECS=${BENCH_SECONDS:-4}
ROUNDS=${BENCH_ROUNDS:-3}
SCPU=${SERVER_CPUS:-3-6}
LCPU=${LOAD_CPUS:-7-10}
RESULTS=$W/results.jsonl
: >"$RESULTS"

SERVER_BIN=""
SHOW='run  |all  |server CPU|errors'

say "Machine"
echo "cores: $(nproc)  $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "server cores: $SCPU  load generator cores: $LCPU"
echo "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"

say "Worlds"
"$T/worldgen" --locations 100 --starts 1 --files 1 --out "$W/room" --config "$(free_port)"
bundled_world "$W/bundled"
# A generated world's settings: data/config.mrj caps connections and accounts per
# address, which a load generator on one address would run into.
sed "s/^\( *Listen.Port:\).*/\1 $(free_port)/" "$W/room/config.mrj" >"$W/bundled/config.mrj"

say "Echo references"
taskset -c "$SCPU" "$T/echo_limit" --port 0 --threads 4 >"$W/echo_limit.out" 2>&1 &
PIDS+=("$!")
taskset -c "$SCPU" "$T/echo_threads" --port 0 >"$W/echo_threads.out" 2>&1 &
PIDS+=("$!")
for _ in $(seq 1 50); do
  grep -q listening "$W/echo_limit.out" && grep -q listening "$W/echo_threads.out" && break
  sleep 0.1
done

# Accounts, created by the first build measured and logged into by the others.
first=1
for round in $(seq 1 "$ROUNDS"); do
  for e in echo_limit echo_threads; do
    p=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$W/$e.out")
    for n in 100 1000; do
      echo "--- round $round: $e, LOOK, $n clients"
      run_pinned "$e-look$n" --port "$p" --clients "$n" --duration "$SECS" --mix look --no-login
    done
  done
  for build in "${BUILDS[@]}"; do
    use_build "$build"
    say "Round $round, Morvane: $label ($SERVER_BIN)"
    start_pinned "$W/bundled" "$W/$label-bundled.log"
    BUNDLED=$SERVER_PID
    start_pinned "$W/room" "$W/$label-room.log"
    ROOM=$SERVER_PID
    if [[ $first == 1 ]]; then
      "$T/loadgen" --port "$(port_of "$W/bundled")" --clients 1000 --count 1 >/dev/null || true
      "$T/loadgen" --port "$(port_of "$W/room")" --clients 100 --count 1 >/dev/null || true
      first=0
    fi
    for n in 100 1000; do
      echo "--- LOOK, $n clients, bundled world"
      run_pinned "$label-bundled-look$n" --port "$(port_of "$W/bundled")" --clients "$n" \
        --duration "$SECS" --mix look --pid "$BUNDLED"
    done
    echo "--- LOOK, 100 clients in one room"
    run_pinned "$label-room-look100" --port "$(port_of "$W/room")" --clients 100 \
      --duration "$SECS" --mix look --pid "$ROOM"
    echo "--- SAY in a loop, 100 clients in one room"
    run_pinned "$label-room-say100" --port "$(port_of "$W/room")" --clients 100 --duration "$SECS" \
      --mix say --pid "$ROOM"
    echo "--- GET and DROP in a loop, 100 clients in one room"
    run_pinned "$label-room-getdrop100" --port "$(port_of "$W/room")" --clients 100 \
      --duration "$SECS" --mix getdrop --pid "$ROOM"
    stop_server "$ROOM"
    # The same room with the heap sampler at its usual rate of 512 KiB (the generated
    # worlds turn it off): what sampling costs a LOOK.
    sed -i 's/^\( *Mem.Profile.Rate:\).*/\1 524288/' "$W/room/config.mrj"
    start_pinned "$W/room" "$W/$label-room-sampled.log"
    ROOM=$SERVER_PID
    echo "--- LOOK, 100 clients in one room, heap sampler at 512 KiB"
    run_pinned "$label-room-look100-sampled" --port "$(port_of "$W/room")" --clients 100 \
      --duration "$SECS" --mix look --pid "$ROOM"
    stop_server "$ROOM"
    sed -i 's/^\( *Mem.Profile.Rate:\).*/\1 0/' "$W/room/config.mrj"
    stop_server "$BUNDLED"
  done
done

say "The figures (medians of $ROUNDS rounds)"
python3 - "$RESULTS" "${BUILDS[@]}" <<'EOF'
import json, statistics, sys

runs = {}
for line in open(sys.argv[1]):
    line = line.strip()
    if line.startswith("{"):
        r = json.loads(line)
        runs.setdefault(r["case"], []).append(r)
labels = [b.split("=", 1)[0] for b in sys.argv[2:]]
loads = [r["load"] for rs in runs.values() for r in rs]
if loads:
    print(f"load average during the runs: {min(loads):.1f} to {max(loads):.1f}")

def med(case, f):
    # A run that brought no reply at all (a server that did not come up, or was ended
    # under it) says nothing about the build: it counts in the errors column only.
    rs = [r for r in runs.get(case, []) if r["cps"] > 0]
    return statistics.median(f(r) for r in rs) if rs else None
def cps(case): return med(case, lambda r: r["cps"])
def p99(case): return med(case, lambda r: r.get("latency_us", {}).get("p99", 0.0))
def cpu_us(case):
    # The server's CPU time per command: cores busy divided by commands a second.
    return med(case, lambda r: r.get("server", {}).get("cpu", 0) * 1e6 / r["cps"] if r["cps"] else 0)
def cores(case):
    # How much of its cores the server got: on a shared machine, what its figures follow.
    return med(case, lambda r: r.get("server", {}).get("cpu", 0))
def fmt(x, f="{:.0f}"):
    return "n/a" if x is None else f.format(x)

print(f"{'case':<34} {'cmd/s':>9} {'p99 us':>9} {'CPU us/cmd':>10} {'cores':>5} {'errors':>6}")
for name in runs:
    errs = sum(r["errors"] for r in runs[name])
    print(f"{name:<34} {fmt(cps(name)):>9} {fmt(p99(name)):>9} {fmt(cpu_us(name), '{:.1f}'):>10} "
          f"{fmt(cores(name), '{:.2f}'):>5} {errs:>6}")

print()
def ratio(a, b):
    return None if a is None or not b else a / b
print(f"{'ratio':<58} " + " ".join(f"{l:>10}" for l in labels))
for n in (100, 1000):
    for ref in ("echo_threads", "echo_limit"):
        print(f"{f'LOOK {n}, bundled world / {ref}':<58} " + " ".join(
            f"{fmt(ratio(cps(f'{l}-bundled-look{n}'), cps(f'{ref}-look{n}')), '{:.2f}'):>10}" for l in labels))
for ref in ("echo_threads", "echo_limit"):
    print(f"{f'LOOK 100, one room / {ref}':<58} " + " ".join(
        f"{fmt(ratio(cps(f'{l}-room-look100'), cps(f'{ref}-look100')), '{:.2f}'):>10}" for l in labels))
base = labels[0]
for case in ("bundled-look100", "bundled-look1000", "room-look100", "room-say100", "room-getdrop100",
             "room-look100-sampled"):
    print(f"{f'{case}: throughput / {base}':<58} " + " ".join(
        f"{fmt(ratio(cps(f'{l}-{case}'), cps(f'{base}-{case}')), '{:.2f}'):>10}" for l in labels))
for l in labels:
    r = ratio(cps(f"{l}-room-look100-sampled"), cps(f"{l}-room-look100"))
    print(f"{f'{l}: LOOK 100, one room, heap sampler on / off':<58} {fmt(r, '{:.2f}'):>10}")
EOF
