# Helpers for the remote-line end-to-end tests (line_*_test.sh): node files made with
# zephyr-drop, a door folder with generated art, the scripted caller zephyr-caller run in
# the background, the byte stream a screen file must produce, memory of a process.
# Source it after lib.sh and e2e_init.

# Drivers every remote scenario runs with: CommDriver 0 (UART) and 3 (FOSSIL); E2E_DRIVERS
# narrows the table (E2E_DRIVERS=3 runs the FOSSIL rows only).
read -ra LINE_DRIVERS <<<"${E2E_DRIVERS:-0 3}"
declare -A CALLER_PID=()

# line_init: finds zephyr-drop and zephyr-caller (skips the test without the caller).
line_init() {
  e2e_require_drop
  CALLER="$BIN_DIR/zephyr-caller"
  if [ ! -x "$CALLER" ]; then
    echo "SKIP: $CALLER is missing (it needs libvterm)"
    exit 0
  fi
  BBS="$WORK/bbs"
  DOORDIR="$WORK/door"
  mkdir -p "$BBS" "$DOORDIR"
  make_door_dir "$DOORDIR"
    PROMPT=" Press any key to resume to GlyphBox!"
  NOCARRIER="No carrier..., Exiting with error level 99."
}

# driver_name N: the driver's name for messages.
driver_name() { if [ "$1" = 3 ]; then echo FOSSIL; else echo UART; fi; }

# node_files DRIVER MINUTES: remote door-info and configuration records for node 1 on COM1.
node_files() {
  "$DROP" make doorinfo "$BBS/HRBDOOR.DA1" "UserName=Remote Caller" UserLocation=Harbourside \
    LocalLogon=0 ComPortNumber=1 "CommDriver=$1" "MinutesLeft=$2" ScreenLength=0 \
    AnsiGraphics=1 BaudRate=38400 || die "zephyr-drop could not make HRBDOOR.DA1"
  "$DROP" make bbsconfig "$BBS/HARBOR.CF1" || die "zephyr-drop could not make HARBOR.CF1"
}

# record_field NAME: a field of the door-info record as zephyr-drop shows it.
record_field() { "$DROP" show "$BBS/HRBDOOR.DA1" doorinfo | sed -n "s/^$1=//p"; }

# make_door_dir DIR: GLYPHBOX.CFG with slot 1 ART (short art with every byte 0x80..0xFF,
# 0xFF runs, an empty line, an LF-only line, data after Ctrl-Z), slot 2 BIG (about 1 MB
# of coloured lines ending in BIG-END-MARK) and slot 3 TEXT (a few plain lines).
make_door_dir() {
  python3 - "$1" <<'PY'
import os, sys
d = sys.argv[1]
def w(name, data):
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)
w('GLYPHBOX.CFG', b'unused\r\nunused\r\nART\r\nArt with every high byte\r\n'
  b'BIG\r\nOne megabyte of lines\r\nTEXT\r\nPlain text\r\n')
art = (b'\x1b[H\x1b[0;1;33mZEPHYR-ART-TOP\r\n\x1b[0;36m' + bytes(range(0x80, 0xC0)) + b'\r\n'
       + bytes(range(0xC0, 0x100)) + b'\r\n'
       + b'\xff\xff\xff three 0xFF in a row \xff\r\n\r\n'
       + b'\x1b[35mline with LF only\nnext line\r\n'
       + b'\x1b[0mZEPHYR-ART-END\r\n\x1aafter Ctrl-Z: never shown\r\n')
w('ART.ANS', art)
lines = []
size, i = 0, 0
while size < 1024 * 1024 - 100:
    body = ('%07d ' % i).encode() + bytes([0xB0 + i % 3]) * 20 + b' \xff\xfe ' \
        + b'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuv'[: 40 - i % 7]
    line = b'\x1b[%dm' % (31 + i % 7) + body + b'\r\n'
    lines.append(line)
    size += len(line)
    i += 1
lines.append(b'\x1b[0mBIG-END-MARK\r\n')
w('BIG.ANS', b''.join(lines))
w('TEXT.ANS', b'First plain line\r\nSecond plain line\r\nThird plain line\r\n')
PY
}

