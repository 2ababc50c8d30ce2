#!/bin/sh
# The simplest door: a greeting, then ENTER to go back.
. "$(dirname "$0")/line.sh"
printf '\r\nHello from a Halvoria door! Press ENTER to return: '
hv_read _ || true
