#!/usr/bin/env bash
# A BBS that captures the door's standard error through a pipe and never reads it never
# holds the door. The door runs headless (its console's messages copied to standard error)
# with standard error on a FIFO that is already full, and a remote caller on a listening
# telnet line, both drivers: the caller gets the menu and a slot, its hang-up ends the
# door with exit 99 ("No carrier..." could not be written), and the log counts what
# standard error could not take. Then with the log on standard error (ZEPHYR_LOG=-) and a
# reader that starts late: the count of what was dropped arrives before the later lines.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
line_init

DOOR_BG=""
READER_PID=""
# Ends what the test started and is still running, by its id.
stall_cleanup() {
  [ -n "$DOOR_BG" ] && kill -KILL "$DOOR_BG" 2>/dev/null
  [ -n "$READER_PID" ] && kill -KILL "$READER_PID" 2>/dev/null
  exec 8<&- 2>/dev/null
  e2e_cleanup
}
trap stall_cleanup EXIT

# full_fifo PATH: a FIFO this shell holds open (read and write on fd 8, never read; run it
# in this shell, not in a subshell) and fills until it takes nothing more; the number of
# bytes it holds lands in $WORK/fill.count.
full_fifo() {
  rm -f "$1"
  mkfifo "$1" || die "mkfifo $1 failed"
  exec 8<>"$1"
  python3 - "$1" >"$WORK/fill.count" <<'PY'
import os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK)
n = 0
for size in (512, 1):
    try:
        while True:
            n += os.write(fd, b'f' * size)
    except BlockingIOError:
        pass
print(n)
PY
}

# wait_listen PORT SECONDS: until something listens on the loopback TCP port (the door's
# messages, which say so, go to the full pipe).
wait_listen() {
  python3 - "$1" "$2" <<'PY'
import sys, time
port, until = int(sys.argv[1]), time.time() + float(sys.argv[2])
while time.time() < until:
    with open('/proc/net/tcp') as f:
        for row in f.read().split('\n')[1:]:
            cols = row.split()
            if len(cols) > 3 and cols[3] == '0A' and int(cols[1].split(':')[1], 16) == port:
                sys.exit(0)
    time.sleep(0.05)
sys.exit(1)
PY
}

# stalled_door NAME DRIVER [VAR=VALUE...]: the headless door for node 1 on a listening line,
# standard error on $WORK/NAME.fifo; sets DOOR_BG and PORT, the exit code lands in
# $WORK/NAME.rc.
stalled_door() {
  local name=$1 drv=$2
  shift 2
  node_files "$drv" 60
  PORT="$(free_port)"
  rm -f "$WORK/$name.rc"
  (
    for v in $(compgen -e); do case "$v" in ZEPHYR_* | HARBOR) unset "$v" ;; esac; done
    cd -- "$DOORDIR" || exit 97
    env ZEPHYR_CONSOLE=none HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" "$@" \
      timeout -s KILL 60 "$DOOR" -N1 </dev/null >"$WORK/$name.out" 2>"$WORK/$name.fifo" 8<&-
    echo $? >"$WORK/$name.rc.tmp" && mv "$WORK/$name.rc.tmp" "$WORK/$name.rc"
  ) &
  DOOR_BG=$!
}

# The caller views slot 3, leaves at its prompt and hangs up.
caller_script() {
  cat <<EOF
timeout 15000
wait $BOTTOM
send 3
waitraw Third plain line
wait $PROMPT
mark shown
waitfile $WORK/$1.go
close
EOF
}

for drv in "${LINE_DRIVERS[@]}"; do
  name="$(driver_name "$drv")"

  # ---- a pipe nobody ever reads ----
  s="never$drv"
  full_fifo "$WORK/$s.fifo"
  held="$(cat "$WORK/fill.count")"
  [ "${held:-0}" -gt 0 ]
  check $? "$name: the FIFO is full before the door starts ($held bytes)"
  stalled_door "$s" "$drv" "ZEPHYR_LOG=$WORK/$s.log"
  wait_listen "$PORT" 15 || die "$name: the door never listened on $PORT"
  caller_start "$s" --connect "127.0.0.1:$PORT" --telnet < <(caller_script "$s")
  touch "$WORK/$s.go"
  expect_caller "$s" 30 "$name: the caller got the menu and the slot with standard error full"
  code="$(wait_exit "$s" 15)"
  [ "$code" = 99 ]
  check $? "$name: the hang-up ended the door with exit 99 (got $code)"
  grep -q "standard error: [0-9]* bytes could not be written" "$WORK/$s.log" 2>/dev/null
  check $? "$name: the log counts what standard error could not take"
  grep -q "end: exit code 99" "$WORK/$s.log" 2>/dev/null
  check $? "$name: the log has the end"
  DOOR_BG=""
  exec 8<&-

  # ---- the log on standard error, and a reader that starts once the caller is in ----
  s="late$drv"
  full_fifo "$WORK/$s.fifo"
  stalled_door "$s" "$drv" ZEPHYR_LOG=-
  wait_listen "$PORT" 15 || die "$name: the door never listened on $PORT"
  caller_start "$s" --connect "127.0.0.1:$PORT" --telnet < <(caller_script "$s")
  wait_mark "$s" shown 15
  cat "$WORK/$s.fifo" >"$WORK/$s.err.txt" 8<&- &
  READER_PID=$!
  sleep 0.3
  touch "$WORK/$s.go"
  expect_caller "$s" 30 "$name: the caller got the menu and the slot while the log had no room"
  code="$(wait_exit "$s" 15)"
  [ "$code" = 99 ]
  check $? "$name: exit 99 with a late reader (got $code)"
  DOOR_BG=""
  exec 8<&-  # the door has gone: the reader sees the end
  wait "$READER_PID" 2>/dev/null
  READER_PID=""
  python3 - "$WORK/$s.err.txt" <<'PY'
import re, sys
text = open(sys.argv[1], 'rb').read().lstrip(b'f').decode('utf-8', 'replace')
note = re.search(r'glyphbox: (\d+) bytes for standard error could not be written\n', text)
end = text.find('No carrier..., Exiting with error level 99.')
last = text.find('end: exit code 99')
ok = note is not None and int(note.group(1)) > 0 and 0 <= note.start() < end < last
if not ok:
    print('standard error after the fill: %r' % text[:600])
sys.exit(0 if ok else 1)
PY
  check $? "$name: the count of dropped bytes came first, then the hang-up and the log's end"
done

e2e_finish
