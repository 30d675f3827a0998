#!/usr/bin/env bash
# Remote-line benchmarks of the whole door, for the UART driver (CommDriver 0) and the
# FOSSIL driver (CommDriver 3), all ratios from the same run:
#   - display of a 1 MB art file to a loopback telnet caller that reads as fast as it can
#     (MB/s, best of RUNS, 5), against a raw send of the same bytes, already in memory,
#     to the same caller timed the same way, and FOSSIL against UART;
#   - peak resident memory of the door during that display (read while it still runs);
#   - caller key to the first byte of the answer (a menu digit to the slot's first byte),
#     median and p99 over KEYS (200) keys;
#   - Esc at the menu to the door's exit with a caller that reads, and the CPU it takes;
#   - CPU of a remote door idle in a key wait with a caller connected (IDLE_SECONDS, 30).
# Usage: bench/remote_bench.sh BIN_DIR   (the build's bin folder; not run in CI)
set -uo pipefail
# free_port, cpu_ns and log_mark come with the end-to-end tests' helpers.
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib.sh"
BIN="$(cd "${1:?usage: $0 BIN_DIR}" && pwd)"
DOOR="$BIN/glyphbox" DROP="$BIN/zephyr-drop" CALLER="$BIN/zephyr-caller"
for p in "$DOOR" "$DROP" "$CALLER"; do [ -x "$p" ] || { echo "missing $p" >&2; exit 1; }; done
IDLE_SECONDS="${IDLE_SECONDS:-30}"
KEYS="${KEYS:-200}"
RUNS="${RUNS:-5}"
W="$(mktemp -d "${TMPDIR:-/tmp}/remote-bench.XXXXXX")"
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/bbs" "$W/door"
BOTTOM="       \`$(printf -- '-%.0s' {1..64})'"
# The door and its caller on two different CPUs when the machine has them, so the figures
# do not depend on whether the scheduler happens to put both on one.
PIN_DOOR=() PIN_CALLER=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then
  PIN_DOOR=(taskset -c 0) PIN_CALLER=(taskset -c 1)
fi

# The 1 MB file: coloured lines of block characters, 0xFF bytes included.
python3 - "$W/door/BIG.ANS" <<'PY'
import sys
out, i = bytearray(), 0
while len(out) < 1024 * 1024 - 100:
    out += b'\x1b[%dm' % (31 + i % 7) + ('%07d ' % i).encode() + bytes([0xB0 + i % 3]) * 20 \
        + b' \xff\xfe ' + b'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn'[: 40 - i % 7] + b'\r\n'
    i += 1
out += b'\x1b[0mBIG-END-MARK\r\n'
open(sys.argv[1], 'wb').write(out)
PY
SIZE=$(stat -c %s "$W/door/BIG.ANS")
# Slot 2: a short screen for the key-latency loop.
printf '\033[0;36mSMALL-MARK\r\n' >"$W/door/SMALL.ANS"
printf 'unused\r\nunused\r\nBIG\r\nBig\r\nSMALL\r\nSmall\r\n' >"$W/door/GLYPHBOX.CFG"

node() {
  "$DROP" make doorinfo "$W/bbs/HRBDOOR.DA1" LocalLogon=0 ComPortNumber=1 "CommDriver=$1" \
    MinutesLeft=600 ScreenLength=0 AnsiGraphics=1 BaudRate=38400 >/dev/null &&
    "$DROP" make bbsconfig "$W/bbs/HARBOR.CF1" >/dev/null
}
mbps() { awk -v b="$SIZE" -v us="$1" 'BEGIN { if (us > 0) printf "%.2f", b / us; else print "n/a" }'; }

# start_door DRIVER: the door for a node with that driver, waiting for a caller on a free
# port; sets DOOR_PID and DOOR_PORT.
start_door() {
  node "$1"
  DOOR_PORT="$(free_port)"
  (cd "$W/door" && exec env -u ZEPHYR_FOSSIL HARBOR="$W/bbs" ZEPHYR_CONSOLE=none \
    "ZEPHYR_COM1=listen:127.0.0.1:$DOOR_PORT,telnet" "${PIN_DOOR[@]}" "$DOOR" -N1 </dev/null >/dev/null 2>&1) &
  DOOR_PID=$!
}

stop_door() {
  kill "$DOOR_PID" 2>/dev/null
  wait "$DOOR_PID" 2>/dev/null
}

# remote_display DRIVER: microseconds from the digit to the file's last line, and the
# door's peak RSS in KB, printed as "US KB".
remote_display() {
  local cpid us hwm a b
  start_door "$1"
  rm -f "$W/disp.go" "$W/disp.log"
  printf 'timeout 60000\nwait %s\nrender off\nmark start\nsend 1\nwaitraw BIG-END-MARK\nmark end\nwaitfile %s\n' \
    "$BOTTOM" "$W/disp.go" >"$W/disp.scr"
  "${PIN_CALLER[@]}" "$CALLER" --connect "127.0.0.1:$DOOR_PORT" --telnet --log "$W/disp.log" "$W/disp.scr" 2>"$W/disp.err" &
  cpid=$!
  # The door's high-water mark once the file is through, while the door still runs.
  while kill -0 "$cpid" 2>/dev/null && ! grep -q '^end ' "$W/disp.log" 2>/dev/null; do sleep 0.02; done
  hwm="$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$DOOR_PID/status" 2>/dev/null)"
  touch "$W/disp.go"
  wait "$cpid"
  a="$(log_mark "$W/disp.log" start)" b="$(log_mark "$W/disp.log" end)"
  us=0
  if [ -n "$a" ] && [ -n "$b" ]; then us=$((b - a)); else sed 's/^/    caller| /' "$W/disp.err" | head -3 >&2; fi
  stop_door
  echo "$us ${hwm:-?}"
}

