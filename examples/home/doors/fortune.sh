#!/bin/sh
# The fortune teller: one saying, picked at random, then ENTER to go back.
. "$(dirname "$0")/line.sh"
n=$(( $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 6 ))
case $n in
    0) f='A long download is in your future. Be patient.' ;;
    1) f='The sysop smiles upon those who post messages.' ;;
    2) f='Beware of callers bearing ANSI bombs.' ;;
    3) f='Your ratio will improve before the next full moon.' ;;
    4) f='A busy signal today is a connect tomorrow.' ;;
    *) f='The answer you seek is in the file section.' ;;
esac
printf '\r\n\033[1;35mThe Fortune Teller gazes into the crystal ball...\033[0m\r\n\r\n'
printf '  %s\r\n\r\nPress ENTER to return: ' "$f"
hv_read _ || true
