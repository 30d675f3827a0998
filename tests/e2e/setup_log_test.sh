#!/usr/bin/env bash
# ZEPHYR_LOG: one time-stamped line per decision, appended, for a node whose records are
# missing, locked or short, and for remote calls whose port cannot be opened (with the hint
# also on standard error); two nodes writing one file keep every line whole.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux
e2e_require_drop
HOLD="$BIN_DIR/hold_file"
[ -x "$HOLD" ] || die "$HOLD is missing (build the hold_file target)"

BBS="$WORK/bbs"
DOORDIR="$WORK/door"
LOG="$WORK/door.log"
mkdir -p "$BBS" "$DOORDIR"
printf 'unused\r\nunused\r\nONE\r\nSlot one\r\n' >"$DOORDIR/GLYPHBOX.CFG"
printf 'SLOT-ONE-ART\r\n' >"$DOORDIR/ONE.ANS"
STAMP='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} glyphbox\[[0-9]+\]'

# has TEXT: the log holds a line ending in TEXT (after its time stamp, process and node).
has() { grep -qF -- ": $1" "$LOG"; }
expect_line() {
  if has "$1"; then pass "log: $1"; else fail "log has no line \"$1\""; sed 's/^/    log| /' "$LOG" >&2; fi
}
# local_call SESSION NODE: the door on a node, local (menu, Esc), logging to $LOG.
local_call() {
  door_start "$1" "$DOORDIR" HARBOR="$BBS" ZEPHYR_LOG="$LOG" -- "-N$2"
  expect_screen "$1" "$BOTTOM" 10
  send "$1" Escape
  expect_exit "$1" 0 5
  tm kill-session -t "$1" 2>/dev/null
}
remote_records() {
  "$DROP" make doorinfo "$BBS/HRBDOOR.DA$1" LocalLogon=0 ComPortNumber=1 "CommDriver=$2" MinutesLeft=60 \
    AnsiGraphics=1 || die "zephyr-drop could not make HRBDOOR.DA$1"
  "$DROP" make bbsconfig "$BBS/HARBOR.CF$1" || die "zephyr-drop could not make HARBOR.CF$1"
}

# ---- missing records ----
echo "a line of another program" >"$LOG"
local_call missing 1
head -1 "$LOG" | grep -qxF "a line of another program"
check $? "the log is appended to, never truncated"
bad="$(tail -n +2 "$LOG" | grep -cvE "$STAMP")"
[ "$bad" = 0 ]
check $? "every line of the door starts with its time stamp and process ($bad do not)"
expect_line "start: glyphbox -N1"
expect_line "switches: -N1; node 1"
expect_line "HARBOR=\"$BBS\" is BbsDir $BBS\\, folder $BBS"
expect_line "door-info record HRBDOOR.DA1 ($BBS/HRBDOOR.DA1): not found"
expect_line "configuration record HARBOR.CF1 ($BBS/HARBOR.CF1): not found"
expect_line "call: local: neither host record was read"
grep -q "node 1: screen file \"DEMO\": not found (tried $DOORDIR/DEMO, .*DEMO.ASC)" "$LOG"
check $? "log: the start screen's names tried"
expect_line "end: exit code 0"

# ---- locked and short records ----
remote_records 2 0
"$HOLD" "$BBS/HRBDOOR.DA2" 0x10 >"$WORK/hold.out" 2>&1 &
hold_pid=$!
until="$(deadline 5)"
until grep -q held "$WORK/hold.out" || expired "$until"; do sleep 0.02; done
: >"$LOG"
local_call locked 2
kill "$hold_pid" 2>/dev/null
wait "$hold_pid" 2>/dev/null
expect_line "door-info record HRBDOOR.DA2 ($BBS/HRBDOOR.DA2): locked by another program through all 21 attempts"
expect_line "configuration record HARBOR.CF2 ($BBS/HARBOR.CF2): loaded"
expect_line "call: local: the door-info record was not read"
expect_line "configuration record HARBOR.CF2 ($BBS/HARBOR.CF2): written back"

remote_records 3 0
head -c 1000 "$BBS/HRBDOOR.DA3" >"$BBS/short" && mv "$BBS/short" "$BBS/HRBDOOR.DA3"
: >"$LOG"
local_call short 3
expect_line "door-info record HRBDOOR.DA3 ($BBS/HRBDOOR.DA3): too short: 1000 bytes, the record is 1704"

