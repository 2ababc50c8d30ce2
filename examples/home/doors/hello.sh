#!/bin/sh
# The simplest door: a greeting, then ENTER to go back.
printf '\r\nHello from a Halvoria door! Press ENTER to return: '
read -r _ || true
