#!/bin/sh
# The caller's line under load: a large text through the kit's own UART driver to a socket,
# against plain writes of the same bytes (what cat does), and the CPU of an idle remote caller
# at a prompt. Usage: bench/line_throughput.sh [build-dir] [megabytes]
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
# The build directory: the one named, else build/, else the newest configured build-*/; none at
# all (a clean tree) is configured here as an optimised build.
build=${1:-}
if [ -z "$build" ]; then
    if [ -f "$src/build/build.ninja" ]; then
        build=$src/build
    else
        build=$(ls -td "$src"/build*/ 2>/dev/null | while read -r d; do
            [ -f "$d/build.ninja" ] && { echo "${d%/}"; break; }; done)
    fi
fi
if [ -z "$build" ] || [ ! -f "$build/build.ninja" ]; then
    build=${build:-$src/build}
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
build=$(cd "$build" && pwd)
mb=${2:-64}
echo "build: $build"
ninja -C "$build" hv_kit hv_platform velmoran >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
c++ -std=c++20 -O2 -I"$src" "$src/bench/line/line_bench.cpp" \
    "$build/libhv_kit.a" "$build/libhv_platform.a" \
    $(pkg-config --libs ncursesw) -lutil -o "$out/line_bench"
"$out/line_bench" "$mb"

# Idle CPU: velmoran with a caller on a socket pair, left at its first prompt for 10 s.
cp -r "$src/examples/home/." "$out/"
sed -i '1s/.*/COM1:\r/' "$out/door.sys"
python3 - "$build/velmoran" "$out" <<'PY'
import os, socket, subprocess, sys, time
a, b = socket.socketpair()
env = dict(os.environ, HALVORIA_COM1='stdio')
p = subprocess.Popen([sys.argv[1], 'door.sys'], stdin=b, stdout=b, stderr=subprocess.DEVNULL,
                     cwd=sys.argv[2], env=env, start_new_session=True)
b.close()
a.setblocking(False)
def drain(sec):
    end = time.time() + sec
    while time.time() < end:
        try:
            a.recv(65536)
        except BlockingIOError:
            time.sleep(0.05)
drain(3)
def cpu():
    f = open('/proc/%d/stat' % p.pid).read().split(')')[1].split()
    return (int(f[11]) + int(f[12])) / os.sysconf('SC_CLK_TCK')
c0, t0 = cpu(), time.time()
drain(10)
c1, t1 = cpu(), time.time()
print('idle caller at a prompt: %.2f%% of a core (target < 1%%)' % (100 * (c1 - c0) / (t1 - t0)))
a.close()
p.wait(10)
PY
