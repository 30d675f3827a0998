#!/usr/bin/env bash
# Paced lines, measured on the caller's side for the UART driver (CommDriver 0) and the
# FOSSIL driver (CommDriver 3), every figure against a baseline from the same run:
#   - a 1 KB screen file shown over a loopback telnet line with ZEPHYR_COM1=...,pace=2400:
#     the time from its first byte to its last as the caller receives them, against the
#     wire time of those bytes at 2400 bps 8N1 (10 bits each; 1 KB takes about 4.27 s);
#   - 64 KB the same way with `pace` alone: the speed comes from the divisor latch, which a
#     socket line starts at 115200, against the wire time at that speed;
#   - the door's CPU while it sends paced, against the same door idle in a key wait for as
#     long (a paced door waits for its wire, it never spins).
# Usage: bench/pace_bench.sh BIN_DIR   (the build's bin folder; not run in CI)
set -uo pipefail
# free_port, cpu_ns and log_mark come with the end-to-end tests' helpers.
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib.sh"
BIN="$(cd "${1:?usage: $0 BIN_DIR}" && pwd)"
DOOR="$BIN/glyphbox" DROP="$BIN/zephyr-drop" CALLER="$BIN/zephyr-caller"
for p in "$DOOR" "$DROP" "$CALLER"; do [ -x "$p" ] || { echo "missing $p" >&2; exit 1; }; done
W="$(mktemp -d "${TMPDIR:-/tmp}/pace-bench.XXXXXX")"
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/bbs" "$W/door"
BOTTOM="       \`$(printf -- '-%.0s' {1..64})'"

# Slot 1: PACE-START, then exactly 1024 bytes up to the end of PACE-END (CR LF lines, no
# 0xFF, which telnet would double); slot 2 the same with 64 KB, for the speed of `pace`.
python3 - "$W/door" <<'PY'
import os, sys
d = sys.argv[1]
def body(timed):
    out, i = bytearray(), 0
    while len(out) < timed:
        out += b'\x1b[%dm' % (31 + i % 7) + ('%05d ' % i).encode() + bytes([0xB0 + i % 3]) * 12 + b'\r\n'
        i += 1
    out = out[:timed - 2 - 8] + b'\r\n'
    return b'PACE-START' + bytes(out) + b'PACE-END\r\n'
open(os.path.join(d, 'PACE.ANS'), 'wb').write(body(1024))
open(os.path.join(d, 'FAST.ANS'), 'wb').write(body(65536))
open(os.path.join(d, 'GLYPHBOX.CFG'), 'wb').write(b'unused\r\nunused\r\nPACE\r\nPaced\r\nFAST\r\nFast\r\n')
PY
"$DROP" make bbsconfig "$W/bbs/HARBOR.CF1" >/dev/null || exit 1


# start_door DRIVER OPTIONS: the door for node 1 with that driver, listening on a free port
# with the line options given; sets DOOR_PID and DOOR_PORT.
start_door() {
  "$DROP" make doorinfo "$W/bbs/HRBDOOR.DA1" LocalLogon=0 ComPortNumber=1 "CommDriver=$1" \
    MinutesLeft=600 ScreenLength=0 AnsiGraphics=1 BaudRate=2400 >/dev/null || exit 1
  DOOR_PORT="$(free_port)"
  (cd "$W/door" && exec env -u ZEPHYR_FOSSIL HARBOR="$W/bbs" ZEPHYR_CONSOLE=none \
    "ZEPHYR_COM1=listen:127.0.0.1:$DOOR_PORT,telnet,$2" "$DOOR" -N1 </dev/null >/dev/null 2>&1) &
  DOOR_PID=$!
}
stop_door() {
  kill "$DOOR_PID" 2>/dev/null
  wait "$DOOR_PID" 2>/dev/null
}

