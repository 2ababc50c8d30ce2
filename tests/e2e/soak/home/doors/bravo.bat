sh doors/soakdoor.sh bravo
