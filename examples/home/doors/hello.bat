sh doors/hello.sh
