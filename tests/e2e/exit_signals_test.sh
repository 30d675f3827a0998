#!/usr/bin/env bash
# Signals from the BBS at the menu, on a node made with zephyr-drop: SIGTERM and SIGINT end
# the door with 1, SIGHUP as a lost carrier with 99 ("No carrier..."), a SIGHUP followed at
# once by SIGTERM still ends as the hang-up; each writes the door-info record back with the
# minutes left and every other byte as it was, and -T leaves it as it was. SIGPIPE does
# not end the door.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux

e2e_require_drop
BBS="$WORK/bbs"
DOORDIR="$WORK/door"
mkdir -p "$DOORDIR"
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

# at SESSION SECONDS: sleeps until SECONDS after the session's program started.
at() {
  local start_ns
  start_ns="$(cat "$WORK/$1.rc.start")"
  while [ $(($(date +%s%N) - start_ns)) -lt $(($2 * 1000000000)) ]; do sleep 0.02; done
}

# signal_case NAME "SIGNALS" CODE MINUTES [SWITCHES]: the door from 10:00:30 at x60 gets the
# signals two seconds (two emulated minutes) in, at the menu.
signal_case() {
  local s=$1 sigs=$2 code=$3 minutes=$4 pid
  shift 4
  rm -rf "$BBS"
  mkdir -p "$BBS"
  cp "$SAMPLE"/{HRBDOOR.DA1,HARBOR.CF1,CONFER.CFG,BBS.DAT} "$BBS/"
  door_start "$s" "$DOORDIR" HARBOR="$BBS" ZEPHYR_CLOCK=10:00:30x60 -- -N1 "$@"
  expect_screen "$s" "Signals for Jane Doe" 15
  pid="$(door_pid "$s")" || die "$s: no door process"
  at "$s" 2
  for sig in $sigs; do kill -s "$sig" "$pid"; done
  expect_exit "$s" "$code" 10
  minutes_differ_only "$minutes"
  check $? "$s: MinutesLeft $minutes written back, every other byte as it was"
}

signal_case term TERM 1 58
signal_case int INT 1 58
signal_case hup HUP 99 58
screen hup | grep -qF "No carrier..., Exiting with error level 99."
check $? "SIGHUP: \"No carrier..., Exiting with error level 99.\" on the local screen"
signal_case hupterm "HUP TERM" 99 58
signal_case termnolimit TERM 1 60 -T

# SIGPIPE (a caller's socket gone while the door writes) is ignored.
rm -rf "$BBS"
mkdir -p "$BBS"
cp "$SAMPLE"/{HRBDOOR.DA1,HARBOR.CF1,CONFER.CFG,BBS.DAT} "$BBS/"
pipe_start_us="$(now_us)"
door_start pipe "$DOORDIR" HARBOR="$BBS" ZEPHYR_CLOCK=10:00:30x60 -- -N1
expect_screen pipe "Signals for Jane Doe" 15
pid="$(door_pid pipe)" || die "pipe: no door process"
kill -s PIPE "$pid"
sleep 0.5
still_running pipe
check $? "SIGPIPE: the door goes on"
send pipe Escape
expect_exit pipe 0 10
# At x60 every wall second is an emulated minute: the minutes left are bounded by the wall
# time the call took, so a loaded machine cannot make the check miss.
spent=$((($(now_us) - pipe_start_us) / 1000000 + 1))
ok=1
for ((m = 60; m >= 60 - spent; m--)); do minutes_differ_only "$m" 2>/dev/null && { ok=0; break; }; done
check $ok "SIGPIPE: the door still writes the record back at its normal end (60 minutes less at most $spent)"

e2e_finish
