#!/usr/bin/env bash
# Builds Halvoria, copies the embedded home to a fresh directory and starts a call in this
# terminal: you are the caller on a local login and the sysop at once.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
top=$(pwd)
demo=$(mktemp -d /tmp/halvoria-demo.XXXXXX)
cp -r examples/home/. "$demo/"
cd "$demo"
echo "Demo home: $demo"
export PATH="$top/build:$demo:$PATH"
if [ -f KESTA.BAT ] && [ -x "$top/build/runbat" ]; then
  exec "$top/build/runbat" KESTA.BAT
fi
exec "$top/build/velmoran" "$demo/door.sys"
