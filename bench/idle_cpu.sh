#!/usr/bin/env bash
# How much CPU velmoran burns while a caller sits at the menu prompt: runs it on a copy of the
# embedded home in a pty, waits SECONDS (default 30) at the prompt, and prints the CPU used as
# a percentage of one core (utime + stime from /proc/<pid>/stat).
# Usage: bench/idle_cpu.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
secs=${1:-30}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-${BUILD_DIR:-$top/build}}
# The script changes directory below: a relative build directory must be made absolute first.
build=$(cd "$build" 2>/dev/null && pwd || echo "$build")
bin=$build/velmoran
[ -x "$bin" ] || { echo "no velmoran in $build (build it first)" >&2; exit 1; }
command -v script >/dev/null || { echo "needs script(1) from util-linux" >&2; exit 1; }

work=$(mktemp -d /tmp/halvoria-idle.XXXXXX)
spid=
cleanup() {
    if [ -n "$spid" ] && kill -0 "$spid" 2>/dev/null; then kill "$spid" 2>/dev/null || true; fi
    exec 3>&- 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cp -r "$top/examples/home/." "$work/"
# A later pass of a call, so the menu comes up without the opening screen.
printf '0\r\n1\r\nvelmoran.men\r\nvelm\r\n' > "$work/SECTIME.TMP"
mkfifo "$work/keys"
cd "$work"
# The fifo stays open on fd 3, so the pty never sees end of input while we wait.
script -qfc "exec '$bin' door.sys" /dev/null < "$work/keys" > "$work/screen.log" 2>&1 &
spid=$!
exec 3> "$work/keys"

# velmoran is the child of script (the shell execs it).
vpid=
for _ in $(seq 50); do
    vpid=$(ps -o pid= --ppid "$spid" | head -n1 | tr -d ' ')
    [ -n "$vpid" ] && grep -q velmoran "/proc/$vpid/comm" 2>/dev/null && break
    vpid=
    sleep 0.1
done
[ -n "$vpid" ] || { echo "velmoran did not start" >&2; exit 1; }
for _ in $(seq 50); do
    grep -q "Relist ->" "$work/screen.log" 2>/dev/null && break
    sleep 0.1
done
grep -q "Relist ->" "$work/screen.log" || { echo "no menu prompt within 5 s" >&2; exit 1; }

ticks() { awk '{ print $14 + $15 }' "/proc/$vpid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
s0=$(date +%s.%N)
sleep "$secs"
t1=$(ticks)
s1=$(date +%s.%N)
printf 'x\r' >&3
for _ in $(seq 50); do kill -0 "$spid" 2>/dev/null || break; sleep 0.1; done

awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s0="$s0" -v s1="$s1" 'BEGIN {
    cpu = (b - a) / hz; wall = s1 - s0;
    printf "velmoran idle at the prompt: %.2f s CPU in %.1f s wall = %.2f%% of one core\n",
           cpu, wall, 100 * cpu / wall }'
