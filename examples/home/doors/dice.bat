sh %HALVORIA_SHARED%doors/dice.sh
