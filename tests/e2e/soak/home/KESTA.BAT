@echo off
REM
REM If you need to convert your BBS's output file to DOOR.SYS using
REM a conversion program, do it here.
REM
copy C:\BBS\door.sys C:\HV\door.sys
IF EXIST SECTIME.TMP DEL SECTIME.TMP
:TOP
dropfix %1 %2
velmoran C:\HV\door.sys
IF ERRORLEVEL 1 GOTO EXIT
cd C:\HV
dropfix
call dortorun.bat
cd C:\HV
GOTO TOP
:EXIT
