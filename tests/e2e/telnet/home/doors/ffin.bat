sh doors/ffin.sh
