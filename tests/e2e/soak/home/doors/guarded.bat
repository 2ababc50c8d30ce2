sh doors/soakdoor.sh guarded
