#!/bin/sh
# Reads one line as a telnet caller sends it: bytes up to CR, then the NUL or LF that follows
# that CR (left unread it would reach the menu as the start of an extended key); IAC IAC is
# one 0xFF. Prints the line's bytes in hex. A hang-up ends it with 1.
got=''
iac=0
while :; do
    b=$(dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \n')
    [ -n "$b" ] || exit 1
    if [ "$b" = ff ] && [ "$iac" = 0 ]; then
        iac=1
        continue
    fi
    iac=0
    [ "$b" = 0d ] && break
    got="$got $b"
done
dd bs=1 count=1 2>/dev/null >/dev/null
printf '%s\n' "$got"
