sh %HALVORIA_SHARED%doors/fortune.sh
