sh doors/soakdoor.sh barred
