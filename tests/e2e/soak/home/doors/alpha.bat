sh doors/soakdoor.sh alpha