# paced_display DRIVER OPTIONS DIGIT: the slot's file from its first byte to its last as the
# caller receives them; prints "US CPU_NS" (the door's CPU over the same span), or "0 0".
paced_display() {
  local cpid a b c0 c1
  start_door "$1" "$2"
  rm -f "$W/p.go" "$W/p.log" "$W/p.started"
  printf 'timeout 120000\nwait %s\nrender off\nsend %s\nwaitraw PACE-START\nmark start\nwaitraw PACE-END\nmark end\nwaitfile %s\n' \
    "$BOTTOM" "$3" "$W/p.go" >"$W/p.scr"
  "$CALLER" --connect "127.0.0.1:$DOOR_PORT" --telnet --log "$W/p.log" "$W/p.scr" 2>"$W/p.err" &
  cpid=$!
  until grep -q '^start ' "$W/p.log" 2>/dev/null || ! kill -0 "$cpid" 2>/dev/null; do sleep 0.005; done
  c0="$(cpu_ns "$DOOR_PID")"
  until grep -q '^end ' "$W/p.log" 2>/dev/null || ! kill -0 "$cpid" 2>/dev/null; do sleep 0.005; done
  c1="$(cpu_ns "$DOOR_PID")"
  touch "$W/p.go"
  wait "$cpid"
  a="$(log_mark "$W/p.log" start)" b="$(log_mark "$W/p.log" end)"
  stop_door
  if [ -n "$a" ] && [ -n "$b" ] && [ -n "$c0" ] && [ -n "$c1" ]; then
    echo "$((b - a)) $((c1 - c0))"
  else
    sed 's/^/    caller| /' "$W/p.err" | head -3 >&2
    echo "0 0"
  fi
}

# idle_cpu DRIVER SECONDS: the door's CPU (ns) over SECONDS idle at the menu, caller connected.
idle_cpu() {
  local a b
  start_door "$1" pace=2400
  rm -f "$W/i.go"
  rm -f "$W/i.log"
  # The paced menu takes seconds to arrive: the door is idle once the caller has all of it.
  printf 'timeout 90000\nwait %s\nmark ready\nwaitfile %s\nsend \\e\neof\n' "$BOTTOM" "$W/i.go" >"$W/i.scr"
  "$CALLER" --connect "127.0.0.1:$DOOR_PORT" --telnet --log "$W/i.log" "$W/i.scr" 2>"$W/i.err" &
  local caller=$!
  until grep -q '^ready ' "$W/i.log" 2>/dev/null; do
    if ! kill -0 "$caller" 2>/dev/null; then
      echo "pace_bench: the caller ended before the menu arrived: $(cat "$W/i.err")" >&2
      exit 1
    fi
    sleep 0.05
  done
  sleep 0.5
  a="$(cpu_ns "$DOOR_PID")"
  sleep "$2"
  b="$(cpu_ns "$DOOR_PID")"
  touch "$W/i.go"
  wait
  stop_door
  echo $((b - a))
}

# Bytes after PACE-START's last byte up to PACE-END's last byte (the display sends the file
# byte for byte): the file less the marker it starts with and the line end after PACE-END.
slow_bytes=$(($(stat -c %s "$W/door/PACE.ANS") - 12))
fast_bytes=$(($(stat -c %s "$W/door/FAST.ANS") - 12))
echo "paced display over loopback telnet (caller-side time, first byte to last)"
for drv in 0 3; do
  name=UART
  [ "$drv" = 3 ] && name=FOSSIL
  read -r us cpu < <(paced_display "$drv" pace=2400 1)
  read -r fus _ < <(paced_display "$drv" pace 2)
  idle="$(idle_cpu "$drv" "$(awk -v u="$us" 'BEGIN { printf "%.2f", (u > 0 ? u / 1e6 : 4) }')")"
  awk -v n="$name" -v us="$us" -v b="$slow_bytes" -v fus="$fus" -v fb="$fast_bytes" -v cpu="$cpu" -v idle="$idle" 'BEGIN {
    want = b * 10 / 2400 * 1e6
    fwant = fb * 10 / 115200 * 1e6
    if (us > 0) printf "  %-6s pace=2400: %d bytes in %.3f s, expected %.3f s: ratio %.4f (target 0.95..1.05)\n", n, b, us / 1e6, want / 1e6, us / want
    else printf "  %-6s pace=2400: failed\n", n
    if (fus > 0) printf "  %-6s pace (divisor 1, 115200 bps): %d bytes in %.3f s, expected %.3f s: ratio %.4f\n", n, fb, fus / 1e6, fwant / 1e6, fus / fwant
    if (us > 0 && cpu != "" && idle != "") printf "  %-6s CPU while paced %.3f %% of one core, idle at the menu %.3f %%: ratio %.2f\n", n, cpu / us / 10, idle / us / 10, (idle > 0 ? cpu / idle : 0)
  }'
done
