sh doors/soakdoor.sh cards
