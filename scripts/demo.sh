#!/usr/bin/env bash
# Builds everything that is installed (the programs, the manual pages, the changelogs: so that
# cpack and cmake --install work after it), copies the embedded home to a fresh directory and
# starts a call in this terminal: you are the caller on a local login and the sysop at once. The
# test suite is built by scripts/test.sh, not here.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_TARGETS=installed bash scripts/build.sh
top=$(pwd)
demo=$(mktemp -d /tmp/halvoria-demo.XXXXXX)
cp -r examples/home/. "$demo/"
cd "$demo"
echo "Demo home: $demo"
export PATH="$top/build:$demo:$PATH"
# The loop's status is velmoran's last exit code: 1 is the caller leaving (X, the sysop's F8, the
# time running out), which ends a demo call as it should.
status=0
"$top/build/halvoria" run KESTA.BAT || status=$?
[ "$status" -eq 1 ] && status=0
exit "$status"
