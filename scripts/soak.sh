#!/usr/bin/env bash
# The soak run at full length: CALLS whole calls (default 200) through the KESTA.BAT loop with a
# scripted remote caller, random choices and random hang-ups, every call checked as it ends.
# SEED picks the calls (default: a fresh one, printed; give it again to repeat the run). Calls
# run LANES at a time (default 20), each lane in a home of its own.
# Usage: scripts/soak.sh [CALLS] [SEED]        environment: LANES, BUILD_DIR, SOAK_VERBOSE=1
# The normal suite runs the same test with 36 calls in 12 lanes and a fixed seed.
set -euo pipefail
cd "$(dirname "$0")/.."
calls=${1:-200}
seed=${2:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
lanes=${LANES:-20}
dir=${BUILD_DIR:-build}
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} -DHALVORIA_WERROR=ON >/dev/null
fi
cmake --build "$dir" --target runbat dropfix velmoran lockout test_e2e >/dev/null
# libfaketime's shared-memory pairs of processes that are gone (see scripts/test.sh).
for f in /dev/shm/faketime_shm_* /dev/shm/sem.faketime_sem_*; do
    [ -e "$f" ] || continue
    pid=${f##*_}
    [ -d "/proc/$pid" ] || rm -f "$f"
done
echo "soak: $calls calls, seed $seed, $lanes lanes (repeat with: scripts/soak.sh $calls $seed)"
SOAK_CALLS=$calls SOAK_SEED=$seed SOAK_LANES=$lanes \
    "$dir/test_e2e" --gtest_filter='Soak.*' --gtest_brief=1
