sh doors/soakdoor.sh dice