# ---- remote calls whose port cannot be opened: the hint in the log and on stderr ----
remote_records 4 0
: >"$LOG"
HEADLESS_LIMIT=10 headless noline "$DOORDIR" HARBOR="$BBS" ZEPHYR_LOG="$LOG" -- -N4
hint="glyphbox: COM1 has no host line: set ZEPHYR_COM1 (for example ZEPHYR_COM1=listen:2323,telnet)"
[ "$HEADLESS_RC" = 202 ] && grep -qF "Failed to open port..." "$WORK/noline.err" &&
  [ "$(grep -cxF "$hint" "$WORK/noline.err")" = 1 ]
check $? "no host line: exit 202 (got $HEADLESS_RC), \"Failed to open port...\" and the hint once on stderr"
expect_line "call: remote on COM1"
expect_line "port: COM1 through the UART driver at 0x3F8 IRQ 4, host line none"
expect_line "port: COM1 could not be opened: PortResult 8906 (no UART at the port's address); ${hint#glyphbox: }"
expect_line "end: exit code 202"

remote_records 5 3
: >"$LOG"
HEADLESS_LIMIT=10 headless nofossil "$DOORDIR" HARBOR="$BBS" ZEPHYR_LOG="$LOG" ZEPHYR_FOSSIL=off \
  ZEPHYR_COM1=pty -- -N5
[ "$HEADLESS_RC" = 134 ] && grep -qF "glyphbox: the door-info record asks for the FOSSIL driver (CommDriver 3) and ZEPHYR_FOSSIL is off" "$WORK/nofossil.err"
check $? "FOSSIL asked for while ZEPHYR_FOSSIL=off: exit 134 (got $HEADLESS_RC) and the hint on stderr"
grep -q "\]: COM1: pty is pseudo-terminal /dev/pts/[0-9]*$" "$LOG"
check $? "log: the pty's slave name"

# In a terminal the hint comes after the door has given the terminal back.
door_start shown "$DOORDIR" HARBOR="$BBS" -- -N4
expect_exit shown 202 5
tm capture-pane -p -J -t shown:0 | grep -qxF "$hint"
check $? "with a terminal, the hint is on the screen after the door"
tm kill-session -t shown 2>/dev/null

# ---- refusals before anything starts: the log opens first and gets each, and the end ----
while IFS='|' read -r var value; do
  : >"$LOG"
  headless refused "$DOORDIR" ZEPHYR_LOG="$LOG" "$var=$value" -- -N1
  err="$(sed -n 's/^glyphbox: //p' "$WORK/refused.err" | head -1)"
  [ "$HEADLESS_RC" = 255 ] && [ -n "$err" ] && has "$err" && has "end: exit code 255" &&
    [ "$(grep -c ': start: glyphbox -N1$' "$LOG")" = 1 ]
  check $? "$var=$value: exit 255, and the log has the start, \"$err\" and the end"
done <<EOF
ZEPHYR_COM1|telnte
ZEPHYR_COM1|lisen:2323
ZEPHYR_COM1|listen:2323,pace=2400bps
ZEPHYR_COM1|tty:$WORK/no-such-tty
ZEPHYR_EMS|lots
ZEPHYR_CONSOLE|socket:$DOORDIR
EOF

# ---- two nodes, one log ----
: >"$LOG"
door_start n6 "$DOORDIR" HARBOR="$BBS" ZEPHYR_LOG="$LOG" -- -N6
door_start n7 "$DOORDIR" HARBOR="$BBS" ZEPHYR_LOG="$LOG" -- -N7
expect_screen n6 "$BOTTOM" 10
expect_screen n7 "$BOTTOM" 10
for k in 1 2 3; do
  for s in n6 n7; do send "$s" 1; done
  for s in n6 n7; do wait_for "$s" "SLOT-ONE-ART" 5; send "$s" x; done
  for s in n6 n7; do wait_for "$s" "$BOTTOM" 5; done
done
for s in n6 n7; do send "$s" Escape; done
expect_exit n6 0 5
expect_exit n7 0 5
bad="$(grep -cvE "$STAMP" "$LOG")"
[ "$bad" = 0 ] && [ "$(grep -c 'node 6: end: exit code 0' "$LOG")" = 1 ] && [ "$(grep -c 'node 7: end: exit code 0' "$LOG")" = 1 ] &&
  [ "$(grep -c 'node 6: screen file "ONE"' "$LOG")" = 3 ] && [ "$(grep -c 'node 7: screen file "ONE"' "$LOG")" = 3 ]
check $? "two nodes in one log: every line whole ($bad are not), each node's lines all there"

e2e_finish
