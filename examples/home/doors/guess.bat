sh %HALVORIA_SHARED%doors/guess.sh
