# The caller's line for the demo doors, sourced by each of them first thing
# (. "$(dirname "$0")/line.sh"). It puts standard input and output on the line the caller is on
# (the COM port DOOR.SYS names, the handle DOOR32.SYS names, or as the host handed them over),
# and hv_read VAR reads one line the way that line sends it:
#   a tty (the local terminal, a host's pty, a serial line): in line mode for the read (Enter
#     ends it, the tty echoes), the tty's own modes put back afterwards;
#   a telnet socket: a byte at a time with our own echo (the menu told the client that this end
#     echoes), Enter as CR NUL or CR LF, IAC IAC as one 0xFF, other telnet commands dropped;
#   any other stream (a pipe, a socket without telnet): a byte at a time, our own echo, Enter
#     as CR, LF or CR LF.
# hv_read returns 1 when the caller has hung up. A typed 0xFF is echoed doubled on telnet; the
# doors themselves send only ASCII, where nothing needs doubling.

# The call's drop file names the line. DOOR.SYS line 1: a COMn that HALVORIA_COMn maps to a
# device is a serial line the menu served, so the door talks to the caller there too.
# DOOR32.SYS (a board whose host writes it; the loop keeps no DOOR.SYS beside it): line 1 the
# comm type, line 2 the handle, a descriptor the host left open and every program of the loop
# inherits: a telnet socket (type 2) or the caller's tty (type 1). Anything else (a local login,
# handle -1 or 0, a handle not open here) is standard input and output, as the host handed them
# over, which is what the menu does too. hv_line says which, for a door to show.
hv_line='standard input and output'
hv_d32_telnet=0
hv_port=''
hv_d32=''
for f in door.sys DOOR.SYS Door.Sys; do
    if [ -r "$f" ]; then
        IFS= read -r hv_port < "$f" || true
        break
    fi
done
if [ -z "$hv_port" ]; then
    for f in door32.sys DOOR32.SYS Door32.Sys; do
        [ -r "$f" ] && { hv_d32=$f; break; }
    done
fi
hv_port=$(printf '%s' "$hv_port" | tr -d '\r' | tr 'a-z' 'A-Z')
case $hv_port in
    COM[1-4]*)
        hv_n=$(printf '%s' "$hv_port" | cut -c4)
        eval "hv_dev=\${HALVORIA_COM$hv_n:-}"
        case $hv_dev in
            /*) exec 0<>"$hv_dev" 1>&0; hv_line="COM$hv_n ($hv_dev)" ;;
        esac
        ;;
esac
if [ -n "$hv_d32" ]; then
    hv_type=$(sed -n 1p "$hv_d32" | tr -dc '0-9')
    hv_handle=$(sed -n 2p "$hv_d32" | tr -dc '0-9')
    hv_fd=''
    if [ -n "$hv_handle" ] && [ "$hv_handle" -gt 0 ] && [ -e "/proc/$$/fd/$hv_handle" ]; then
        case $hv_type in
            2) hv_fd=$hv_handle ;;
            1) [ -t "$hv_handle" ] && hv_fd=$hv_handle ;;
        esac
    fi
    if [ -n "$hv_fd" ]; then
        # /bin/sh (dash) names descriptors 0 to 9 only: a door on a higher handle starts
        # again under bash, which names any (the door sourced this file first thing).
        if [ "$hv_fd" -gt 9 ] && [ -z "${BASH_VERSION:-}" ]; then
            exec bash "$0" "$@"
        fi
        eval "exec 0<&$hv_fd 1>&$hv_fd"
        hv_line="DOOR32.SYS handle $hv_fd"
        [ "$hv_type" = 2 ] && [ "${HALVORIA_TELNET:-}" != 0 ] && hv_d32_telnet=1
    elif [ "$hv_type" = 1 ]; then
        # A serial handle that is no tty here is the COM port of that number.
        case $hv_handle in
            [1-4])
                eval "hv_dev=\${HALVORIA_COM$hv_handle:-}"
                case $hv_dev in
                    /*) exec 0<>"$hv_dev" 1>&0; hv_line="COM$hv_handle ($hv_dev)" ;;
                esac
                ;;
        esac
    fi
fi

# How this line sends a caller's keys: tty, telnet or stream.
hv_kind=stream
if [ -t 0 ]; then
    hv_kind=tty
elif [ "$hv_d32_telnet" = 1 ]; then
    hv_kind=telnet
elif [ -S /dev/stdin ]; then
    case ${HALVORIA_TELNET:-} in
        1) hv_kind=telnet ;;
        0) ;;
        *)
            hv_ino=$(readlink /proc/self/fd/0 2>/dev/null | tr -dc '0-9')
            if [ -n "$hv_ino" ] && awk -v i="$hv_ino" '$10 == i { f = 1 } END { exit !f }' \
                /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
                hv_kind=telnet
            fi
            ;;
    esac
fi

# One byte of standard input as two hex digits; empty when the line has hung up.
hv_byte() {
    dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \n'
}

# hv_read VAR: one line from the caller into VAR.
hv_read() {
    if [ "$hv_kind" = tty ]; then
        hv_saved=$(stty -g 2>/dev/null) || hv_saved=''
        stty icanon echo icrnl -inlcr -igncr opost onlcr 2>/dev/null || true
        hv_status=0
        IFS= read -r hv_got || hv_status=1
        [ -z "$hv_saved" ] || stty "$hv_saved" 2>/dev/null || true
        eval "$1=\$hv_got"
        return $hv_status
    fi
    hv_got=''
    while :; do
        hv_b=$(hv_byte)
        [ -n "$hv_b" ] || return 1
        if [ "$hv_kind" = telnet ] && [ "$hv_b" = ff ]; then
            hv_b=$(hv_byte)
            case $hv_b in
                '') return 1 ;;
                ff) ;;                                  # IAC IAC: a data byte 0xFF
                fb|fc|fd|fe) hv_byte >/dev/null; continue ;; # WILL WONT DO DONT and its option
                fa)                                     # a subnegotiation, up to IAC SE
                    while :; do
                        hv_b=$(hv_byte)
                        [ -n "$hv_b" ] || return 1
                        if [ "$hv_b" = ff ]; then
                            hv_b=$(hv_byte)
                            [ "$hv_b" = f0 ] && break
                        fi
                    done
                    continue ;;
                *) continue ;;                          # any other two-byte command
            esac
        fi
        case $hv_b in
            0d)
                # A telnet client always follows CR with NUL or LF: take it now, or it would
                # reach the menu as the start of a key. Elsewhere a CR alone is Enter.
                [ "$hv_kind" = telnet ] && hv_byte >/dev/null
                hv_after_cr=1
                break ;;
            0a)
                [ "${hv_after_cr:-0}" = 1 ] && [ -z "$hv_got" ] && { hv_after_cr=0; continue; }
                break ;;
            00) continue ;;
            08|7f)
                if [ -n "$hv_got" ]; then
                    hv_got=${hv_got%?}
                    printf '\b \b'
                fi
                continue ;;
        esac
        hv_after_cr=0
        case $hv_b in
            [01]?) continue ;;                          # other control codes are not text
        esac
        hv_c=$(printf "\\$(printf '%03o' "0x$hv_b")")
        if [ "$hv_kind" = telnet ] && [ "$hv_b" = ff ]; then
            printf '\377\377'                          # 0xFF goes out doubled on telnet
        else
            printf '%s' "$hv_c"
        fi
        hv_got=$hv_got$hv_c
    done
    printf '\r\n'
    eval "$1=\$hv_got"
    return 0
}
