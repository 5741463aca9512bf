#!/usr/bin/env bash
# Runs the fuzz targets built in a libFuzzer build directory.
#
#   fuzz/run.sh test BUILD_DIR SECONDS [TARGET...]
#       Each target for SECONDS on a scratch copy of its seed corpus (fuzz/corpus/<name>
#       for the target <name>_fuzz) and of its saved reproducers
#       (fuzz/regressions/<name>_fuzz), in a temporary directory: the repository is never written. Fails
#       when any target reports a crash, a leak, a time-out, running out of memory or a
#       sanitizer finding; the failing run's log and input are kept and named.
#   fuzz/run.sh long BUILD_DIR SECONDS [TARGET...]
#       Each target for SECONDS on a working corpus kept in BUILD_DIR/corpus/<target>
#       (seeded from the seed corpus, so runs build on each other); findings go to
#       BUILD_DIR/artifacts/<target>/, logs to BUILD_DIR/logs/.
#
# FUZZ_PARALLEL (default 2) targets run at once, each as one process.
set -uo pipefail

mode=${1:?mode: test or long}
build=$(cd "${2:?build directory}" && pwd)
seconds=${3:?seconds per target}
shift 3
root=$(cd "$(dirname "$0")/.." && pwd)
parallel=${FUZZ_PARALLEL:-2}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/*_fuzz.cpp; do
    [ -e "$src" ] && targets+=("$(basename "$src" .cpp)")
  done
fi

case "$mode" in
  test) work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-fuzz.XXXXXX") ;;
  long) work="$build" ;;
  *) echo "unknown mode: $mode" >&2; exit 2 ;;
esac
mkdir -p "$work/logs"

# The sanitizers stop at their first finding; leaks are findings too.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

run_one() {
  local t=$1 bin="$build/$1" corpus="$work/corpus/$1" artifacts="$work/artifacts/$1"
  local log="$work/logs/$1.log" dirs=()
  mkdir -p "$corpus" "$artifacts"
  local seeds="$root/fuzz/corpus/${t%_fuzz}"
  if [ -d "$seeds" ]; then cp -n "$seeds"/* "$corpus"/ 2>/dev/null; fi
  dirs+=("$corpus")
  if [ -d "$root/fuzz/regressions/$t" ]; then
    mkdir -p "$work/regressions/$t"
    cp "$root/fuzz/regressions/$t"/* "$work/regressions/$t"/ 2>/dev/null
    dirs+=("$work/regressions/$t")
  fi
  local dict=()
  [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  # A scratch working directory: whatever a target or libFuzzer writes lands there.
  local cwd="$work/cwd/$t"
  mkdir -p "$cwd"
  (cd "$cwd" && "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" "${dirs[@]}") \
     >"$log" 2>&1
  local rc=$?
  if [ $rc -eq 0 ] && grep -qE 'ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:' "$log"; then
    rc=1
  fi
  local done_line stats
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)
  stats=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  if [ $rc -eq 0 ]; then
    echo "fuzz $t: ok, ${stats:-?} runs; ${done_line:-no summary}"
  else
    echo "fuzz $t: FAILED (exit $rc); log $log"
    grep -E 'ERROR|runtime error|property failed|Test unit written|SUMMARY|DEADLY|timeout|out-of-memory' \
      "$log" | head -20
    ls "$artifacts"/* 2>/dev/null | sed 's/^/  input: /'
  fi
  return $rc
}

for t in "${targets[@]}"; do
  if [ ! -x "$build/$t" ]; then echo "fuzz: $build/$t is not built" >&2; exit 2; fi
done

failed=0
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ $running -ge "$parallel" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ $running -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done

if [ "$mode" = test ]; then
  if [ $failed -eq 0 ]; then rm -rf "$work"; else echo "fuzz: findings kept in $work"; fi
fi
exit $failed
