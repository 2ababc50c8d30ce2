#!/bin/sh
# The simplest door: a greeting that says which line it talks on, then ENTER to go back.
. "$(dirname "$0")/line.sh"
printf '\r\nThis door talks to you on %s.' "$hv_line"
printf '\r\nHello from a Halvoria door! Press ENTER to return: '
hv_read _ || true
