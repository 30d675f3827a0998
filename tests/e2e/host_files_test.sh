#!/usr/bin/env bash
# The door with a node's host BBS files (made with zephyr-drop) in the HARBOR folder: a
# remote start that cannot open its port ends with "Failed to open port..." and its code;
# with -L the call runs locally under the record's time limit (two-minute warning, expiry,
# exit 0, minutes written back); with -T the limit is off and the record keeps its value.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux

e2e_require_drop

BBS="$WORK/bbs"
DOORDIR="$WORK/door"
mkdir -p "$BBS" "$DOORDIR"
printf 'unused\r\nunused\r\nONE\r\nHost files caption\r\n' >"$DOORDIR/GLYPHBOX.CFG"
printf 'slot one art\r\n' >"$DOORDIR/ONE.ANS"

# node_files MINUTES DRIVER: door-info and configuration records for node 1.
node_files() {
  "$DROP" make doorinfo "$BBS/HRBDOOR.DA1" "UserName=Test Caller" UserLocation=Harbourside \
    ComPortNumber=1 AnsiGraphics=1 LocalLogon=0 "MinutesLeft=$1" "CommDriver=$2" \
    SecurityLevel=20 ScreenLength=24 BaudRate=38400 || die "zephyr-drop could not make HRBDOOR.DA1"
  "$DROP" make bbsconfig "$BBS/HARBOR.CF1" || die "zephyr-drop could not make HARBOR.CF1"
}
# keys_until SESSION TEXT SECONDS: presses an ignored key every half second (each key
# starts a new key wait, so inactivity never ends the call) until TEXT shows.
keys_until() {
  local s=$1 text=$2 until
  until="$(deadline "$3")"
  while ! screen "$s" | grep -qF -- "$text"; do
    if expired "$until" || ! still_running "$s"; then
      screen "$s" | grep -qF -- "$text" && break
      fail "$s: \"$text\" never showed"
      show_screen "$s" >&2
      return 1
    fi
    send "$s" x
    sleep 0.5
  done
  pass "$s: screen shows \"$text\""
}
# minutes_left: the door-info record's MinutesLeft.
minutes_left() { "$DROP" show "$BBS/HRBDOOR.DA1" doorinfo | sed -n 's/^MinutesLeft=//p'; }

# ---- remote start-up without a usable port ----
# No host line is configured for COM1, so the open fails; the code is PortResult mod 256
# (201 while no driver answers the table's slots, 202 without a UART, 134 without FOSSIL),
# or, should the port open without a caller on it, 99 for no carrier.
for drv in 0 3; do
  node_files 30 "$drv"
  headless "remote$drv" "$DOORDIR" HARBOR="$BBS" ZEPHYR_FOSSIL=off -- -N1
  rc="$HEADLESS_RC"
  case "$rc" in
    201 | 202 | 134)
      grep -qF "Failed to open port..." "$WORK/remote$drv.err" &&
        grep -qxF "Error code: $rc" <(tr -d '\r' <"$WORK/remote$drv.err")
      check $? "driver $drv: remote start ends with \"Failed to open port...\" and \"Error code: $rc\""
      ;;
    99)
      grep -qF "No carrier..." "$WORK/remote$drv.err"
      check $? "driver $drv: remote start without a caller ends with \"No carrier...\" (99)"
      ;;
    *)
      fail "driver $drv: remote start ended with exit code $rc"
      sed 's/^/    | /' "$WORK/remote$drv.err" >&2
      ;;
  esac
done

# The same in a terminal: the message stays readable after the door has ended.
node_files 30 0
door_start remote "$DOORDIR" HARBOR="$BBS" ZEPHYR_FOSSIL=off -- -N1
code="$(wait_exit remote 15)"
[[ "$code" =~ ^(201|202|134|99)$ ]]
check $? "remote start in a terminal ends with a port failure code (got $code)"
screen remote | grep -qE "Failed to open port\.\.\.|No carrier\.\.\."
check $? "the port failure stays readable on the terminal"
tm kill-session -t remote 2>/dev/null

# ---- -L: a local call under the record's time limit, on a fast clock ----
# Three minutes left at 10:00: two left at 10:01 (one second at x60), none at 10:03.
node_files 3 0
door_start limit "$DOORDIR" HARBOR="$BBS" ZEPHYR_CLOCK=10:00x60 -- -N1 -L
expect_screen limit "$BOTTOM" 15
keys_until limit "Warning: Less then 2 minutes remaining for this call." 10
keys_until limit "Your time limit has expired, please call back tomorrow." 10
expect_exit limit 0 10
[ "$(minutes_left)" = 0 ]
check $? "the expired call wrote MinutesLeft 0 back (got $(minutes_left))"
tm kill-session -t limit 2>/dev/null

# ---- -T: no time limit; the record keeps the minutes it had ----
node_files 3 0
door_start nolimit "$DOORDIR" HARBOR="$BBS" ZEPHYR_CLOCK=10:00x60 -- -N1 -L -T
expect_screen nolimit "$BOTTOM" 15
# 4.5 s at x60: past the record's three minutes, with keys so inactivity does not end it.
for _ in 1 2 3 4 5 6 7 8 9; do
  send nolimit x
  sleep 0.5
done
still_running nolimit
check $? "-T: the call goes on past the record's three minutes"
screen nolimit | grep -qF "time limit has expired"
[ $? -ne 0 ]
check $? "-T: no expiry message"
send nolimit Escape
expect_exit nolimit 0 10
[ "$(minutes_left)" = 3 ]
check $? "-T: MinutesLeft stays 3 (got $(minutes_left))"

e2e_finish
