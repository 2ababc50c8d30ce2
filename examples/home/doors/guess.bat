sh doors/guess.sh
