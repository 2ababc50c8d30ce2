sh %HALVORIA_SHARED%doors/hello.sh
