Door32 Test BBS
y
y


doors\

