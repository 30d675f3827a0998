#!/usr/bin/env bash
# Remote calls over a loopback telnet line, for the UART driver and the FOSSIL driver alike:
# the caller hangs up in the middle of a 1 MB file (exit 99 within a second, records written
# back), the time limit runs out and inactivity ends the call (the caller gets every message
# and then the door closes the line, exit 0), -C with a line that has no caller, `none`
# (nothing at COM1) and ZEPHYR_FOSSIL=off with CommDriver 3.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
e2e_require_tmux
line_init

# start_listening SESSION DRIVER [VAR=VALUE...] [-- ARGS]: the door in tmux, listening on a
# fresh loopback port ($PORT) with telnet.
start_listening() {
  local s=$1
  shift
  PORT="$(free_port)"
  door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" "$@"
}

for drv in "${LINE_DRIVERS[@]}"; do
  name="$(driver_name "$drv")"
  note "---- $name (CommDriver $drv) ----"

  # ---- the caller hangs up during the 1 MB display ----
  # From 10:00:50 at sixty times normal speed the minute changes during the call however
  # short it is, so MinutesLeft comes back below 30 only if the exit path wrote the record
  # (26..29 for a call of up to about three seconds).
  node_files "$drv" 30
  s="drop$drv"
  start_listening "$s" ZEPHYR_CLOCK=10:00:50x60 -- -N1
  caller_start "$s" --connect "127.0.0.1:$PORT" --telnet <<EOF
wait $BOTTOM
send 2
waitraw 0000400
stopread 2000
close
EOF
  expect_caller "$s" 30 "$name: caller connected, saw the menu, hung up during the big file"
  code="$(wait_exit "$s" 10)"
  [ "$code" = 99 ]
  check $? "$name: hang-up during the display ends with exit 99 (got $code)"
  if [ -f "$WORK/$s.rc" ]; then
    elapsed=$(($(rc_time_us "$s") - $(caller_mark "$s" close)))
    [ "$elapsed" -lt "$(awk -v f="$E2E_TIME_SCALE" 'BEGIN { printf "%d", 1000000 * f }')" ]
    check $? "$name: the door ended $((elapsed / 1000)) ms after the caller hung up (limit 1 s)"
  fi
  wait_for "$s" "$NOCARRIER" 10  # tmux may still be drawing the display under load
  r=$?
  [ "$r" = 0 ] || show_screen "$s"
  check "$r" "$name: local screen shows \"$NOCARRIER\""
  grep -qF 'BIG-END-MARK' "$WORK/$s.raw"
  [ $? -ne 0 ]
  check $? "$name: the caller hung up before the end of the file (the test is meaningful)"
  left="$(record_field MinutesLeft)"
  [ "$left" -ge 26 ] && [ "$left" -le 29 ]
  check $? "$name: door-info record written back at the hang-up (MinutesLeft $left, expected 26..29)"
  tm kill-session -t "$s" 2>/dev/null

  # ---- time expiry: two minutes left at 10:00:30 on a clock 60 times fast ----
  # The limit runs out at 10:02 (1.5 s), before the inactivity warning (2 s).
  node_files "$drv" 2
  s="expiry$drv"
  start_listening "$s" ZEPHYR_CLOCK=10:00:30x60 -- -N1
  caller_start "$s" --connect "127.0.0.1:$PORT" --telnet <<EOF
timeout 15000
wait $BOTTOM
wait Your time limit has expired, please call back tomorrow.
eof
EOF
  expect_caller "$s" 30 "$name: the caller saw the expiry message and then the door closed the line"
  expect_exit "$s" 0 10
  grep -qF "Warning: Less then 2 minutes remaining for this call." "$WORK/$s.raw"
  check $? "$name: the caller got the two-minute warning"
  python3 - "$WORK/$s.raw" <<'PY'
