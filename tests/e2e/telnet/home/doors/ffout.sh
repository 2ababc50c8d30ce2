#!/bin/sh
# Sends a CP437 0xFF (a no-break space) between two bars in yellow. The line speaks telnet, so
# the door doubles the byte as IAC IAC; CR LF ends its lines.
printf '\r\n\033[1;33mBlock [\377\377] sent\033[0m\r\nPress ENTER: '
sh doors/getline.sh >/dev/null || exit 0