# caller_start NAME ARGS... <<SCRIPT: runs zephyr-caller in the background with the script
# from standard input; leaves $WORK/NAME.screen, .raw, .log and .err, and the exit code in
# $WORK/NAME.crc when it ends.
caller_start() {
  local name=$1
  shift
  cat >"$WORK/$name.scr"
  rm -f "$WORK/$name.crc"
  (
    "$CALLER" --screen "$WORK/$name.screen" --raw "$WORK/$name.raw" --log "$WORK/$name.log" \
      "$@" "$WORK/$name.scr" 2>"$WORK/$name.err"
    echo $? >"$WORK/$name.crc"
  ) &
  CALLER_PID[$name]=$!
}

# caller_wait NAME SECONDS: waits for the caller to end; prints its exit code ("timeout"
# after killing it at the limit).
caller_wait() {
  local name=$1 until
  until="$(deadline "${2:-30}")"
  while [ ! -f "$WORK/$name.crc" ]; do
    if expired "$until"; then
      pkill -P "${CALLER_PID[$name]}" zephyr-caller 2>/dev/null
      sleep 0.2
      echo timeout
      return 0
    fi
    sleep 0.05
  done
  cat "$WORK/$name.crc"
}

# expect_caller NAME SECONDS MSG: the caller's script ran through; its complaints otherwise.
expect_caller() {
  local got
  got="$(caller_wait "$1" "$2")"
  if [ "$got" = 0 ]; then
    pass "$3"
  else
    fail "$3 (caller exit $got)"
    sed 's/^/    caller| /' "$WORK/$1.err" >&2
  fi
}

# caller_mark NAME EVENT: epoch microseconds the caller logged for EVENT (close, eof ...).
caller_mark() { log_mark "$WORK/$1.log" "$2"; }

# mark_rate NAME BYTES [SUFFIX]: the caller's rate in MB/s for BYTES received between its
# marks startSUFFIX and endSUFFIX (0 without both).
mark_rate() {
  awk -v b="$2" -v s="$(caller_mark "$1" "start${3:-}")" -v e="$(caller_mark "$1" "end${3:-}")" \
    'BEGIN { if (e > s) printf "%.1f", b / (e - s); else print 0 }'
}

# wait_mark NAME EVENT [SECONDS]: waits until the caller has logged EVENT; false when the
# caller ends or SECONDS (15) pass first.
wait_mark() {
  local until
  until="$(deadline "${3:-15}")"
  until [ -n "$(caller_mark "$1" "$2" 2>/dev/null)" ]; do
    if [ -f "$WORK/$1.crc" ] || expired "$until"; then
      [ -n "$(caller_mark "$1" "$2" 2>/dev/null)" ]
      return
    fi
    sleep 0.03
  done
}

# rc_time_us SESSION: epoch microseconds at which the door's exit code was written.
rc_time_us() { local t; t="$(stat -c %.6Y "$WORK/$1.rc")"; echo "${t/./}"; }

# raw_has_file RAWFILE SCREENFILE: the caller received ESC[2J ESC[H followed by exactly the bytes
# the writer makes of the screen file (up to Ctrl-Z; a CR, with one LF after it, becomes
# CR LF after the character it follows; the end of the file too). Prints where it differs.
raw_has_file() {
  python3 - "$1" "$2" <<'PY'
import sys
raw = open(sys.argv[1], 'rb').read()
data = open(sys.argv[2], 'rb').read()
z = data.find(b'\x1a')
if z >= 0:
    data = data[:z]
out = bytearray()
i, n = 0, len(data)
while i < n:
    out.append(data[i])
    i += 1
    if i >= n or data[i] == 13:
        if i < n:
            i += 1
            if i < n and data[i] == 10:
                i += 1
        out += b'\r\n'
want = b'\x1b[2J\x1b[H' + bytes(out)
if want in raw:
    sys.exit(0)
# Report the longest prefix that arrived and what came instead.
start = raw.find(b'\x1b[2J\x1b[H' + bytes(out[:16]))
if start < 0:
    print('the start of the file never arrived (%d bytes received)' % len(raw))
    sys.exit(1)
got = raw[start:]
k = 0
while k < len(want) and k < len(got) and want[k] == got[k]:
    k += 1
print('differs at byte %d of %d: expected %r, received %r' % (k, len(want), want[k:k + 24], got[k:k + 24]))
sys.exit(1)
PY
}

# rss_kb PID: resident memory of a process in KB (empty once it has gone).
rss_kb() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status" 2>/dev/null; }

# local_rows SESSION FILE: the door's window below the status bar (screen rows 3..25).
local_rows() { screen "$1" | sed -n '3,25p' >"$2"; }

