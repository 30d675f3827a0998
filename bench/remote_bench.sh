#!/usr/bin/env bash
# Remote-line benchmarks of the whole door, for the UART driver (CommDriver 0) and the
# FOSSIL driver (CommDriver 3), all ratios from the same run:
#   - display of a 1 MB art file to a loopback telnet caller that reads as fast as it can
#     (MB/s), against `cat` of the same file through the same kind of socket, against the
#     local headless display of the same file, and FOSSIL against UART;
#   - peak resident memory of the door during that display;
#   - CPU of a remote door idle in a key wait with a caller connected (IDLE_SECONDS, 30).
# Usage: bench/remote_bench.sh BIN_DIR   (the build's bin folder; not run in CI)
set -uo pipefail
BIN="$(cd "${1:?usage: $0 BIN_DIR}" && pwd)"
DOOR="$BIN/glyphbox" DROP="$BIN/zephyr-drop" CALLER="$BIN/zephyr-caller"
for p in "$DOOR" "$DROP" "$CALLER"; do [ -x "$p" ] || { echo "missing $p" >&2; exit 1; }; done
IDLE_SECONDS="${IDLE_SECONDS:-30}"
W="$(mktemp -d "${TMPDIR:-/tmp}/remote-bench.XXXXXX")"
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/bbs" "$W/door" "$W/local"
BOTTOM="       \`$(printf -- '-%.0s' {1..64})'"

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
printf 'unused\r\nunused\r\nBIG\r\nBig\r\n' >"$W/door/GLYPHBOX.CFG"
printf 'unused\r\nunused\r\n' >"$W/local/GLYPHBOX.CFG"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
mark() { sed -n "s/^$2 //p" "$1" | head -1; }
node() {
  "$DROP" make doorinfo "$W/bbs/HRBDOOR.DA1" LocalLogon=0 ComPortNumber=1 "CommDriver=$1" \
    MinutesLeft=600 ScreenLength=0 AnsiGraphics=1 BaudRate=38400 >/dev/null &&
    "$DROP" make bbsconfig "$W/bbs/HARBOR.CF1" >/dev/null
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null; }
mbps() { awk -v b="$SIZE" -v us="$1" 'BEGIN { if (us > 0) printf "%.2f", b / us; else print "n/a" }'; }

# remote_display DRIVER: seconds (as microseconds) from the digit to the file's last line,
# and the door's peak RSS in KB, printed as "US KB".
remote_display() {
  local drv=$1 port pid us hwm
  node "$drv"
  port="$(free_port)"
  (cd "$W/door" && exec env -u ZEPHYR_FOSSIL HARBOR="$W/bbs" ZEPHYR_CONSOLE=none \
    "ZEPHYR_COM1=listen:127.0.0.1:$port,telnet" "$DOOR" -N1 </dev/null >/dev/null 2>&1) &
  pid=$!
  cat >"$W/disp.scr" <<EOF
timeout 60000
wait $BOTTOM
render off
mark start
send 1
waitraw BIG-END-MARK
mark end
EOF
  "$CALLER" --connect "127.0.0.1:$port" --telnet --log "$W/disp.log" "$W/disp.scr" 2>"$W/disp.err"
  hwm="$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status" 2>/dev/null)"
  local a b
  a="$(mark "$W/disp.log" start)" b="$(mark "$W/disp.log" end)"
  us=0
  if [ -n "$a" ] && [ -n "$b" ]; then us=$((b - a)); else sed 's/^/    caller| /' "$W/disp.err" | head -3 >&2; fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  echo "$us ${hwm:-?}"
}

# cat_display: the same file through `cat` on a loopback socket to the same caller.
cat_display() {
  local port
  port="$(free_port)"
  python3 - "$port" "$W/door/BIG.ANS" <<'PY' &
import socket, subprocess, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(1)
c, _ = s.accept()
c.recv(1)
c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
subprocess.run(['cat', sys.argv[2]], stdout=c.fileno())
c.close()
PY
  printf 'render off\nmark start\nsend .\nwaitraw BIG-END-MARK\nmark end\n' >"$W/cat.scr"
  "$CALLER" --connect "127.0.0.1:$port" --log "$W/cat.log" "$W/cat.scr" 2>"$W/cat.err"
  wait
  local a b
  a="$(mark "$W/cat.log" start)" b="$(mark "$W/cat.log" end)"
  if [ -n "$a" ] && [ -n "$b" ]; then echo $((b - a)); else echo 0; fi
}

