sh doors/ffout.sh
