#!/bin/sh
# The clock: today's date and time on the BBS's machine.
. "$(dirname "$0")/line.sh"
printf '\r\n\033[1;36mThe time on this BBS is %s.\033[0m\r\n' "$(date '+%H:%M:%S on %A, %d %B %Y')"
printf 'Press ENTER to return: '
hv_read _ || true
