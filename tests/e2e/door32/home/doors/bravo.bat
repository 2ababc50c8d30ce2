sh doors/d32door.sh bravo 420
