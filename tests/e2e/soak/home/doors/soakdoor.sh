#!/bin/sh
# The soak's door. It notes its start and the minutes DOOR.SYS gives it in $SOAK_DOORLOG, asks
# the caller how long to stay, and spends that by moving the call's fake clock (the libfaketime
# timestamp file $FAKETIME_TIMESTAMP_FILE). A caller who hangs up instead is noted too.
#   soakdoor.sh TAG          the caller answers "SECONDS [EXITCODE]"
tag=$1
left=
for f in door.sys DOOR.SYS; do
    if [ -e "$f" ]; then
        left=$(sed -n 19p "$f" | tr -d '\r')
        break
    fi
done
printf 'start %s %s\n' "$tag" "$left" >> "$SOAK_DOORLOG"
printf '\r\nDOOR %s READY\r\n' "$tag"
if ! IFS=' ' read -r secs code; then
    printf 'hangup %s\n' "$tag" >> "$SOAK_DOORLOG"
    exit 0
fi
secs=$(printf '%s' "$secs" | tr -d '\r')
code=$(printf '%s' "${code:-0}" | tr -d '\r')
now=$(date +%s)
tmp="$FAKETIME_TIMESTAMP_FILE.new"
date -u -d "@$((now + secs))" '+%Y-%m-%d %H:%M:%S' > "$tmp"
mv "$tmp" "$FAKETIME_TIMESTAMP_FILE"
printf 'spent %s %s\n' "$tag" "$secs" >> "$SOAK_DOORLOG"
printf '\r\nDOOR %s DONE\r\n' "$tag"
exit "$code"
