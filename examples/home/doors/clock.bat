sh doors/clock.sh
