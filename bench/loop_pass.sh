#!/usr/bin/env bash
# The cost of one pass of the batch loop against bare process starts. A pass is what KESTA.BAT
# runs around a door: dropfix (charge the door's time), velmoran up to the prompt and the
# caller's choice of a door (DORTORUN.BAT, SECTIME.TMP, the usage log and BULLETIN.DAT written),
# dropfix (charge the menu's time). The reference is the same number of /bin/true starts from
# the same shell loop, measured in the same run. The caller is remote on a pipe, in a later
# pass of the call (no opening screen), and there is no sysop's terminal to paint.
# Prints each run's figures and the median ratio of RUNS runs (default 3).
# Usage: bench/loop_pass.sh [PASSES] [BUILD_DIR]     (default 50 passes; RUNS=n)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" != --inner ]; then
    passes=${1:-50}
    build=$(cd "${2:-${BUILD_DIR:-$top/build}}" && pwd)
    for p in dropfix velmoran; do
        [ -x "$build/$p" ] || { echo "no $p in $build (build it first)" >&2; exit 1; }
    done
    # No controlling terminal: velmoran must not paint a local screen on the user's terminal.
    exec setsid -w "$BASH" "$0" --inner "$passes" "$build"
fi
passes=$2
build=$3
runs=${RUNS:-3}

work=$(mktemp -d /tmp/halvoria-pass.XXXXXX)
trap 'exec 3>&- 2>/dev/null || true; rm -rf "$work"' EXIT
cp -r "$top/tests/e2e/soak/home" "$work/HV"
cp "$top/tests/e2e/soak/bbs/DOOR.SYS" "$work/HV/door.sys"
export HALVORIA_DRIVE_C=$work HALVORIA_COM1=stdio
unset HALVORIA_TELNET
cd "$work/HV"
mkfifo keys
exec 3<>keys # held open on both ends: the caller never hangs up

us() { local t=${EPOCHREALTIME/./}; echo "${t#0}"; }

# One timed batch of passes; prints "pass_us dropfix_top_us velmoran_us dropfix_after_us".
passes_us() {
    local i a b c d top=0 vel=0 aft=0
    for ((i = 0; i < passes; i++)); do
        a=$(us)
        "$build/dropfix" >/dev/null 2>>dropfix.err || { echo "dropfix failed:" >&2; cat dropfix.err >&2; exit 1; }
        b=$(us)
        printf '1\r' >&3
        if ! "$build/velmoran" door.sys <keys >/dev/null 2>>velmoran.err; then
            echo "velmoran did not hand over a door; its messages:" >&2
            cat velmoran.err >&2
            exit 1
        fi
        c=$(us)
        "$build/dropfix" >/dev/null 2>>dropfix.err || { echo "dropfix failed:" >&2; cat dropfix.err >&2; exit 1; }
        d=$(us)
        top=$((top + b - a)) vel=$((vel + c - b)) aft=$((aft + d - c))
    done
    echo "$((top + vel + aft)) $top $vel $aft"
}

# The same number of process starts as the passes make, from the same loop.
true_us() {
    local i a b total=0
    for ((i = 0; i < 3 * passes; i++)); do
        a=$(us)
        /bin/true
        b=$(us)
        total=$((total + b - a))
    done
    echo "$total"
}

# A later pass of the call: the menu comes up without the opening screen.
printf '%s\r\n1\r\nvelmoran.men\r\nvelm\r\n' "$(date +%s)" > SECTIME.TMP
passes_us >/dev/null # warm the caches once, untimed
ratios=()
for ((r = 1; r <= runs; r++)); do
    read -r pass top vel aft < <(passes_us)
    ref=$(true_us)
    ratio=$(awk -v p="$pass" -v t="$ref" 'BEGIN { printf "%.2f", p / t }')
    ratios+=("$ratio")
    awk -v n="$passes" -v p="$pass" -v t="$top" -v v="$vel" -v a="$aft" -v ref="$ref" -v r="$r" 'BEGIN {
        printf "run %d: %d passes, %.2f ms a pass (dropfix %.2f + velmoran %.2f + dropfix %.2f); ",
               r, n, p / n / 1000, t / n / 1000, v / n / 1000, a / n / 1000
        printf "3 x /bin/true %.2f ms; ratio %.2f\n", ref / n / 1000, p / ref }'
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
verdict=$(awk -v m="$median" 'BEGIN { print (m <= 10 ? "within" : "MISSES") }')
echo "median ratio of a pass to the same process starts: $median ($verdict the target of 10)"