# same_block A B ANCHOR BEFORE AFTER: the rows from BEFORE rows above the row holding
# ANCHOR to AFTER rows below it are the same in files A and B (trailing blanks ignored).
same_block() {
  python3 - "$@" <<'PY'
import sys
a, b, anchor, before, after = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
ra = [l.rstrip() for l in open(a, encoding='utf-8', errors='replace').read().split('\n')]
rb = [l.rstrip() for l in open(b, encoding='utf-8', errors='replace').read().split('\n')]
def find(rows):
    for i, l in enumerate(rows):
        if anchor in l:
            return i
    return -1
ia, ib = find(ra), find(rb)
if ia < 0 or ib < 0:
    print('anchor %r missing (%s)' % (anchor, 'first' if ia < 0 else 'second'))
    sys.exit(1)
bad = 0
for d in range(-before, after + 1):
    la = ra[ia + d] if 0 <= ia + d < len(ra) else '<none>'
    lb = rb[ib + d] if 0 <= ib + d < len(rb) else '<none>'
    if la != lb:
        print('row %+d: %r vs %r' % (d, la, lb))
        bad += 1
sys.exit(1 if bad else 0)
PY
}

# same_rows LOCAL CALLER: the caller's screen rows are the sysop's window rows, row for row
# from the top (trailing blanks ignored); the caller's rows below the window are blank.
same_rows() {
  python3 - "$1" "$2" <<'PY'
import sys
local = [l.rstrip() for l in open(sys.argv[1], encoding='utf-8', errors='replace').read().split('\n')]
caller = [l.rstrip() for l in open(sys.argv[2], encoding='utf-8', errors='replace').read().split('\n')]
local = local[:23] + [''] * (23 - len(local[:23]))
caller = caller[:25] + [''] * (25 - len(caller[:25]))
bad = ['row %d: %r vs %r' % (i + 1, local[i] if i < 23 else '', caller[i])
       for i in range(25) if (local[i] if i < 23 else '') != caller[i]]
print('; '.join(bad[:3]))
sys.exit(1 if bad else 0)
PY
}

# write_inherit_helper FILE: a python program that plays the BBS handing the door its line.
#   FILE MODE OUTDIR CALLER CALLER-ARGS... -- DOOR ARGS...
# MODE fd: the door gets one end of a socket pair on fd 3 (ZEPHYR_COM1=fd:3 is the test's
# business); MODE stdio: that end is the door's standard input and output. The other end is
# the caller's (its --fd 3). When the door has ended, the helper writes PARENT-STILL-HERE
# on its own copy of the door's end: the caller sees it only if the door left the line up.
# Writes OUTDIR/door.rc, OUTDIR/parent.txt (what happened) and waits for the caller.
write_inherit_helper() {
  cat >"$1" <<'PY'
import os, socket, subprocess, sys
mode, outdir = sys.argv[1], sys.argv[2]
rest = sys.argv[3:]
split = rest.index('--')
caller_cmd, door_cmd = rest[:split], rest[split + 1:]
door_end, caller_end = socket.socketpair()
note = []
def run_caller():
    os.dup2(caller_end.fileno(), 3)
    os.set_inheritable(3, True)
    return subprocess.Popen(caller_cmd, pass_fds=(3,),
                            stderr=open(os.path.join(outdir, 'caller.err'), 'w'))
caller = None
pid = os.fork()
if pid == 0:
    door_end.close()
    caller = run_caller()
    sys.exit(caller.wait())
caller_end.close()
if mode == 'fd':
    fd = os.dup(door_end.fileno())
    os.dup2(fd, 3)
    os.set_inheritable(3, True)
    door = subprocess.Popen(door_cmd, pass_fds=(3,))
else:
    door = subprocess.Popen(door_cmd, stdin=door_end.fileno(), stdout=door_end.fileno())
rc = door.wait()
with open(os.path.join(outdir, 'door.rc'), 'w') as f:
    f.write('%d\n' % rc)
try:
    door_end.sendall(b'\r\nPARENT-STILL-HERE\r\n')
    note.append('parent wrote after the door ended')
except OSError as e:
    note.append('parent write failed: %s' % e)
door_end.shutdown(socket.SHUT_RDWR)
_, status = os.waitpid(pid, 0)
note.append('caller exit %d' % os.waitstatus_to_exitcode(status))
with open(os.path.join(outdir, 'parent.txt'), 'w') as f:
    f.write('\n'.join(note) + '\n')
PY
}

