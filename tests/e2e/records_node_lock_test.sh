#!/usr/bin/env bash
# One door per node. A second door on a node whose door runs is refused before it reads or
# writes a record: exit 252, "node 1 is in use by another door, pid N" on standard error,
# on the local screen and in the log; the first door's records are intact and its own end
# writes them. A first door killed with SIGKILL frees the node at once. A second door on
# the same node and the same (busy) listen port writes nothing. A node without records
# takes no lock, and a lock file that cannot be made does not stop the door.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
e2e_require_tmux
line_init
HEADLESS_LIMIT=10

SIGDIR="$WORK/sigdoor"
mkdir -p "$SIGDIR"
printf 'unused\r\nunused\r\nONE\r\nNode lock for @USERNAME@\r\n' >"$SIGDIR/GLYPHBOX.CFG"
printf 'slot one art\r\n' >"$SIGDIR/ONE.ANS"

# sample_node: the sample node's records, as they come.
sample_node() {
  rm -rf "$BBS"
  mkdir -p "$BBS"
  cp "$SAMPLE"/{HRBDOOR.DA1,HARBOR.CF1,CONFER.CFG,BBS.DAT} "$BBS/"
}
# records_digest: the node's record files (the lock file aside).
records_digest() { tree_digest "$BBS" | grep -v ' \.$' | grep -v 'HRBDOOR\.LK'; }

# in_use PID: the refusal's text.
in_use() { echo "node 1 is in use by another door, pid $1"; }
# refused_in_log NAME PID: the log of door NAME gives the refusal and no record read or written.
refused_in_log() {
  grep -qF "$(in_use "$2")" "$WORK/$1.log"
  check $? "$1: the log says \"$(in_use "$2")\""
  ! grep -qE 'record .*(loaded|written back)' "$WORK/$1.log"
  check $? "$1: no record was read or written"
}

# ---- two doors on one node ----
sample_node
door_start first "$SIGDIR" HARBOR="$BBS" ZEPHYR_CLOCK=10:00:30x60 -- -N1
expect_screen first "Node lock for Jane Doe" 15
at first 2  # two emulated minutes of the first caller's call
first="$(door_pid first)" || die "first: no door process"
before="$(records_digest)"
headless second "$SIGDIR" HARBOR="$BBS" ZEPHYR_LOG="$WORK/second.log" -- -N1
[ "$HEADLESS_RC" = 252 ]
check $? "second: the second door on node 1 exits with 252 (got $HEADLESS_RC)"
# Headless, the local screen's copy goes to standard error before the note for the BBS.
[ "$(cat "$WORK/second.err")" = "$(in_use "$first")"$'\n'"glyphbox: $(in_use "$first")" ]
check $? "second: the local screen and standard error say \"$(in_use "$first")\""
refused_in_log second "$first"
[ "$(records_digest)" = "$before" ]
check $? "the second door left every record as it was"
still_running first
check $? "the first door goes on"
send first Escape
expect_exit first 0 10
left="$("$DROP" show "$BBS/HRBDOOR.DA1" doorinfo | sed -n 's/^MinutesLeft=//p')"
[ "${left:-99}" -lt 59 ]
check $? "the first door wrote its caller's minutes back at its end (MinutesLeft ${left:-?})"

# ---- a killed door frees the node at once ----
sample_node
door_start killed "$SIGDIR" HARBOR="$BBS" -- -N1
expect_screen killed "Node lock for Jane Doe" 15
pid="$(door_pid killed)" || die "killed: no door process"
kill -KILL "$pid"
expect_exit killed 137 10
door_start after "$SIGDIR" HARBOR="$BBS" ZEPHYR_LOG="$WORK/after.log" -- -N1
expect_screen after "Node lock for Jane Doe" 15
grep -qF "node 1: held" "$WORK/after.log"
check $? "the next door on the node holds it"
send after Escape
expect_exit after 0 10

# ---- a second door on the same node and the same busy listen port ----
rm -rf "$BBS"
mkdir -p "$BBS"
node_files 0 30
PORT="$(free_port)"
door_start listening "$WORK/door" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" -- -N1
expect_screen listening "Waiting for a caller on 127.0.0.1:$PORT" 15
first="$(door_pid listening)" || die "listening: no door process"
before="$(records_digest)"
door_start busyport "$WORK/door" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" \
  ZEPHYR_LOG="$WORK/busyport.log" -- -N1
expect_exit busyport 252 10
expect_screen busyport "$(in_use "$first")" 5
refused_in_log busyport "$first"
[ "$(records_digest)" = "$before" ]
check $? "busyport: every record as it was"
kill -TERM "$first"
expect_exit listening 1 10

# ---- no records: no lock; a lock file that cannot be made: the door goes on ----
mkdir -p "$WORK/empty"
door_start norecords "$SIGDIR" HARBOR="$WORK/empty" -- -N1
expect_screen norecords "$BOTTOM" 15
send norecords Escape
expect_exit norecords 0 10
[ -z "$(ls -A "$WORK/empty")" ]
check $? "a node without records takes no lock and leaves its folder empty"
sample_node
mkdir "$BBS/HRBDOOR.LK1"
door_start nolock "$SIGDIR" HARBOR="$BBS" ZEPHYR_LOG="$WORK/nolock.log" -- -N1
expect_screen nolock "Node lock for Jane Doe" 15
grep -qF "node 1: not held: the lock file $BBS/HRBDOOR.LK1 cannot be used" "$WORK/nolock.log"
check $? "a lock file that cannot be made is logged"
send nolock Escape
expect_exit nolock 0 10

e2e_finish
