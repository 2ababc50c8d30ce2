#include "support/kesta.h"

std::string tu_kesta_bat(const std::string &b, const std::string &h)
{
    std::string c = h.substr(0, h.size() - 1);
    const std::string lines[] = {
        "@echo off",
        "REM",
        "REM If you need to convert your BBS's output file to DOOR.SYS using",
        "REM a conversion program, do it here.",
        "REM",
        "copy " + b + "door.sys " + h + "door.sys",
        "IF EXIST SECTIME.TMP DEL SECTIME.TMP",
        ":TOP",
        "dropfix %1 %2",
        "velmoran " + h + "door.sys",
        "IF ERRORLEVEL 1 GOTO EXIT",
        "cd " + c,
        "dropfix",
        "call dortorun.bat",
        "cd " + c,
        "GOTO TOP",
        ":EXIT",
    };
    std::string text;
    for (const std::string &l : lines)
        text += l + "\r\n";
    return text;
}

std::string tu_kesta_door32_bat(const std::string &b, const std::string &h)
{
    std::string c = h.substr(0, h.size() - 1);
    const std::string lines[] = {
        "@echo off",
        "REM",
        "REM If you need to convert your BBS's output file to DOOR32.SYS using",
        "REM a conversion program, do it here.",
        "REM",
        "copy " + b + "door32.sys " + h + "door32.sys",
        "IF EXIST SECTIME.TMP DEL SECTIME.TMP",
        "IF EXIST door.sys DEL door.sys",
        ":TOP",
        "dropfix %1 %2",
        "velmoran " + h + "door32.sys",
        "IF ERRORLEVEL 1 GOTO EXIT",
        "cd " + c,
        "dropfix",
        "call dortorun.bat",
        "cd " + c,
        "GOTO TOP",
        ":EXIT",
    };
    std::string text;
    for (const std::string &l : lines)
        text += l + "\r\n";
    return text;
}
