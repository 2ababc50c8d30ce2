#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) in
# build-fuzz/ and runs each with its seed corpus. Exits non-zero on any finding.
#
#   bash scripts/fuzz.sh [SECONDS]          every target for SECONDS (default 10), all at once
#   bash scripts/fuzz.sh --runs N [--jobs J] [TARGET...]
#                                           every target (or those named) for at least N inputs,
#                                           in J processes each (default: the cores), one
#                                           target after the other
#
# New inputs found go to build-fuzz/fuzz-work/<target>/, never into the committed seeds;
# a finding's input goes to build-fuzz/fuzz-work/findings/<target>/, its log beside it.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=10
runs=0
jobs=$(nproc 2>/dev/null || echo 2)
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    [0-9]*) seconds=$1; shift ;;
    *) only+=("$1"); shift ;;
  esac
done

targets=(input display rip runbat setup pcbwrite loglog doorsys door32 dorinfo callinfo generic
         pcboard portspec telnet ansi batch dropfix lockout ctlfile menu sectime bulletin doorstats
         rlogin dropfix32 door32line probe utf8 mknodes dropout)
[ ${#only[@]} -gt 0 ] && targets=("${only[@]}")

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DHALVORIA_FUZZ=ON -DHALVORIA_SANITIZE=ON >"$build.cmake.log" 2>&1 ||
    { cat "$build.cmake.log"; exit 2; }
fi
ninja -C "$build" $(printf 'fuzz_%s ' "${targets[@]}") >"$build/fuzz-build.log" 2>&1 ||
  { tail -40 "$build/fuzz-build.log"; exit 2; }

work="$build/fuzz-work"
mkdir -p "$work"
# UBSan findings stop the input (the build makes them fatal); leaks are findings too.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"

# One target: its own corpus directory, seeds read beside it; findings under findings/.
run_target() {
  local t=$1; shift
  local corpus="$work/$t" found="$work/findings/$t"
  mkdir -p "$corpus" "$found"
  local seeds="$root/fuzz/corpus/$t"
  [ -d "$seeds" ] || seeds=""
  (cd "$found" && "$build/fuzz/fuzz_$t" "$corpus" $seeds -artifact_prefix="$found/" \
     -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$@" </dev/null >"$found/log" 2>&1)
}

# The inputs a target ran: the sum over its processes' final statistics (with -jobs each
# process has its fuzz-N.log, and the main log repeats them).
units_of() {
  local logs=("$work/findings/$1"/fuzz-*.log)
  [ -e "${logs[0]}" ] || logs=("$work/findings/$1/log")
  cat "${logs[@]}" 2>/dev/null |
    awk '/stat::number_of_executed_units/ { n += $2 } END { print n + 0 }'
}

# 1 when a target left a finding: a crash, leak, timeout or out-of-memory input, or a report.
found_in() {
  local d="$work/findings/$1"
  ls "$d" | grep -qE '^(crash|leak|timeout|oom|slow-unit)-' && return 0
  cat "$d/log" "$d"/fuzz-*.log 2>/dev/null |
    grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' && return 0
  return 1
}

start=$(date +%s)
for t in "${targets[@]}"; do rm -rf "$work/findings/$t"; done
if [ "$runs" -gt 0 ]; then
  per=$(( (runs + jobs - 1) / jobs ))
  for t in "${targets[@]}"; do
    run_target "$t" -runs="$per" -jobs="$jobs" -workers="$jobs"
  done
else
  pids=()
  for t in "${targets[@]}"; do
    run_target "$t" -max_total_time="$seconds" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
fi

# What a finding said and the input that caused it, on the console: a CI run's work directory
# is gone by the time anyone reads its log.
show_finding() {
  local d="$work/findings/$1"
  cat "$d/log" "$d"/fuzz-*.log 2>/dev/null |
    grep -m1 -B3 -A12 -E '^fuzz: |ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' |
    sed 's/^/    /'
  local input
  for input in "$d"/crash-* "$d"/leak-* "$d"/timeout-* "$d"/oom-*; do
    [ -f "$input" ] || continue
    echo "    input $(basename "$input") in base64:"
    head -c 4096 "$input" | base64 | sed 's/^/    /'
    break
  done
}

bad=0
for t in "${targets[@]}"; do
  if found_in "$t"; then
    bad=1
    printf '%-9s %10s inputs  FINDING: see %s\n' "$t" "$(units_of "$t")" "$work/findings/$t"
    show_finding "$t"
  else
    printf '%-9s %10s inputs  ok\n' "$t" "$(units_of "$t")"
  fi
done
echo "fuzz: $(( $(date +%s) - start )) s"
exit $bad
