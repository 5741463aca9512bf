#!/usr/bin/env bash
# The ways in, side by side on one server in one run:
#  1. LOOK on the bundled world with 100 and 1,000 clients over plain telnet, TLS (the TLS
#     port) and WebSocket (the web port): throughput and p99 of each, and their ratios;
#  2. LOOK with 100 clients whose Telnet accepts GMCP and EOR (as Mudlet and tintin++ do)
#     against 100 that refuse every option;
#  3. SAY once a second by each of 100 players in one room: from the SAY to the last
#     listener's copy, with Listen.NoDelay on and off, the players all speaking in the same
#     millisecond (burst) or each at a moment of its own (spread, loadgen --spread);
#  4. what one connection of each kind holds on a freshly started server: descriptors and
#     resident memory, from /proc, for 1,000 connections at once of each kind (in the game
#     over plain telnet, TLS and WebSocket; an HTTP keep-alive session after one GET; a TLS
#     handshake begun and never finished).
# The server and the load generator run on separate cores (taskset); each case runs
# several rounds, the builds taking turns within a round, and the medians are compared.
# Given several server builds (before and after a change), all are measured in one run.
#
#   bench/transports.sh TOOLS_DIR [LABEL=SERVER_BUILD_DIR ...]
#
# TOOLS_DIR holds a release build of loadgen and worldgen; with no LABEL=DIR, its own
# morvane is measured under the label "this". The figures go to WORK_DIR/results.jsonl
# (BENCH_WORK, default a temporary directory, removed at the end).
#
# Environment: BENCH_SECONDS, length of each LOOK run (4); BENCH_SAY_SECONDS, length of
# each SAY run (10); BENCH_ROUNDS (3); BENCH_HOLD, connections of each kind held for the
# per-connection figures (1000); BENCH_PARTS, which of the four to run, by name (look gmcp
# say hold: all); SERVER_CPUS and LOAD_CPUS, the cores of the server and of
# the load generator, as taskset lists (3-6 and 7-12).
set -euo pipefail

# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
builds "$@"
SECS=${BENCH_SECONDS:-4}
SAY_SECS=${BENCH_SAY_SECONDS:-10}
ROUNDS=${BENCH_ROUNDS:-3}
HOLD=${BENCH_HOLD:-1000}
PARTS=" ${BENCH_PARTS:-look gmcp say hold} "
part() { [[ $PARTS == *" $1 "* ]]; }
SCPU=${SERVER_CPUS:-3-6}
LCPU=${LOAD_CPUS:-7-12}
RESULTS=$W/results.jsonl
: >"$RESULTS"
ulimit -n "$(ulimit -Hn)"

SERVER_BIN=""
SHOW='run  |all  |last  |loadgen CPU|errors'

# world DIR: settings for the world files in DIR: the generated world's (W/generated.mrj,
# with no caps per address: the load generator connects from one) and every Telnet offer
# as data/config.mrj makes them, the TLS and web listeners, Listen.NoDelay on.
world() {
  local dir=$1
  mkdir -p "$dir/players" "$dir/tls"
  cp "$W/cert.pem" "$W/key.pem" "$dir/tls/"
  sed "s/^\( *Listen.Port:\).*/\1 $(free_port)/" "$W/generated.mrj" | sed '$d' >"$dir/config.mrj"
  cat >>"$dir/config.mrj" <<EOF
    Telnet.Negotiate: on
         Telnet.Mtts: on
      Telnet.Charset: on
         Gmcp.Extras: on
Telnet.Greeting.Wait: 1s
     Listen.Tls.Port: $(free_port)
            Tls.Cert: tls/cert.pem
             Tls.Key: tls/key.pem
     Listen.Web.Port: $(free_port)
      Listen.NoDelay: on
%%
EOF
}