# local_display: the headless local door showing the file as its start screen (DEMO),
# against the same start with no start screen; inactivity (fast clock) ends both.
local_display() {
  local t0 t1 t2 t3
  rm -f "$W/local/DEMO.ANS"
  t0=$(date +%s%6N)
  (cd "$W/local" && ZEPHYR_CONSOLE=none ZEPHYR_CLOCK=x2000 "$DOOR" -L </dev/null >/dev/null 2>&1)
  t1=$(date +%s%6N)
  cp "$W/door/BIG.ANS" "$W/local/DEMO.ANS"
  t2=$(date +%s%6N)
  (cd "$W/local" && ZEPHYR_CONSOLE=none ZEPHYR_CLOCK=x2000 "$DOOR" -L </dev/null >/dev/null 2>&1)
  t3=$(date +%s%6N)
  echo $(((t3 - t2) - (t1 - t0)))
}

# remote_idle DRIVER: percent of one core the door used over IDLE_SECONDS at the menu.
remote_idle() {
  local drv=$1 port pid a b
  node "$drv"
  port="$(free_port)"
  (cd "$W/door" && exec env HARBOR="$W/bbs" ZEPHYR_CONSOLE=none \
    "ZEPHYR_COM1=listen:127.0.0.1:$port,telnet" "$DOOR" -N1 </dev/null >/dev/null 2>&1) &
  pid=$!
  printf 'wait %s\nwaitfile %s\nsend \\e\neof\n' "$BOTTOM" "$W/idle.go" >"$W/idle.scr"
  rm -f "$W/idle.go"
  "$CALLER" --connect "127.0.0.1:$port" --telnet --log "$W/idle.log" "$W/idle.scr" \
    2>"$W/idle.err" &
  sleep 2
  a="$(cpu_ticks "$pid")"
  sleep "$IDLE_SECONDS"
  b="$(cpu_ticks "$pid")"
  touch "$W/idle.go"
  wait
  awk -v a="$a" -v b="$b" -v s="$IDLE_SECONDS" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { if (a == "" || b == "") print "n/a"; else printf "%.3f", (b - a) / hz / s * 100 }'
}

echo "remote display of $SIZE bytes over loopback telnet"
read -r uart_us uart_kb < <(remote_display 0)
read -r fossil_us fossil_kb < <(remote_display 3)
cat_us="$(cat_display)"
local_us="$(local_display)"
printf '  UART   %8s MB/s   peak RSS %s KB\n' "$(mbps "$uart_us")" "$uart_kb"
printf '  FOSSIL %8s MB/s   peak RSS %s KB\n' "$(mbps "$fossil_us")" "$fossil_kb"
printf '  cat    %8s MB/s (same socket kind)\n' "$(mbps "$cat_us")"
printf '  local headless display %s MB/s\n' "$(mbps "$local_us")"
awk -v u="$uart_us" -v f="$fossil_us" -v c="$cat_us" -v l="$local_us" 'BEGIN {
  if (u > 0 && f > 0) printf "  FOSSIL/UART throughput ratio %.2f (target >= 0.5)\n", u / f
  if (u > 0 && c > 0) printf "  UART/cat throughput ratio %.3f\n", c / u
  if (u > 0 && l > 0) printf "  UART remote/local headless throughput ratio %.2f\n", l / u
}'
echo "idle in a key wait with a caller connected, over $IDLE_SECONDS s"
printf '  UART   %s %% of one core (target < 0.1)\n' "$(remote_idle 0)"
printf '  FOSSIL %s %% of one core (target < 1)\n' "$(remote_idle 3)"
