sh %HALVORIA_SHARED%doors/clock.sh
