#!/usr/bin/env python3
"""Writes the seeds of the targets whose input is laid out for FuzzedDataProvider: strings
are taken from the front (each ended by a backslash and one more byte), numbers from the back
(the first number asked for is the last bytes of the input)."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")


def fdp_string(s):
    """A string ConsumeRandomLengthString gives back whole (backslashes doubled)."""
    return s.replace(b"\\", b"\\\\") + b"\\ "


def back(*values):
    """Numbers taken from the back, in the order they are asked for: (value, bytes)."""
    out = b""
    for value, width in values:
        out = value.to_bytes(width, "big") + out
    return out


def put(target, name, data):
    os.makedirs(os.path.join(CORPUS, target), exist_ok=True)
    with open(os.path.join(CORPUS, target, name), "wb") as f:
        f.write(data)


def read(rel):
    with open(os.path.join(ROOT, rel), "rb") as f:
        return f.read()


def main():
    doorsys = read("tests/dropfix/fixtures/door.sys")
    now = 1797933600
    # The clock is a range of 2^33 + 1: five bytes.
    for name, ref in (("charged", now - 150), ("clock_back", now + 61), ("zero", 0)):
        put("dropfix", name, doorsys + back((now, 5), ((ref + 2**63) % 2**64, 8)))
    for name, text in (
        ("first_pass", b"1797933600\r\n0\r\nvelmoran.men\r\nvelm\r\n"),
        ("rip", b"1797933600\r\n2\r\ngames.men\r\ngame\r\n"),
        ("lf_only", b"1797933000\n1\ngames.men\ngame\n"),
        ("short", b"42\r\n1"),
    ):
        put("sectime", name, text + back((now, 5)))

    menu = read("examples/home/velmoran.men")
    games = read("examples/home/games.men")
    # Level, then showmain and submenu from the back, then the choice, then the file.
    put("menu", "list_main", fdp_string(b"10") + fdp_string(b"") + menu + back((0, 1), (0, 1)))
    put("menu", "run_door", fdp_string(b"10") + fdp_string(b"1") + menu + back((1, 1), (0, 1)))
    put("menu", "enter_submenu", fdp_string(b"10") + fdp_string(b"4") + menu + back((0, 1), (0, 1)))
    put("menu", "sysop_only", fdp_string(b"9999") + fdp_string(b"5") + menu + back((1, 1), (0, 1)))
    put("menu", "games", fdp_string(b"10") + fdp_string(b"Q") + games + back((1, 1), (1, 1)))

    names = b"JOHN SMITH\r\n  jane doe  \r\nSYSOP\r\n"
    kinds = {0: "tests/kit/fixtures/doorsys35/DOOR.SYS", 1: "tests/kit/fixtures/rbbs1/DORINFO1.DEF",
             2: "tests/kit/fixtures/callinfo/CALLINFO.BBS",
             3: "tests/kit/fixtures/pcboard150/PCBOARD.SYS",
             4: "tests/kit/fixtures/generic/GENERIC.SYS"}
    for kind, rel in kinds.items():
        put("lockout", "kind%d" % kind, fdp_string(names) + read(rel) + back((kind, 1)))

    # BULLETIN.DAT: 116-byte records, the name, twelve (count, year) slots, the total.
    def record(name, counts, year, total):
        rec = name.ljust(40, b"\0")
        for c in counts:
            rec += struct.pack("<iH", c, year)
        return rec + struct.pack("<i", total)

    date = back((29, 1), (5, 1), (13, 1), (20, 1), (30, 1))  # 1999-06-14 20:30: offsets in range
    two = record(b"GUESS THE NUMBER", [3] * 12, 1999, 36) + record(b"FORTUNE TELLER", [1] * 12, 1998, 12)
    put("bulletin", "two_records", fdp_string(b"Guess the Number") + two + date)
    put("bulletin", "new_door", fdp_string(b"Clock") + two + date)
    put("bulletin", "partial_tail", fdp_string(b"Clock") + two + b"\1\2\3" + date)
    put("bulletin", "empty", fdp_string(b"Guess the Number") + date)
    # A month's count at its largest: one more run must not overflow it.
    full = record(b"GUESS THE NUMBER", [1] * 5 + [0x7FFFFFFF] + [1] * 6, 1999, 5)
    put("bulletin", "month_count_at_max", fdp_string(b"Guess the Number") + full + date)

    args = [b"one", b"two words", b"%1"]
    for name in ("KESTA.BAT", "doors/guess.bat", "doors/sysmaint.bat"):
        bat = read("examples/home/" + name)
        put("batch", os.path.basename(name) + ".args",
            b"".join(fdp_string(a) for a in args) + bat + back((len(args), 1)))
    put("batch", "goto_loop",
        b":top\r\necho %1 %% %HVFUZZ% %9\r\nif errorlevel 1 goto end\r\ngoto TOP\r\n:end\r\n" + back((0, 1)))

    # Taken from the back: greet, the character set asked for (0 no, 1 let tell, 2 ask), then
    # per read its size and whether the reply is taken.
    sb = lambda opt, body: b"\xff\xfa" + bytes([opt]) + body + b"\xff\xf0"
    for name, data in (("greet", b"\xff\xfd\x01\xff\xfd\x03hello\r\n" + back((1, 1), (0, 1), (16, 1))),
                       ("subneg", b"\xff\xfa\x18\x00xterm\xff\xf0ab\r\0c\xff\xff" + back((0, 1), (0, 1), (20, 1))),
                       ("split_iac", b"\xff" + b"\xfb" + b"\x00" + back((0, 1), (0, 1), (1, 1), (1, 1), (1, 1))),
                       ("charset_request", b"\xff\xfb\x2a" + sb(42, b"\x01;ISO-8859-1;UTF-8") + b"ab"
                        + back((1, 1), (1, 1), (40, 1), (1, 1))),
                       ("charset_accepted", b"\xff\xfd\x2a" + sb(42, b"\x02UTF-8") + b"\xff\xfb\x18"
                        + sb(24, b"\x00XTERM") + back((1, 1), (2, 1), (48, 1), (1, 1))),
                       ("ttype_mtts", b"\xff\xfb\x18" + sb(24, b"\x00MUDLET") + sb(24, b"\x00ANSI")
                        + sb(24, b"\x00MTTS 141") + back((0, 1), (2, 1), (64, 1), (1, 1)))):
        put("telnet", name, data)

    for name, data in (("uart", b"PORT:3F8:4\0"), ("second", b"-N\0port:2f8:3"),
                       ("fossil", b"PORT:F:1\0"), ("digi", b"PORT:D:0\0"),
                       ("bad", b"PORT:3F8\0"), ("none", b"COM1\0-L")):
        put("portspec", name, data)

    for name, data in (("short", b"Halvoria Demo BBS\r\ny\r\n"),
                       ("long_lines", b"N" * 60 + b"\r\n" + b"y\r\nn\r\n" + b"d" * 80 + b"\r\n\r\n\r\n\r\n"),
                       ("ctrl_z", b"BBS\r\n\x1ay\r\nn\r\n\r\n\r\n\r\n\r\n")):
        put("ctlfile", name, data)

    for name, data in (("sgr", b"\x1b[1;33;44mHi\x1b[0m\r\n"),
                       ("moves", b"\x1b[2J\x1b[10;20Hx\x1b[s\x1b[5A\x1b[3Cy\x1b[u\x1b[K\x1b[99B\x1b[99D"),
                       ("scroll", b"line\r\n" * 30 + b"\x08\x07\t!")):
        put("ansi", name, data)


if __name__ == "__main__":
    sys.exit(main())
