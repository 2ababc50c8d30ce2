Soak Test BBS
n
n


doors\
C:\HV\
