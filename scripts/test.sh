#!/usr/bin/env bash
# Builds and runs the whole test suite. --sanitize runs it in build-asan/ under AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--sanitize" ]; then
  export BUILD_DIR=build-asan
  bash scripts/build.sh -DHALVORIA_SANITIZE=ON
  # verify_asan_link_order=0: tests preload libfaketime into the programs they run.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  export BUILD_DIR=${BUILD_DIR:-build}
  bash scripts/build.sh
fi
# libfaketime keeps a shared-memory pair per process, named after its pid; a process killed by
# a test leaves its pair behind, and a later process with the same pid then fails to start.
# Clear the pairs of processes that are gone.
for f in /dev/shm/faketime_shm_* /dev/shm/sem.faketime_sem_*; do
  [ -e "$f" ] || continue
  pid=${f##*_}
  [ -d "/proc/$pid" ] || rm -f "$f"
done
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" --timeout 300
