#!/bin/sh
# The dice roller: two dice per roll until the caller types Q.
. "$(dirname "$0")/line.sh"
while :; do
    a=$(( $(od -An -N1 -tu1 /dev/urandom | tr -d ' ') % 6 + 1 ))
    b=$(( $(od -An -N1 -tu1 /dev/urandom | tr -d ' ') % 6 + 1 ))
    printf '\r\nYou rolled %d and %d: %d.\r\nENTER to roll again, Q to quit: ' "$a" "$b" $((a + b))
    hv_read ans || exit 0
    case $ans in q|Q) exit 0 ;; esac
done
