Halvoria Demo BBS
y
y


doors\

