#!/usr/bin/env bash
# How fast a sysop's hot key shows on the local screen, for the whole door on a terminal:
# from the key's bytes reaching the door's terminal (a pty) to the terminal receiving the
# changed bar cells, median and p99 over KEYS (200) keys of each kind:
#   - F5/F6, a bar page drawn anew (the new page's text arrives);
#   - Shift-Up/Shift-Down, the Min slot redrawn in place (with its 5 ms hot-key beep);
# on a local call and on a remote call with a telnet caller connected. The baseline, in
# the same run, is a program that answers each key on the same kind of pty at once.
# Target: every median and p99 under 20 ms (one idle round).
# Usage: bench/hotkey_bench.sh BIN_DIR   (the build's bin folder; not run in CI)
set -uo pipefail
# free_port comes with the end-to-end tests' helpers.
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib.sh"
BIN="$(cd "${1:?usage: $0 BIN_DIR}" && pwd)"
DOOR="$BIN/glyphbox" DROP="$BIN/zephyr-drop"
for p in "$DOOR" "$DROP"; do [ -x "$p" ] || { echo "missing $p" >&2; exit 1; }; done
KEYS="${KEYS:-200}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
W="$(mktemp -d "${TMPDIR:-/tmp}/hotkey-bench.XXXXXX")"
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/bbs"

# node LOCAL: node 1 with a long allowance, a local logon (1) or a caller on COM1 (0).
node() {
  "$DROP" make doorinfo "$W/bbs/HRBDOOR.DA1" LocalLogon="$1" ComPortNumber=1 CommDriver=0 \
    MinutesLeft=500 AnsiGraphics=1 SecurityLevel=100 >/dev/null &&
    "$DROP" make bbsconfig "$W/bbs/HARBOR.CF1" >/dev/null
}

# measure MODE [PORT]: runs the harness; MODE door-local, door-remote or echo.
measure() {
  python3 - "$1" "$KEYS" "$DOOR" "$HERE/share/glyphbox" "$W/bbs" "${2:-0}" <<'PY'
import fcntl, os, pty, select, socket, struct, sys, termios, time
mode, keys, door, folder, bbs, port = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6])

ECHO = r'''
import os, sys, tty
tty.setraw(0)
while True:
    b = os.read(0, 64)
    if not b or b'q' in b:
        break
    # Answer as the door would: the page text for a function key, a digit otherwise.
    os.write(1, b'Inc' if b.endswith(b'~') else b'arbage' if b.startswith(b'\x1bO') else b'1')
'''

pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack('HHHH', 25, 80, 0, 0))
    os.environ['TERM'] = 'xterm-256color'
    if mode == 'echo':
        os.execvp('python3', ['python3', '-c', ECHO])
    os.chdir(folder)
    env = dict(os.environ, HARBOR=bbs, ZEPHYR_CLOCK='10:00')
    if mode == 'door-remote':
        env['ZEPHYR_COM1'] = 'listen:127.0.0.1:%d,telnet' % port
    os.execve(door, [door, '-N1'], env)

def read_for(seconds):
    out = b''
    end = time.perf_counter() + seconds
    while True:
        left = end - time.perf_counter()
        if left <= 0:
            return out
        r, _, _ = select.select([fd], [], [], left)
        if r:
            try:
                out += os.read(fd, 65536)
            except OSError:
                return out

def settle():
    # Until the terminal has been quiet for 300 ms.
    while read_for(0.3):
        pass

caller = None
if mode == 'door-remote':
    for _ in range(200):
        try:
            caller = socket.create_connection(('127.0.0.1', port))
            break
        except OSError:
            read_for(0.05)
    if caller is None:
        print('n/a'); sys.exit()
    caller.setblocking(False)
settle()

def drain_caller():
    if caller is None:
        return
    try:
        while caller.recv(65536):
            pass
    except BlockingIOError:
        pass

def timed(key, want):
    # Microseconds from writing the key to the terminal receiving `want`.
    t0 = time.perf_counter()
    os.write(fd, key)
    got = b''
    while want not in got:
        r, _, _ = select.select([fd], [], [], 2.0)
        if not r:
            return None
        got += os.read(fd, 65536)
    us = (time.perf_counter() - t0) * 1e6
    read_for(0.02)  # the rest of the redraw
    drain_caller()
    return us

def stats(values):
    values = [v for v in values if v is not None]
    if not values:
        return 'n/a n/a'
    values.sort()
    p99 = values[min(len(values) - 1, -(-len(values) * 99 // 100) - 1)]
    return '%d %d' % (values[len(values) // 2], p99)

pages, shifts = [], []
if mode != 'echo':
    timed(b'\x1b[15~', b'arbage')  # F5 first, so that F6 and F5 alternate from here
for i in range(keys):
    pages.append(timed(b'\x1b[17~', b'Inc') if i % 2 == 0 else timed(b'\x1bOP' if mode == 'echo' else b'\x1b[15~', b'arbage'))
if mode != 'echo':
    timed(b'\x1bOQ', b'LvL')  # F2: page 2 with the Min slot
    settle()
for i in range(keys):
    # Shift-Up makes 501, Shift-Down 500 again: the last digit of the slot changes.
    shifts.append(timed(b'\x1b[1;2A', b'1') if i % 2 == 0 else timed(b'\x1b[1;2B', b'0' if mode != 'echo' else b'1'))
os.write(fd, b'\x1b' if mode != 'echo' else b'q')
read_for(0.5)
try:
    os.kill(pid, 15)
except ProcessLookupError:
    pass
os.waitpid(pid, 0)
# Only once the door has ended (and written its records back): the script goes on to
# the next node's records as soon as it has read this line.
print(stats(pages), stats(shifts))
PY
}

# within_target US: the 20 ms target met; a missing figure misses it.
within_target() { awk -v v="$1" 'BEGIN { print (v != "n/a" && v < 20000) ? "meets" : "MISSES" }'; }

echo "hot key to the changed bar on the sysop's terminal, over $KEYS keys each"
read -r em ep es esp < <(measure echo)
printf '  baseline (a program answering on the same pty): median %s us, p99 %s us\n' "$em" "$ep"
node 1
read -r lm lp ls lsp < <(measure door-local)
node 0
read -r rm rp rs rsp < <(measure door-remote "$(free_port)")
for line in "local F5/F6 page:$lm:$lp" "local Shift-Up/Down:$ls:$lsp" "remote F5/F6 page:$rm:$rp" \
  "remote Shift-Up/Down:$rs:$rsp"; do
  IFS=: read -r what med p99 <<<"$line"
  printf '  %-22s median %6s us (%s x baseline), p99 %6s us: %s, %s (target < 20000)\n' "$what" "$med" \
    "$(ratio "$med" "$em" 1)" "$p99" "$(within_target "$med")" "$(within_target "$p99")"
done