# inherited_start SESSION MODE [VAR=VALUE...]: the BBS helper of write_inherit_helper (at
# $WORK/bbs_parent.py) in a pane, so that a stdio door still has /dev/tty for its screen:
# the door on node 1 in $DOORDIR gets its line as MODE (fd: a socket on fd 3, stdio: its
# standard input and output), the caller plays $WORK/SESSION.scr. Results land in
# $WORK/SESSION.d (door.rc, parent.txt, caller.raw, caller.log, caller.err).
inherited_start() {
  local s=$1 mode=$2 out="$WORK/$1.d" setting="fd:3"
  shift 2
  [ "$mode" = stdio ] && setting=stdio
  mkdir -p "$out"
  program_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=$setting" "$@" -- \
    python3 "$WORK/bbs_parent.py" "$mode" "$out" \
    "$CALLER" --fd 3 --screen "$out/caller.screen" --raw "$out/caller.raw" \
    --log "$out/caller.log" "$WORK/$s.scr" -- "$BIN_DIR/glyphbox" -N1
}

# write_pty_relay FILE [cp437]: a python program that runs a command (a real terminal
# client, the door) on a pseudo-terminal of the pane's size and passes keys typed in the
# pane and the command's output through: python3 FILE COMMAND ARGS... With cp437 the output
# is shown as a code-page-437 terminal would (bytes decoded from CP437 to the pane's UTF-8,
# control bytes and sequences unchanged); else unchanged. With PTY_LOG set, every chunk
# passed on is logged there as it goes: 'K' (keys to the command) or 'O' (its output), a
# 64-bit CLOCK_MONOTONIC time in ns, a 32-bit length, the bytes. PTY_PID names a file for
# the command's process id.
write_pty_relay() {
  {
    if [ "${2:-}" = cp437 ]; then echo 'CP437 = True'; else echo 'CP437 = False'; fi
    cat <<'PY'
import fcntl, os, pty, select, struct, sys, termios, time, tty
size = fcntl.ioctl(0, termios.TIOCGWINSZ, b'\0' * 8)
pid, master = pty.fork()
if pid == 0:
    os.execvp(sys.argv[1], sys.argv[1:])
fcntl.ioctl(master, termios.TIOCSWINSZ, size)
if os.environ.get('PTY_PID'):
    with open(os.environ['PTY_PID'] + '.tmp', 'w') as f:
        f.write('%d\n' % pid)
    os.rename(os.environ['PTY_PID'] + '.tmp', os.environ['PTY_PID'])
log = open(os.environ['PTY_LOG'], 'wb', buffering=0) if os.environ.get('PTY_LOG') else None
def record(kind, data):
    if log:
        log.write(kind + struct.pack('<QI', time.monotonic_ns(), len(data)) + data)
saved = termios.tcgetattr(0)
tty.setraw(0)
try:
    while True:
        r, _, _ = select.select([master, 0], [], [])
        if master in r:
            try:
                data = os.read(master, 65536)
            except OSError:
                break
            if not data:
                break
            record(b'O', data)
            os.write(1, data.decode('cp437').encode('utf-8') if CP437 else data)
        if 0 in r:
            keys = os.read(0, 1024)
            if keys:
                os.write(master, keys)
                record(b'K', keys)
finally:
    termios.tcsetattr(0, termios.TCSADRAIN, saved)
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
PY
  } >"$1"
}

# write_cp437_pty FILE: write_pty_relay showing the output as a code-page-437 terminal.
write_cp437_pty() { write_pty_relay "$1" cp437; }

# door_bg NAME DIR [VAR=VALUE...] [-- ARGS...]: the door in DIR without a terminal (standard
# input /dev/null, a clean set of door variables), in the background: its process id in
# DOOR_PID and $WORK/NAME.pid, its output in $WORK/NAME.out and .err, its exit code in
# $WORK/NAME.rc when it ends.
door_bg() {
  local name=$1 dir=$2
  shift 2
  local envs=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do envs+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  rm -f "$WORK/$name.rc" "$WORK/$name.pid"
  (
    for v in $(compgen -e); do case "$v" in ZEPHYR_* | HARBOR) unset "$v" ;; esac; done
    cd -- "$dir" || exit 97
    env "${envs[@]}" "$DOOR" "$@" </dev/null >"$WORK/$name.out" 2>"$WORK/$name.err" &
    echo $! >"$WORK/$name.pid.tmp" && mv "$WORK/$name.pid.tmp" "$WORK/$name.pid"
    wait $!
    echo $? >"$WORK/$name.rc.tmp" && mv "$WORK/$name.rc.tmp" "$WORK/$name.rc"
  ) &
  local until
  until="$(deadline 5)"
  while [ ! -s "$WORK/$name.pid" ] && ! expired "$until"; do sleep 0.02; done
  DOOR_PID="$(cat "$WORK/$name.pid" 2>/dev/null)"
}

