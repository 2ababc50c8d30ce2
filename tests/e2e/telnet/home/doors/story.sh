#!/bin/sh
# The door after the long story screen.
printf '\r\nStory door here\r\nPress ENTER: '
sh doors/getline.sh >/dev/null || exit 0