# key_latency DRIVER: KEYS times the digit 2 at the menu, timed to the first byte of the
# answer, then back to the menu; prints "MEDIAN_US P99_US" ("n/a n/a" on a failure).
key_latency() {
  start_door "$1"
  python3 - "$DOOR_PORT" "$KEYS" "$BOTTOM" <<'PY'
import socket, sys, time
port, keys, bottom = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3].encode('latin-1')
s = None
for _ in range(200):
    try:
        s = socket.create_connection(('127.0.0.1', port))
        break
    except OSError:
        time.sleep(0.05)
if s is None:
    print('n/a n/a')
    sys.exit()
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
s.settimeout(20)
buf = b''
def until(mark):
    global buf
    while mark not in buf:
        d = s.recv(65536)
        if not d:
            raise EOFError
        buf += d
    buf = buf[buf.index(mark) + len(mark):]
lat = []
try:
    until(bottom)
    for _ in range(keys):
        buf = b''
        t0 = time.perf_counter()
        s.sendall(b'2')
        buf = s.recv(65536)
        lat.append(time.perf_counter() - t0)
        if not buf:
            raise EOFError
        until(b'SMALL-MARK')
        until(b'resume to')
        until(b'! ')
        s.sendall(b' ')
        until(bottom)
    s.sendall(b'\x1b')
except (EOFError, OSError):
    print('n/a n/a')
    sys.exit()
