#!/bin/sh
# A submenu's door: a greeting, then ENTER.
printf '\r\nHello from the submenu door\r\nPress ENTER: '
sh doors/getline.sh >/dev/null || exit 0
