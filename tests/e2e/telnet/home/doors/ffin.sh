#!/bin/sh
# Shows the bytes of the caller's line in hex, after telnet's IAC IAC became one 0xFF.
printf '\r\nType a key and ENTER: '
got=$(sh doors/getline.sh) || exit 0
printf '\r\nDoor read:%s\r\nPress ENTER: ' "$got"
sh doors/getline.sh >/dev/null || exit 0
