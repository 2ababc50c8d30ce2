#!/bin/sh
# Guess the number: the caller has seven tries to find a number from 1 to 100.
. "$(dirname "$0")/line.sh"
secret=$(( $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 100 + 1 ))
printf '\r\n\033[1;33mGuess the Number\033[0m\r\n'
printf 'I am thinking of a number from 1 to 100. You have seven tries.\r\n'
tries=1
while [ "$tries" -le 7 ]; do
    printf '\r\nGuess %d: ' "$tries"
    hv_read guess || exit 0
    case $guess in
        ''|*[!0-9]*) printf 'A number, please.\r\n'; continue ;;
    esac
    if [ "$guess" -eq "$secret" ]; then
        printf '\033[1;32mRight! %d it is.\033[0m\r\n' "$secret"
        exit 0
    elif [ "$guess" -lt "$secret" ]; then
        printf 'Higher.\r\n'
    else
        printf 'Lower.\r\n'
    fi
    tries=$((tries + 1))
done
printf 'Out of tries: it was %d.\r\n' "$secret"