# hold KIND PORT PID CASE: opens HOLD connections of KIND (http: one GET / on a kept-alive
# connection; tls: a TLS handshake begun, its ClientHello sent, never finished) and writes
# what the server holds per connection, read from /proc, to results.
hold() {
  python3 - "$@" "$HOLD" "$RESULTS" <<'EOF'
import json, os, socket, ssl, sys, time
kind, port, pid, case, n, results = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6]
def sample():
    got = {}
    for line in open(f"/proc/{pid}/status"):
        key, _, value = line.partition(":")
        got[key] = value.split()[0] if value.split() else "0"
    return int(got["VmRSS"]), len(os.listdir(f"/proc/{pid}/fd")), int(got["Threads"])
time.sleep(0.3)
rss0, fds0, threads0 = sample()
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
held, failed = [], 0
for _ in range(n):
    s = socket.create_connection(("127.0.0.1", port))
    try:
        if kind == "http":
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n")
            got = b""
            while b"\r\n\r\n" not in got:
                chunk = s.recv(65536)
                if not chunk:
                    raise OSError("closed")
                got += chunk
            if not got.startswith(b"HTTP/1.1 200"):
                raise OSError(got[:40])
        else:
            t = ctx.wrap_socket(s, do_handshake_on_connect=False)
            t.setblocking(False)
            try:
                t.do_handshake()
            except ssl.SSLWantReadError:
                pass
            s = t
        held.append(s)
    except OSError:
        failed += 1
        s.close()
time.sleep(0.5)
rss1, fds1, threads1 = sample()
k = max(1, len(held))
r = {"case": case, "load": float(open("/proc/loadavg").read().split()[0]), "held": len(held),
     "failed": failed, "rss_base_kb": rss0, "per_connection_kb": (rss1 - rss0) / k,
     "fds_per_connection": (fds1 - fds0) / k, "threads_per_connection": (threads1 - threads0) / k}
print(f"  held {len(held)} ({failed} failed): {r['per_connection_kb']:.1f} KiB and "
      f"{r['fds_per_connection']:.2f} descriptors per connection")
with open(results, "a") as f:
    f.write(json.dumps(r) + "\n")
for s in held:
    s.close()
EOF
}

say "Machine"
echo "cores: $(nproc)  $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "server cores: $SCPU  load generator cores: $LCPU"
echo "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"

say "Worlds"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$W/key.pem" -out "$W/cert.pem" -days 2 \
  -subj /CN=127.0.0.1 2>/dev/null
"$T/worldgen" --locations 100 --starts 1 --files 1 --out "$W/room" --config "$(free_port)"
bundled_world "$W/bundled"
mv "$W/room/config.mrj" "$W/generated.mrj"
world "$W/bundled"
world "$W/room"
B=$W/bundled
R=$W/room