import sys
raw = open(sys.argv[1], 'rb').read()
sys.exit(0 if raw.rstrip(b'\r\n').endswith(b'Your time limit has expired, please call back tomorrow.') else 1)
PY
  check $? "$name: the expiry message is the last thing sent, complete (tail: $(tail -c 60 "$WORK/$s.raw" | cat -v))"
  tm kill-session -t "$s" 2>/dev/null

  # ---- inactivity: warning at 120 s, end at 180 s (2 s and 3 s at x60) ----
  node_files "$drv" 600
  s="idle$drv"
  start_listening "$s" ZEPHYR_CLOCK=10:00x60 -- -N1
  caller_start "$s" --connect "127.0.0.1:$PORT" --telnet <<EOF
timeout 15000
wait $BOTTOM
wait Warning: Inactivity timeout in 60 sec.
wait ZEPHYR: Inactivity occured at
eof
EOF
  expect_caller "$s" 30 "$name: the caller saw the inactivity warning and end, then EOF"
  expect_exit "$s" 0 10
  python3 - "$WORK/$s.raw" <<'PY'
import re, sys
raw = open(sys.argv[1], 'rb').read()
sys.exit(0 if re.search(rb'ZEPHYR: Inactivity occured at [0-9:]+ on [^\r\n]+\.$', raw) else 1)
PY
  check $? "$name: the inactivity line arrived whole as the last bytes (tail: $(tail -c 60 "$WORK/$s.raw" | cat -v))"
  tm kill-session -t "$s" 2>/dev/null

  # ---- -C: a connect line whose far end refuses; the call runs without a caller ----
  node_files "$drv" 60
  s="nocheck$drv"
  closed="$(free_port)"
  door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=connect:127.0.0.1:$closed" \
    ZEPHYR_CLOCK=x1 -- -N1 -C
  if wait_for "$s" "$BOTTOM" 15; then
    pass "$name: -C with no caller on the line: the menu shows"
    send "$s" 3
    expect_screen "$s" "$PROMPT" 10
    sleep 0.5
    send "$s" x
    expect_screen "$s" "$BOTTOM" 10
    send "$s" Escape
    expect_exit "$s" 0 10
    screen "$s" | grep -qF "No carrier"
    [ $? -ne 0 ]
    check $? "$name: -C: nothing ended the call for carrier"
  else
    fail "$name: -C with a refused connect line: the menu never showed (exit $(wait_exit "$s" 1))"
    show_screen "$s" >&2
  fi
  tm kill-session -t "$s" 2>/dev/null

  # ---- `none`: no line at COM1, so nothing answers the port: the open fails ----
  # UART: no chip at the address (8906, exit 202); FOSSIL: the driver does not answer for
  # a port without a line (2950, exit 134).
  want=202
  [ "$drv" = 3 ] && want=134
  HEADLESS_LIMIT=15 headless "none$drv" "$DOORDIR" HARBOR="$BBS" ZEPHYR_COM1=none -- -N1 -C
  [ "$HEADLESS_RC" = "$want" ] && grep -qF "Failed to open port..." "$WORK/none$drv.err" &&
    grep -qxF "Error code: $want" <(tr -d '\r\a' <"$WORK/none$drv.err")
  check $? "$name: ZEPHYR_COM1=none: \"Failed to open port...\", \"Error code: $want\", exit $want (got $HEADLESS_RC)"
done

# ---- no FOSSIL driver resident, CommDriver 3 ----
node_files 3 60
s=nofossil
PORT="$(free_port)"
door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=connect:127.0.0.1:$PORT" \
  ZEPHYR_FOSSIL=off -- -N1
expect_exit "$s" 134 15
wait_for "$s" "Failed to open port..." 10
check $? "ZEPHYR_FOSSIL=off: local screen shows \"Failed to open port...\""
wait_for "$s" "Error code: 134" 10
check $? "ZEPHYR_FOSSIL=off: local screen shows \"Error code: 134\""

e2e_finish