lat.sort()
p99 = lat[min(len(lat) - 1, -(-len(lat) * 99 // 100) - 1)]
print('%d %d' % (lat[len(lat) // 2] * 1e6, p99 * 1e6))
PY
  stop_door
}

# raw_display: the same bytes sent raw over loopback to the same caller, timed as the
# door's display is: the bytes are in memory (0xFF doubled, as the door's telnet line
# sends them) and go out in one sendall once the caller's key arrives, the caller reading
# with --telnet, render off, from its key to the end mark.
raw_display() {
  local port a b
  port="$(free_port)"
  "${PIN_DOOR[@]}" python3 - "$port" "$W/door/BIG.ANS" <<'PY' &
import socket, sys
data = open(sys.argv[2], 'rb').read().replace(b'\xff', b'\xff\xff')
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(1)
c, _ = s.accept()
c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
c.recv(1)
c.sendall(data)
c.close()
PY
  printf 'timeout 60000\nrender off\nmark start\nsend 1\nwaitraw BIG-END-MARK\nmark end\n' >"$W/raw.scr"
  "${PIN_CALLER[@]}" "$CALLER" --connect "127.0.0.1:$port" --connect-timeout 10000 --telnet \
    --log "$W/raw.log" "$W/raw.scr" 2>"$W/raw.err"
  wait
  a="$(log_mark "$W/raw.log" start)" b="$(log_mark "$W/raw.log" end)"
  if [ -n "$a" ] && [ -n "$b" ]; then echo $((b - a)); else echo 0; fi
}

# esc_exit DRIVER: Esc at the menu to the door's exit with a caller that reads everything,
# over ESC_RUNS (7) doors on an inherited telnet socket: "MEDIAN_MS MAX_MS CPU_MS" (the
# door's CPU from the Esc to its end, median).
esc_exit() {
  node "$1"
  (cd "$W/door" && exec env -u ZEPHYR_FOSSIL "${PIN_DOOR[@]}" python3 - "$DOOR" "$W/bbs" "${ESC_RUNS:-7}" "$BOTTOM" <<'PY'
import os, socket, statistics, subprocess, sys, time
door, bbs, runs, bottom = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].encode('latin-1')
walls, cpus = [], []
for _ in range(runs):
    l = socket.socket(); l.bind(('127.0.0.1', 0)); l.listen(1)
    c = socket.create_connection(l.getsockname()); line, _ = l.accept()
    env = dict(os.environ, HARBOR=bbs, ZEPHYR_CONSOLE='none', ZEPHYR_COM1='fd:%d,telnet' % line.fileno())
    p = subprocess.Popen([door, '-N1'], env=env, pass_fds=(line.fileno(),), stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    line.close()
    buf = b''
    while bottom not in buf:
        d = c.recv(65536)
        if not d:
            print('n/a n/a n/a'); sys.exit()
        buf += d
    time.sleep(0.3)
    cpu0 = int(open('/proc/%d/schedstat' % p.pid).read().split()[0])
    t0 = time.monotonic()
    c.send(b'\x1b')
    while c.recv(65536):
        pass
    _, _, ru = os.wait4(p.pid, 0)
    walls.append((time.monotonic() - t0) * 1000)
    cpus.append((ru.ru_utime + ru.ru_stime) * 1000 - cpu0 / 1e6)
    c.close(); l.close()
print('%.1f %.1f %.2f' % (statistics.median(walls), max(walls), statistics.median(cpus)))
PY
  )
}

# remote_idle DRIVER: percent of one core the door used over IDLE_SECONDS at the menu.
remote_idle() {
  local a b
  start_door "$1"
  # The caller's wait for the go-ahead outlasts the measurement.
  printf 'timeout %d\nwait %s\nwaitfile %s\nsend \\e\neof\n' $(((IDLE_SECONDS + 30) * 1000)) "$BOTTOM" \
    "$W/idle.go" >"$W/idle.scr"
  rm -f "$W/idle.go"
  "$CALLER" --connect "127.0.0.1:$DOOR_PORT" --telnet --log "$W/idle.log" "$W/idle.scr" \
    2>"$W/idle.err" &
  sleep 2
  a="$(cpu_ns "$DOOR_PID")"
  sleep "$IDLE_SECONDS"
  b="$(cpu_ns "$DOOR_PID")"
  touch "$W/idle.go"
  wait
  awk -v a="$a" -v b="$b" -v s="$IDLE_SECONDS" \
    'BEGIN { if (a == "" || b == "") print "n/a"; else printf "%.3f", (b - a) / 1e9 / s * 100 }'
}

# Every run is read through a command substitution, which waits for it to end: a run read
# through a process substitution was still stopping its door (which writes its drop file
# back) while the next run wrote the next door's, so the "FOSSIL" door after a UART one
# could start on the UART's record (and show the UART's 0.5 ms key latency).
# best_of N CMD...: the smallest positive first field of N runs, with the second field
# of that run ("0 ?" when none worked).
best_of() {
  local n="$1" best="" extra="?" us kb
  shift
  for _ in $(seq "$n"); do
    read -r us kb <<<"$("$@")"
    if [ "${us:-0}" -gt 0 ] && { [ -z "$best" ] || [ "$us" -lt "$best" ]; }; then best="$us" extra="${kb:-?}"; fi
  done
  echo "${best:-0} $extra"
}

echo "remote display of $SIZE bytes over loopback telnet, best of $RUNS"
read -r uart_us uart_kb <<<"$(best_of "$RUNS" remote_display 0)"
read -r fossil_us fossil_kb <<<"$(best_of "$RUNS" remote_display 3)"
read -r raw_us _ <<<"$(best_of "$RUNS" raw_display)"
printf '  UART   %8s MB/s  %8s us   peak RSS %s KB (target < 8192)\n' "$(mbps "$uart_us")" "$uart_us" "$uart_kb"
printf '  FOSSIL %8s MB/s  %8s us   peak RSS %s KB\n' "$(mbps "$fossil_us")" "$fossil_us" "$fossil_kb"
printf '  raw    %8s MB/s  %8s us   (the same bytes from memory, the same reader)\n' "$(mbps "$raw_us")" "$raw_us"
awk -v u="$uart_us" -v f="$fossil_us" -v r="$raw_us" 'BEGIN {
  if (u > 0 && r > 0) printf "  UART display time / raw send time   %.1f (target <= 25)\n", u / r
  if (f > 0 && r > 0) printf "  FOSSIL display time / raw send time %.1f\n", f / r
  if (u > 0 && f > 0) printf "  FOSSIL/UART throughput ratio %.2f (target >= 0.6)\n", u / f
}'
echo "caller key to the first byte of the answer, over $KEYS keys"
read -r lu_med lu_p99 <<<"$(key_latency 0)"
read -r lf_med lf_p99 <<<"$(key_latency 3)"
printf '  UART   median %s us, p99 %s us (targets < 1000, < 5000)\n' "$lu_med" "$lu_p99"
printf '  FOSSIL median %s us, p99 %s us\n' "$lf_med" "$lf_p99"
echo "  (UART floor: a key that arrives alone waits in the emulated 16550A's receive FIFO"
echo "   below its trigger level until the character time-out, four character times at the"
echo "   port's speed: about 0.5 ms at 38400 bps for every key, on top of the door's work)"
echo "Esc at the menu to the door's exit, a caller reading everything, over ${ESC_RUNS:-7} doors"
read -r eu_med eu_max eu_cpu <<<"$(esc_exit 0)"
read -r ef_med ef_max ef_cpu <<<"$(esc_exit 3)"
printf '  UART   median %s ms, max %s ms, CPU %s ms (targets < 20, < 3)\n' "$eu_med" "$eu_max" "$eu_cpu"
printf '  FOSSIL median %s ms, max %s ms, CPU %s ms\n' "$ef_med" "$ef_max" "$ef_cpu"
echo "idle in a key wait with a caller connected, over $IDLE_SECONDS s"
printf '  UART   %s %% of one core (target < 0.1)\n' "$(remote_idle 0)"
printf '  FOSSIL %s %% of one core (target < 1)\n' "$(remote_idle 3)"
