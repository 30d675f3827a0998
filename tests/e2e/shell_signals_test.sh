#!/usr/bin/env bash
# A terminating signal while the sysop is in the Alt-J shell, with a child that never ends
# (a swap file, no EMS or XMS): SIGTERM and SIGHUP end the shell's processes, the door comes
# back, writes the door-info record and exits with the signal's code within about a second;
# SIGKILL of the door takes the shell and its child with it. No swap image is ever left in
# TMP: the door holds it open without a name.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux
e2e_require_drop

BBS="$WORK/bbs"
DOORDIR="$WORK/door"
SWAPDIR="$WORK/tmp"
mkdir -p "$DOORDIR" "$SWAPDIR"
printf 'unused\r\nunused\r\nONE\r\nShell for @USERNAME@\r\n' >"$DOORDIR/GLYPHBOX.CFG"
printf 'slot one art\r\n' >"$DOORDIR/ONE.ANS"

# gone PID SECONDS: true once the process has ended (a zombie counts as ended).
gone() {
  local pid=$1 until state
  until="$(deadline "$2")"
  while :; do
    state="$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)"
    [ -z "$state" ] || [ "$state" = Z ] && return 0
    expired "$until" && return 1
    sleep 0.02
  done
}

# shell_case NAME SIGNAL CODE: Alt-J, a child that sleeps, the signal to the door.
shell_case() {
  local s=$1 sig=$2 code=$3 pid shell child t0 t1
  rm -rf "$BBS"
  mkdir -p "$BBS"
  cp "$SAMPLE"/{HRBDOOR.DA1,HARBOR.CF1,CONFER.CFG,BBS.DAT} "$BBS/"
  door_start "$s" "$DOORDIR" HARBOR="$BBS" ZEPHYR_CLOCK=10:00:59x60 ZEPHYR_EMS=0 ZEPHYR_XMS=0 \
    "TMP=$SWAPDIR" -- -N1
  expect_screen "$s" "Shell for Jane Doe" 15
  pid="$(door_pid "$s")" || die "$s: no door process"
  send "$s" M-j
  expect_screen "$s" 'Type "EXIT" to return' 10
  send_text "$s" 'echo shell-$$; sh -c '\''echo child-$$; exec sleep 300'\'''
  send "$s" Enter
  expect_screen "$s" "child-" 10
  shell="$(screen "$s" | sed -n 's/^shell-\([0-9]*\)$/\1/p' | tail -1)"
  child="$(screen "$s" | sed -n 's/^child-\([0-9]*\)$/\1/p' | tail -1)"
  [ -n "$shell" ] && [ -n "$child" ] && [ -d "/proc/$child" ] || die "$s: no shell or child pid" "$s"
  [ -z "$(ls -A "$SWAPDIR")" ]
  check $? "$s: nothing in TMP by name while the shell runs"
  ls -l "/proc/$pid/fd" 2>/dev/null | grep -q "$SWAPDIR/.*(deleted)"
  check $? "$s: the door holds its swap image open without a name"
  t0="$(now_us)"
  kill -s "$sig" "$pid"
  if [ "$sig" = KILL ]; then
    gone "$pid" 5 || die "$s: the door did not die"
  else
    expect_exit "$s" "$code" 10
    t1="$(now_us)"
    [ $((t1 - t0)) -lt $((2000000 * E2E_TIME_SCALE)) ]
    check $? "$s: the door ended $(((t1 - t0) / 1000)) ms after SIG$sig (within about a second)"
    ! cmp -s "$SAMPLE/HRBDOOR.DA1" "$BBS/HRBDOOR.DA1"
    check $? "$s: the door-info record was written back"
  fi
  gone "$child" 3
  check $? "$s: the shell's child has ended"
  gone "$shell" 3
  check $? "$s: the shell has ended"
  [ -z "$(ls -A "$SWAPDIR")" ]
  check $? "$s: no swap file is left in TMP"
  tm kill-session -t "$s" 2>/dev/null
}

shell_case term TERM 1
shell_case hup HUP 99
shell_case kill KILL ""
e2e_finish
