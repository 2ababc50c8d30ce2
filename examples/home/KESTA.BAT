@echo off
REM
REM If you need to convert your BBS's output file to DOOR.SYS using
REM a conversion program, do it here.
REM
copy .\bbs\door.sys .\door.sys
IF EXIST SECTIME.TMP DEL SECTIME.TMP
:TOP
dropfix %1 %2
velmoran .\door.sys
IF ERRORLEVEL 1 GOTO EXIT
cd .
dropfix
call dortorun.bat
cd .
GOTO TOP
:EXIT