first=1
for round in $(seq 1 "$ROUNDS"); do
  for build in "${BUILDS[@]}"; do
    use_build "$build"
    say "Round $round, Morvane: $label ($SERVER_BIN)"
    start_pinned "$B" "$W/$label-bundled.log"
    BUNDLED=$SERVER_PID
    plain=$(key_of "$B" Listen.Port)
    tls=$(key_of "$B" Listen.Tls.Port)
    web=$(key_of "$B" Listen.Web.Port)
    if [[ $first == 1 ]]; then
      "$T/loadgen" --port "$plain" --clients 1000 --count 1 >/dev/null || true
    fi
    for n in 100 1000; do
      part look || break
      for how in "telnet $plain" "tls $tls" "websocket $web"; do
        set -- $how
        echo "--- LOOK, $n clients, $1"
        run_pinned "$label-$1-look$n" --transport "$1" --port "$2" --clients "$n" \
          --duration "$SECS" --mix look --pid "$BUNDLED" --login login
      done
    done
    for telnet in refuse accept; do
      part gmcp || break
      echo "--- LOOK, 100 clients, telnet $telnet"
      run_pinned "$label-$telnet-look100" --telnet "$telnet" --port "$plain" --clients 100 \
        --duration "$SECS" --mix look --pid "$BUNDLED" --login login
    done
    stop_server "$BUNDLED"

    for nodelay in on off; do
      part say || break
      sed -i "s/^\( *Listen.NoDelay:\).*/\1 $nodelay/" "$R/config.mrj"
      start_pinned "$R" "$W/$label-room.log"
      if [[ $first == 1 && $nodelay == on ]]; then
        "$T/loadgen" --port "$(key_of "$R" Listen.Port)" --clients 100 --count 1 >/dev/null || true
      fi
      # All at once: every player speaks in the same millisecond of each second; spread:
      # each at a moment of its own in the second, as people do.
      for when in burst spread; do
        echo "--- SAY once a second, 100 players in one room, $when, Listen.NoDelay $nodelay"
        run_pinned "$label-say-$when-nodelay-$nodelay" --port "$(key_of "$R" Listen.Port)" \
          --clients 100 --duration "$SAY_SECS" --mix say --think 1000 --pid "$SERVER_PID" \
          --login login $([[ $when == spread ]] && echo --spread)
      done
      stop_server "$SERVER_PID"
    done
    first=0

    for kind in telnet tls websocket http half-open-tls; do
      part hold || break
      start_pinned "$B" "$W/$label-hold.log"
      echo "--- $HOLD connections held: $kind"
      case $kind in
        telnet) run_pinned "$label-hold-$kind" --port "$plain" --clients "$HOLD" --mix idle \
          --duration 1 --pid "$SERVER_PID" --login login ;;
        tls | websocket) run_pinned "$label-hold-$kind" --transport "$kind" \
          --port "$(key_of "$B" "$([[ $kind == tls ]] && echo Listen.Tls.Port || echo Listen.Web.Port)")" \
          --clients "$HOLD" --mix idle --duration 1 --pid "$SERVER_PID" --login login ;;
        http) hold http "$web" "$SERVER_PID" "$label-hold-$kind" ;;
        half-open-tls) hold tls "$tls" "$SERVER_PID" "$label-hold-$kind" ;;
      esac
      stop_server "$SERVER_PID"
    done
  done
done

say "The figures (medians of $ROUNDS rounds)"
python3 - "$RESULTS" "$HOLD" "${BUILDS[@]}" <<'EOF'
import json, statistics, sys

runs = {}
for line in open(sys.argv[1]):
    line = line.strip()
    if line.startswith("{"):
        r = json.loads(line)
        runs.setdefault(r["case"], []).append(r)
hold = int(sys.argv[2])
labels = [b.split("=", 1)[0] for b in sys.argv[3:]]
loads = [r["load"] for rs in runs.values() for r in rs]
if loads:
    print(f"load average during the runs: {min(loads):.1f} to {max(loads):.1f}")

def med(case, f):
    rs = runs.get(case, [])
    return statistics.median(f(r) for r in rs) if rs else None
def cps(case): return med(case, lambda r: r["cps"])
def p99(case): return med(case, lambda r: r.get("latency_us", {}).get("p99", 0.0) / 1000)
def last99(case): return med(case, lambda r: r.get("last_heard_us", {}).get("p99", 0.0) / 1000)
def lcpu(case): return med(case, lambda r: r.get("loadgen_cpu", 0.0))
def scpu(case): return med(case, lambda r: r.get("server", {}).get("cpu", 0.0))
def errs(case): return sum(r.get("errors", 0) + r.get("failed", 0) for r in runs.get(case, []))
def fmt(x, f="{:.0f}"):
    return "n/a" if x is None else f.format(x)
def ratio(a, b):
    return None if a is None or not b else a / b

print(f"{'case':<32} {'cmd/s':>9} {'p99 ms':>8} {'server cores':>12} {'loadgen cores':>13} {'errors':>6}")
for name in runs:
    if "-hold-" in name or "-say-" in name:
        continue
    print(f"{name:<32} {fmt(cps(name)):>9} {fmt(p99(name), '{:.1f}'):>8} "
          f"{fmt(scpu(name), '{:.2f}'):>12} {fmt(lcpu(name), '{:.2f}'):>13} {errs(name):>6}")

