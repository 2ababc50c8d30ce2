sh doors/soakdoor.sh sysop
