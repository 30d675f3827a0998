#!/usr/bin/env bash
# Signals from the BBS at the menu, on the sample node: SIGTERM, SIGINT, SIGQUIT, SIGUSR1
# and SIGUSR2 end the door with 1, SIGHUP as a lost carrier with 99 ("No carrier..."), a
# SIGHUP followed at once by SIGTERM still ends as the hang-up; each writes the door-info
# record back with the minutes left and every other byte as it was (-T leaves it as it
# was), and logs the signal and the end. The same signals sent to `zephyr-drop run` end
# the door it started the same way. SIGPIPE ends neither: a call with a caller on the
# line goes on, and so does a door under `zephyr-drop run`.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
e2e_require_tmux
line_init

DOORDIR="$WORK/sigdoor"
mkdir -p "$DOORDIR" "$WORK/tmp"
printf 'unused\r\nunused\r\nONE\r\nSignals for @USERNAME@\r\n' >"$DOORDIR/GLYPHBOX.CFG"
printf 'slot one art\r\n' >"$DOORDIR/ONE.ANS"

# minutes_differ_only EXPECTED: HRBDOOR.DA1 holds MinutesLeft EXPECTED and otherwise the
# sample's bytes; the other files are the sample's.
minutes_differ_only() {
  python3 - "$SAMPLE/HRBDOOR.DA1" "$BBS/HRBDOOR.DA1" "$1" <<'PY' || return 1
import sys
a, b, want = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read(), int(sys.argv[3])
expected = bytearray(a)
expected[1317:1319] = want.to_bytes(2, 'little', signed=True)
if b != bytes(expected):
    got = int.from_bytes(b[1317:1319], 'little', signed=True) if len(b) > 1318 else None
    print(f"    MinutesLeft {got}, {sum(x != y for x, y in zip(b, expected))} bytes differ, length {len(b)}", file=sys.stderr)
    sys.exit(1)
PY
  for f in HARBOR.CF1 CONFER.CFG BBS.DAT; do cmp -s "$SAMPLE/$f" "$BBS/$f" || return 1; done
}

# logged SESSION CODE SIGNAL RECORD: the session's log names SIGNAL, the record RECORD
# written back and the end with CODE, in that order.
logged() {
  local s=$1 code=$2 sig=$3 record=$4
  awk -v sig="signal: SIG$sig," -v rec="record $record (" -v end="end: exit code $code" '
    index($0, sig) && !n { n = 1 }
    index($0, rec) && index($0, "written back") && n == 1 { n = 2 }
    index($0, end) && n == 2 { n = 3 }
    END { exit n == 3 ? 0 : 1 }' "$WORK/$s.log"
  check $? "$s: the log names SIG$sig, $record written back, then \"end: exit code $code\""
}

# signal_case NAME "SIGNALS" CODE MINUTES [SWITCHES]: the door from 10:00:30 at x60 gets the
# signals two seconds (two emulated minutes) in, at the menu.
signal_case() {
  local s=$1 sigs=$2 code=$3 minutes=$4 pid
  shift 4
  rm -rf "$BBS"
  mkdir -p "$BBS"
  cp "$SAMPLE"/{HRBDOOR.DA1,HARBOR.CF1,CONFER.CFG,BBS.DAT} "$BBS/"
  door_start "$s" "$DOORDIR" HARBOR="$BBS" ZEPHYR_CLOCK=10:00:30x60 ZEPHYR_LOG="$WORK/$s.log" \
    -- -N1 "$@"
  expect_screen "$s" "Signals for Jane Doe" 15
  pid="$(door_pid "$s")" || die "$s: no door process"
  at "$s" 2
  for sig in $sigs; do kill -s "$sig" "$pid"; done
  expect_exit "$s" "$code" 10
  minutes_differ_only "$minutes"
  check $? "$s: MinutesLeft $minutes written back, every other byte as it was"
  logged "$s" "$code" "${sigs%% *}" HRBDOOR.DA1
}

