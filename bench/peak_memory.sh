#!/usr/bin/env bash
# Peak resident memory of velmoran through a call: a remote caller on a pipe whose terminal
# answers the RIP query and takes RIP, through the opening screen, relists, a submenu and back,
# a redisplay, and the choice of a door with its screens. Measured by /usr/bin/time (maximum
# resident set size) and, as a cross-check, VmHWM from /proc just before the last key. The
# reference is /bin/true's peak in the same run. Target: under 8 MiB. RUNS runs (default 3),
# the median reported.
# Usage: bench/peak_memory.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" != --inner ]; then
    build=$(cd "${1:-${BUILD_DIR:-$top/build}}" && pwd)
    [ -x "$build/velmoran" ] || { echo "no velmoran in $build (build it first)" >&2; exit 1; }
    [ -x /usr/bin/time ] || { echo "needs GNU time in /usr/bin/time" >&2; exit 1; }
    # No controlling terminal: velmoran must not paint a local screen on the user's terminal.
    exec setsid -w "$BASH" "$0" --inner "$build"
fi
build=$2
runs=${RUNS:-3}
work=$(mktemp -d /tmp/halvoria-mem.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HALVORIA_COM1=stdio
unset HALVORIA_TELNET

got=
# Reads from the call until TEXT has arrived after byte FROM (or 15 s pass).
wait_for() {
    local text=$1 from=$2 chunk i
    for ((i = 0; i < 300; i++)); do
        [[ ${got:$from} == *"$text"* ]] && return 0
        chunk=
        IFS= read -r -d '' -t 0.05 -N 4096 chunk <&"${CALL[0]}" || true
        got+=$chunk
    done
    echo "velmoran never sent: $text" >&2
    return 1
}
say() { printf '%s' "$1" >&"${CALL[1]}"; }

# One call; prints "time_kib vmhwm_kib".
one_call() {
    local home=$work/home.$1 at vpid hwm
    cp -r "$top/examples/home" "$home"
    local ds
    ds=$(tail -n +2 "$home/door.sys")
    printf 'COM1:\r\n%s\r\n' "$ds" > "$home/door.sys"
    cd "$home"
    got=
    coproc CALL { exec /usr/bin/time -f '%M' -o "$home/maxrss" "$build/velmoran" door.sys 2>/dev/null; }
    local tpid=$CALL_PID
    wait_for "Testing For RIP Graphics" 0
    wait_for $'\e[!' 0
    say "RIPSCRIP015400"
    wait_for "Use RIP graphics?" 0
    say $'\r'
    wait_for "Press (Enter) to continue" 0
    at=${#got}; say $'\r'; wait_for "Relist ->" "$at"
    at=${#got}; say $'\r'; wait_for "Relist ->" "$at"
    at=${#got}; say $'4\r'; wait_for "Main Menu ->" "$at"
    at=${#got}; say $'q\r'; wait_for "Relist ->" "$at"
    at=${#got}; say $'r\r'; wait_for "Relist ->" "$at"
    vpid=$(cat "/proc/$tpid/task/$tpid/children" 2>/dev/null | awk '{ print $1 }')
    at=${#got}
    say $'2\r' # the fortune door: its screens, a pause, then the door is handed to the loop
    wait_for "Press (Enter) to continue" "$at"
    hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$vpid/status" 2>/dev/null || echo 0)
    at=${#got}
    say $'\r'
    wait_for "Running Fortune Teller" "$at"
    wait "$tpid" || { echo "velmoran did not hand the door over" >&2; exit 1; }
    echo "$(tr -dc 0-9 < "$home/maxrss") ${hwm:-0}"
}

/usr/bin/time -f '%M' -o "$work/true.rss" /bin/true
ref=$(tr -dc 0-9 < "$work/true.rss")
peaks=()
for ((r = 1; r <= runs; r++)); do
    read -r rss hwm < <(one_call "$r")
    peaks+=("$rss")
    awk -v r="$r" -v m="$rss" -v h="$hwm" -v t="$ref" 'BEGIN {
        printf "run %d: velmoran peak %.2f MiB (VmHWM before the last key %.2f MiB); /bin/true %.2f MiB; ratio %.2f\n",
               r, m / 1024, h / 1024, t / 1024, m / t }'
done
median=$(printf '%s\n' "${peaks[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
awk -v m="$median" -v t="$ref" 'BEGIN {
    printf "median peak resident memory of velmoran: %.2f MiB, %.2f times /bin/true (%s the target of 8 MiB)\n",
           m / 1024, m / t, (m < 8 * 1024 ? "within" : "MISSES") }'