# write_bbs_launcher FILE: a python program that starts a door as a BBS that runs doors as
# child processes does, with the BBS's conventions exactly:
#   python3 FILE MODE OUTDIR CWD [VAR=VALUE...] --caller CALLER ARGS... --door DOOR ARGS...
# The door's environment is the VAR=VALUE list alone (the BBS's env: block replaces the
# whole environment) and CWD its folder. MODE pty: the door's standard input, output and
# error and its controlling terminal are one pseudo-terminal (80x25, the kernel's default
# line settings) whose master is the caller's side: the caller gets the master on fd 3.
# MODE socket: the launcher listens on a loopback port of its own, puts it for {srvPort}
# in the door's arguments and hands the connection the door makes to the caller on fd 3;
# the door has no terminal, standard input /dev/null and its output in OUTDIR/door.out.
# The launcher keeps no copy of the caller's side, so the caller's close is a hang-up.
# Writes OUTDIR/door.pid, OUTDIR/door.rc and OUTDIR/caller.rc.
write_bbs_launcher() {
  cat >"$1" <<'PY'
import fcntl, os, socket, struct, subprocess, sys, termios
mode, outdir, cwd = sys.argv[1:4]
rest = sys.argv[4:]
ci, di = rest.index('--caller'), rest.index('--door')
env = dict(v.split('=', 1) for v in rest[:ci])
caller_cmd, door_cmd = rest[ci + 1:di], rest[di + 1:]
def put(name, text):
    with open(os.path.join(outdir, name + '.tmp'), 'w') as f:
        f.write(text)
    os.rename(os.path.join(outdir, name + '.tmp'), os.path.join(outdir, name))
def start_caller(fd):
    if fd != 3:
        os.dup2(fd, 3)
        os.close(fd)
    caller = subprocess.Popen(caller_cmd, pass_fds=(3,),
                              stderr=open(os.path.join(outdir, 'caller.err'), 'w'))
    os.close(3)
    return caller
if mode == 'pty':
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', 25, 80, 0, 0))
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        if slave > 2:
            os.close(slave)
        os.chdir(cwd)
        os.execve(door_cmd[0], door_cmd, env)
    os.close(slave)
    caller = start_caller(master)
else:
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(('127.0.0.1', 0))
    server.listen(1)
    port = str(server.getsockname()[1])
    door_cmd = [a.replace('{srvPort}', port) for a in door_cmd]
    door = subprocess.Popen(door_cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=open(os.path.join(outdir, 'door.out'), 'w'),
                            stderr=subprocess.STDOUT, start_new_session=True)
    pid = door.pid
    server.settimeout(30)
    conn, _ = server.accept()
    server.close()
    caller = start_caller(os.dup(conn.fileno()))
    conn.close()
put('door.pid', '%d\n' % pid)
_, status = os.waitpid(pid, 0)
put('door.rc', '%d\n' % os.waitstatus_to_exitcode(status))
put('caller.rc', '%d\n' % caller.wait())
PY
}

# bbs_start NAME MODE CWD [VAR=VALUE...] -- DOOR ARGS...: the launcher of
# write_bbs_launcher (at $WORK/bbs_launcher.py) in the background, the caller playing
# $WORK/NAME.scr; results in $WORK/NAME.d (door.pid, door.rc, caller.rc, caller.screen,
# caller.raw, caller.log, caller.err).
bbs_start() {
  local name=$1 mode=$2 cwd=$3 out="$WORK/$1.d"
  shift 3
  local envs=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do envs+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  rm -rf "$out"
  mkdir -p "$out"
  python3 "$WORK/bbs_launcher.py" "$mode" "$out" "$cwd" "${envs[@]}" \
    --caller "$CALLER" --fd 3 --screen "$out/caller.screen" --raw "$out/caller.raw" \
    --log "$out/caller.log" "$WORK/$name.scr" --door "$@" 2>"$out/launcher.err" &
}

# bbs_wait NAME SECONDS: waits for the launcher's door and caller to end; prints the door's
# exit code ("timeout" when SECONDS pass first).
bbs_wait() {
  local out="$WORK/$1.d" until
  until="$(deadline "${2:-30}")"
  while [ ! -f "$out/caller.rc" ]; do
    if expired "$until"; then
      echo timeout
      return 0
    fi
    sleep 0.05
  done
  cat "$out/door.rc"
}
