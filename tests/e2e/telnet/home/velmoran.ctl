Telnet Test BBS
y
y


doors\