for row in "term TERM 1" "int INT 1" "quit QUIT 1" "usr1 USR1 1" "usr2 USR2 1" "hup HUP 99"; do
  read -r s sig code <<<"$row"
  signal_case "$s" "$sig" "$code" 58
done
screen hup | grep -qF "No carrier..., Exiting with error level 99."
check $? "SIGHUP: \"No carrier..., Exiting with error level 99.\" on the local screen"
signal_case hupterm "HUP TERM" 99 58
signal_case termnolimit TERM 1 60 -T

# ---- the same signals sent to `zephyr-drop run` (a local logon on BBS node 3) ----
printf '0\r\n0\r\n0\r\nBBS\r\n1\r\nLocal Sysop\r\nSysop\r\n255\r\n60\r\n1\r\n3\r\n' >"$WORK/LOCAL32.SYS"
# drop_start NAME: the door under zephyr-drop at its menu; DROP_PID is zephyr-drop's.
drop_start() {
  program_start "$1" "$DOORDIR" TMPDIR="$WORK/tmp" ZEPHYR_LOG="$WORK/$1.log" -- \
    "$DROP" run door32 "$WORK/LOCAL32.SYS" -- "$DOOR"
  expect_screen "$1" "Signals for Local Sysop" 15
  DROP_PID="$(door_pid "$1" zephyr-drop)" || die "$1: no zephyr-drop process"
}
for row in "dterm TERM 1" "dint INT 1" "dquit QUIT 1" "dusr1 USR1 1" "dusr2 USR2 1" "dhup HUP 99"; do
  read -r s sig code <<<"$row"
  drop_start "$s"
  kill -s "$sig" "$DROP_PID"
  expect_exit "$s" "$code" 10
  logged "$s" "$code" "$sig" HRBDOOR.DA3
  [ -z "$(ls -A "$WORK/tmp")" ]
  check $? "$s: zephyr-drop removed its private folder"
done

drop_start dpipe
door="$(pgrep -P "$DROP_PID" glyphbox)"
kill -s PIPE "$DROP_PID"
send dpipe 1
expect_screen dpipe "slot one art" 10
kill -0 "$DROP_PID" 2>/dev/null && [ -n "$door" ] && kill -0 "$door" 2>/dev/null
check $? "SIGPIPE to zephyr-drop: it and its door go on"
send dpipe x
expect_screen dpipe "Signals for Local Sysop" 10
send dpipe Escape
expect_exit dpipe 0 10

# ---- SIGPIPE while a caller is on the line: the call goes on ----
rm -rf "$BBS"
mkdir -p "$BBS"
node_files 0 30
PORT="$(free_port)"
pipe_start_us="$(now_us)"
door_start pipe "$WORK/door" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" \
  ZEPHYR_CLOCK=10:00:30x60 -- -N1
caller_start pipe --connect "127.0.0.1:$PORT" --telnet <<EOF
wait $BOTTOM
mark menu
waitfile $WORK/piped
send 3
wait Third plain line
wait $PROMPT
send x
wait $BOTTOM
send \e
eof
EOF
wait_mark pipe menu 15
check $? "SIGPIPE: the caller is at the menu"
pid="$(door_pid pipe)" || die "pipe: no door process"
kill -s PIPE "$pid"
touch "$WORK/piped"
expect_caller pipe 20 "SIGPIPE: the caller goes on with the call to its end"
expect_exit pipe 0 10
# At x60 every wall second is an emulated minute: the minutes left are bounded by the wall
# time the call took, so a loaded machine cannot make the check miss.
spent=$((($(now_us) - pipe_start_us) / 1000000 + 1))
left="$(record_field MinutesLeft)"
[ "${left:-0}" -ge $((30 - spent)) ] && [ "${left:-0}" -le 30 ]
check $? "SIGPIPE: the door still writes the record back at its normal end (MinutesLeft ${left:-?}, 30 less at most $spent)"

e2e_finish
