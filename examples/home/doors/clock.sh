#!/bin/sh
# The clock: today's date and time on the BBS's machine.
printf '\r\n\033[1;36mThe time on this BBS is %s.\033[0m\r\n' "$(date '+%H:%M:%S on %A, %d %B %Y')"
printf 'Press ENTER to return: '
read -r _ || true
