#!/usr/bin/env bash
# Signals end the door through its exit path: the exit code, the terminal given back in
# normal mode (main screen, cursor shown, line editing and echo on) and the last screen
# left readable on it. SIGSEGV stands for a crash: it is reported as a run-time error.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux

DOORDIR="$WORK/door"
mkdir -p "$DOORDIR"
printf 'unused\r\nunused\r\nONE\r\nSignal caption\r\n' >"$DOORDIR/GLYPHBOX.CFG"
printf 'slot one art\r\n' >"$DOORDIR/ONE.ANS"
before="$(tree_digest "$DOORDIR")"

# restored SESSION LABEL: the pane's terminal is back in normal mode.
restored() {
  local s=$1 label=$2 tty modes
  [ "$(tm display-message -p -t "$s:0" '#{alternate_on}')" = 0 ]
  check $? "$label: the terminal left the alternate screen"
  [ "$(tm display-message -p -t "$s:0" '#{cursor_flag}')" = 1 ]
  check $? "$label: the cursor is visible again"
  tty="$(tm display-message -p -t "$s:0" '#{pane_tty}')"
  modes="$(stty -F "$tty" -a 2>/dev/null)"
  [[ " $modes " == *" icanon "* && " $modes " == *" echo "* ]]
  check $? "$label: line editing and echo are on again ($tty)"
}

# case NAME SIGNAL CODE TEXT: signal at the menu, then exit code, restore and TEXT shown.
signal_case() {
  local s=$1 sig=$2 code=$3 text=$4 pid
  door_start "$s" "$DOORDIR" ZEPHYR_CLOCK=x1 --
  expect_screen "$s" "$BOTTOM" 15
  pid="$(door_pid "$s")" || die "$s: no door process"
  kill -s "$sig" "$pid"
  expect_exit "$s" "$code" 10
  sleep 0.2
  restored "$s" "SIG$sig"
  if [ -n "$text" ]; then
    screen "$s" | grep -qF -- "$text"
    check $? "SIG$sig: \"$text\" is readable on the terminal after exit"
  fi
  tm kill-session -t "$s" 2>/dev/null
}

signal_case term TERM 1 "Signal caption"
signal_case int INT 1 "Signal caption"
signal_case hup HUP 99 ""
signal_case segv SEGV 0 "ZEPHYR has trapped a runtime error."

# A normal end restores the terminal as well.
door_start esc "$DOORDIR" ZEPHYR_CLOCK=x1 --
expect_screen esc "$BOTTOM" 15
send esc Escape
expect_exit esc 0 10
sleep 0.2
restored esc "Esc"

[ "$(tree_digest "$DOORDIR")" = "$before" ]
check $? "the door folder is unchanged"

e2e_finish
