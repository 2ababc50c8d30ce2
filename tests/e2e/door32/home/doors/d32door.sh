#!/bin/sh
# A door of a DOOR32.SYS board: it finds the caller's socket by the number in line 2 of the
# call's DOOR32.SYS, gets a DOOR.SYS of its own from dropout, tells the caller the minutes both
# say, and spends the caller's time by moving the call's fake clock on.
#   d32door.sh TAG SECONDS
tag=$1
secs=$2
d32=DOOR32.SYS
[ -e "$d32" ] || d32=door32.sys
handle=$(sed -n 2p "$d32" | tr -d '\r')
left=$(sed -n 9p "$d32" | tr -d '\r')
mkdir -p "doors/$tag"
dropout DOOR.SYS "doors/$tag/DOOR.SYS" 2>>"doors/$tag/err" || echo "dropout failed" >>"doors/$tag/err"
ds=$(sed -n 19p "doors/$tag/DOOR.SYS" | tr -d '\r')
printf '%s %s\n' "$handle" "$left" >> "doors/$tag/runs"
now=$(date +%s)
tmp="$FAKETIME_TIMESTAMP_FILE.new"
date -u -d "@$((now + secs))" '+%Y-%m-%d %H:%M:%S' > "$tmp"
mv "$tmp" "$FAKETIME_TIMESTAMP_FILE"
printf '\r\nDOOR %s on handle %s: DOOR32.SYS %s, DOOR.SYS %s minutes\r\n' "$tag" "$handle" "$left" "$ds" >&"$handle"
