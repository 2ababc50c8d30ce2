#!/usr/bin/env bash
# What one whole call does to the file system: the call of `bench_caller_costs calls` (runbat's
# batch loop, the RIP test, a door, a later pass) run once under strace -f, its creates,
# renames, unlinks and fsyncs counted, per program and in all.
# "new files" are the temporaries (each a fresh inode, freed again when its rename replaces the
# old file); "creates" counts every open that may create, appends to the logs and the lock
# included. HALVORIA_BENCH_BUILD=DIR counts another build's programs.
#   bench/call_files.sh [build-dir] [dir for the node]
set -euo pipefail
build=${1:-build}
dir=${2:-/tmp}
trace=$(mktemp /tmp/hv-call-files.XXXXXX)
trap 'rm -f "$trace"' EXIT

NODES=1 CALLS_DIR="$dir" \
    BENCH_WRAP="/usr/bin/strace -f -qq -e trace=openat,creat,rename,renameat,renameat2,link,linkat,unlink,unlinkat,fsync,fdatasync,execve,prctl -o $trace --" \
    "$build/bench/bench_caller_costs" calls 1 >/dev/null
# Each process's program, from its execve, or from the name runbat gives a child that runs one
# of its twins (dropfix) without an exec; then every call it made.
awk '
    $2 ~ /^execve\(/ && $0 ~ / = 0$/ { n = $2; sub(/^execve\("/, "", n); sub(/".*/, "", n); sub(/.*\//, "", n); prog[$1] = n }
    $2 ~ /^prctl\(PR_SET_NAME,/ { n = $0; sub(/.*PR_SET_NAME, "/, "", n); sub(/".*/, "", n); prog[$1] = n }
    { p = prog[$1] == "" ? "?" : prog[$1] }
    $2 ~ /^openat\(/ && $0 ~ /O_CREAT/ && $0 !~ /= -1/ { c[p]++; C++ }
    $2 ~ /^openat\(/ && $0 ~ /\.hvtmp\./ && $0 ~ /O_CREAT/ && $0 !~ /= -1/ { t[p]++; T++ }
    $2 ~ /^link/ && $0 !~ /= -1/ { l[p]++; L++ }
    $2 ~ /^rename/ && $0 !~ /= -1/ { r[p]++; R++ }
    $2 ~ /^(unlink|unlinkat)\(/ && $0 !~ /= -1/ { u[p]++; U++ }
    $2 ~ /^(fsync|fdatasync)\(/ { f[p]++; F++ }
    END {
        printf "%-10s %9s %8s %8s %8s %8s %8s\n", "program", "new files", "creates", "links", "renames", "unlinks", "fsyncs"
        for (k in prog) seen[prog[k]] = 1
        for (p in seen) if (c[p] + r[p] + u[p] + f[p] > 0)
            printf "%-10s %9d %8d %8d %8d %8d %8d\n", p, t[p], c[p], l[p], r[p], u[p], f[p]
        printf "%-10s %9d %8d %8d %8d %8d %8d\n", "a call", T, C, L, R, U, F
    }' "$trace"
