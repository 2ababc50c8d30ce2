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
# The programs write each file under its DOS name in one of two spellings; both are tried, and
# any failure to copy is kept for the test to show.
for name in DOOR.SYS SECTIME.TMP DORTORUN.BAT SFDOORS.DAT; do
    low=$(printf '%s' "$name" | tr A-Z a-z)
    for f in "$home/$name" "$home/$low"; do
        if [ -e "$f" ]; then
            cp "$f" "$LOOP_SNAP/$tag.$n.$name" 2>>"$LOOP_SNAP/$tag.$n.err"
            break
        fi
    done
done
printf '%s %s\n' "$(pwd)" "$*" > "$LOOP_SNAP/$tag.$n.pwd"
now=$(date +%s)
tmp="$FAKETIME_TIMESTAMP_FILE.new"
date -u -d "@$((now + secs))" '+%Y-%m-%d %H:%M:%S' > "$tmp"
mv "$tmp" "$FAKETIME_TIMESTAMP_FILE"
printf '\r\nDOOR %s.%d DONE\r\n' "$tag" "$n"
exit "${3:-0}"
