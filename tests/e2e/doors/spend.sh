#!/bin/sh
# A small door for whole-call tests. It keeps a copy of the call's files as it finds them,
# then spends the caller's time by moving the call's one fake clock on, and says so on the
# terminal last, so a test that sees the line knows the door is done.
#   spend.sh TAG SECONDS [EXITCODE]
# The files are taken from $LOOP_HOME (else the current directory), so a door may run
# elsewhere. Copies go to $LOOP_SNAP/TAG.N.NAME, N counting this door's runs from 1; the
# clock is the libfaketime timestamp file named by $FAKETIME_TIMESTAMP_FILE. SECONDS may be
# negative: a clock set back.
tag=$1
secs=$2
home=${LOOP_HOME:-.}
n=1
while [ -e "$LOOP_SNAP/$tag.$n.pwd" ]; do n=$((n + 1)); done
# Names on disk may be in either case; the DOS names are matched without it.
for f in "$home"/*; do
    up=$(basename "$f" | tr a-z A-Z)
    case $up in
        DOOR.SYS | SECTIME.TMP | DORTORUN.BAT | SFDOORS.DAT) cp "$f" "$LOOP_SNAP/$tag.$n.$up" ;;
    esac
done
printf '%s %s\n' "$(pwd)" "$*" > "$LOOP_SNAP/$tag.$n.pwd"
now=$(date +%s)
tmp="$FAKETIME_TIMESTAMP_FILE.new"
date -u -d "@$((now + secs))" '+%Y-%m-%d %H:%M:%S' > "$tmp"
mv "$tmp" "$FAKETIME_TIMESTAMP_FILE"
printf '\r\nDOOR %s.%d DONE\r\n' "$tag" "$n"
exit "${3:-0}"
