sh doors/dice.sh
