sh doors/fortune.sh