print()
print(f"{'ratio':<52} " + " ".join(f"{l:>10}" for l in labels))
for n in (100, 1000):
    for t in ("tls", "websocket"):
        print(f"{f'LOOK {n}: {t} / telnet, throughput':<52} " + " ".join(
            f"{fmt(ratio(cps(f'{l}-{t}-look{n}'), cps(f'{l}-telnet-look{n}')), '{:.2f}'):>10}" for l in labels))
        print(f"{f'LOOK {n}: {t} / telnet, p99':<52} " + " ".join(
            f"{fmt(ratio(p99(f'{l}-{t}-look{n}'), p99(f'{l}-telnet-look{n}')), '{:.2f}'):>10}" for l in labels))
print(f"{'LOOK 100: GMCP+EOR / refusing, throughput':<52} " + " ".join(
    f"{fmt(ratio(cps(f'{l}-accept-look100'), cps(f'{l}-refuse-look100')), '{:.2f}'):>10}" for l in labels))
print(f"{'LOOK 100: GMCP+EOR / refusing, p99':<52} " + " ".join(
    f"{fmt(ratio(p99(f'{l}-accept-look100'), p99(f'{l}-refuse-look100')), '{:.2f}'):>10}" for l in labels))
base = labels[0]
for case in ("telnet-look100", "tls-look100", "websocket-look100", "telnet-look1000", "tls-look1000",
             "websocket-look1000", "accept-look100"):
    print(f"{f'{case}: throughput / {base}':<52} " + " ".join(
        f"{fmt(ratio(cps(f'{l}-{case}'), cps(f'{base}-{case}')), '{:.2f}'):>10}" for l in labels))

print()
print("SAY once a second, 100 players in one room: p99 from the SAY to the last listener's copy, ms")
print("(burst: all 100 speak in the same millisecond of each second; spread: each at a moment of its own)")
for l in labels:
    for when, nd in (("burst", "on"), ("burst", "off"), ("spread", "on"), ("spread", "off")):
        c = f"{l}-say-{when}-nodelay-{nd}"
        print(f"  {l}: {when:<6} Listen.NoDelay {nd:<3} {fmt(last99(c), '{:.1f}'):>8}   (each copy p99 "
              f"{fmt(med(c, lambda r: r.get('heard_us', {}).get('p99', 0.0) / 1000), '{:.1f}')}, errors {errs(c)})")

print()
print(f"Per connection, {hold} held at once on a fresh server (medians)")
print("(resident memory of the server process: the kernel's socket buffers are not in it)")
print(f"  {'kind':<16} " + " ".join(f"{l + ' KiB':>12} {l + ' fds':>10} {l + ' threads':>12}" for l in labels))
for kind in ("telnet", "tls", "websocket", "http", "half-open-tls"):
    cells = []
    for l in labels:
        c = f"{l}-hold-{kind}"
        if kind in ("http", "half-open-tls"):
            kb = med(c, lambda r: r["per_connection_kb"])
            fd = med(c, lambda r: r["fds_per_connection"])
            th = med(c, lambda r: r.get("threads_per_connection", 0.0))
        else:
            n = lambda r: max(1, r["in_game"])
            kb = med(c, lambda r: r["server"]["per_connection_kb"])
            fd = med(c, lambda r: (r["server"]["fds_in_game"] - r["server"]["fds_base"]) / n(r))
            th = med(c, lambda r: (r["server"]["threads_in_game"] - r["server"]["threads_base"]) / n(r))
        cells.append(f"{fmt(kb, '{:.1f}'):>12} {fmt(fd, '{:.2f}'):>10} {fmt(th, '{:.2f}'):>12}")
    print(f"  {kind:<16} " + " ".join(cells))
EOF
