#!/usr/bin/env bash
# Host BBS files shared with other processes, through the DOS sharing modes:
# - a door-info file held deny-all by another process for the whole run: 21 open attempts,
#   the door runs local, nothing is written, a normal end;
# - held deny-all only when the door ends: the record read at start is not written back
#   (1 + 21 opens), the configuration record is;
# - two doors on two nodes of one BBS directory redrawing @CONFNAME@ and @TODAYCALLS@ in a
#   loop while a third process holds CONFER.CFG deny-write for a while: one lookup during
#   the hold makes 21 attempts and keeps the last name, none crashes, no file is changed.
# Open attempts are counted with strace (the checks that need it are skipped without it).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux

e2e_require_drop
HOLD="$BIN_DIR/hold_file"
[ -x "$HOLD" ] || die "$HOLD is missing (build the hold_file target)"
SAMPLE="$SRC_DIR/share/glyphbox/bbs"
BBS="$WORK/bbs"
DOORDIR="$WORK/door"
mkdir -p "$DOORDIR"
printf 'unused\r\nunused\r\nONE\r\n<@CONFNAME@> today @TODAYCALLS@ for [@USERNAME@]\r\n' >"$DOORDIR/GLYPHBOX.CFG"
printf 'slot one art\r\n' >"$DOORDIR/ONE.ANS"

STRACE=""
if command -v strace >/dev/null 2>&1 && strace -f -qq -e trace=openat -o /dev/null true 2>/dev/null; then
  STRACE="strace"
else
  note "strace cannot trace here: open attempts are not counted"
fi

fresh_node() {
  rm -rf "$BBS"
  mkdir -p "$BBS"
  cp "$SAMPLE"/{HRBDOOR.DA1,HARBOR.CF1,CONFER.CFG,BBS.DAT} "$BBS/"
  touch -d '2000-01-01 00:00:00' "$BBS"/*
}
written() { [ "$(stat -c %Y "$1")" -gt 946771200 ]; }
# opens LOG NAME: how many times the traced door opened NAME.
opens() { grep -c "openat(.*/$2\"" "$1"; }
# door SESSION LOG [ARGS]: the door at 10:00:00 at normal speed, under strace when it works.
door() {
  local s=$1 log=$2
  shift 2
  if [ -n "$STRACE" ]; then
    program_start "$s" "$DOORDIR" HARBOR="$BBS" ZEPHYR_CLOCK=10:00:00 -- \
      strace -f -qq -e trace=openat -o "$log" "$DOOR" "$@"
  else
    door_start "$s" "$DOORDIR" HARBOR="$BBS" ZEPHYR_CLOCK=10:00:00 -- "$@"
  fi
}
# settled LOG NAME: waits until the count of NAME's opens stops changing, then prints it.
settled() {
  local last=-1 now
  for _ in $(seq 50); do
    now="$(opens "$1" "$2")"
    [ "$now" = "$last" ] && break
    last=$now
    sleep 0.1
  done
  echo "$now"
}
# redraw SESSION: a slot and back, so the menu and its caption are written again.
redraw() {
  send "$1" 1
  wait_for "$1" "slot one art" 5 || return 1
  send "$1" x
  wait_for "$1" "$BOTTOM" 5
}

# ---- held deny-all for the whole run ----
fresh_node
before="$(sha256sum <"$BBS/HRBDOOR.DA1")"
hold whole "$BBS/HRBDOOR.DA1" 0x10
door whole "$WORK/whole.strace" -N1
expect_screen whole "for []" 15
send whole Escape
expect_exit whole 0 10
unhold
if [ -n "$STRACE" ]; then
  [ "$(opens "$WORK/whole.strace" HRBDOOR.DA1)" = 21 ]
  check $? "a door-info file held deny-all: 21 open attempts (saw $(opens "$WORK/whole.strace" HRBDOOR.DA1))"
fi
! written "$BBS/HRBDOOR.DA1" && [ "$(sha256sum <"$BBS/HRBDOOR.DA1")" = "$before" ]
check $? "the held door-info file was not written"
written "$BBS/HARBOR.CF1" && cmp -s "$SAMPLE/HARBOR.CF1" "$BBS/HARBOR.CF1"
check $? "the configuration record, read on its own, was written back unchanged"
tm kill-session -t whole 2>/dev/null

# ---- held deny-all when the door ends ----
fresh_node
door atend "$WORK/atend.strace" -N1
expect_screen atend "for [Jane Doe]" 15
hold atend "$BBS/HRBDOOR.DA1" 0x10
send atend Escape
expect_exit atend 0 10
unhold
if [ -n "$STRACE" ]; then
  [ "$(opens "$WORK/atend.strace" HRBDOOR.DA1)" = 22 ]
  check $? "read at start, then 21 attempts at the end (saw $(opens "$WORK/atend.strace" HRBDOOR.DA1) opens)"
fi
! written "$BBS/HRBDOOR.DA1"
check $? "the door-info record was not written back while held"
written "$BBS/HARBOR.CF1" && cmp -s "$SAMPLE/HARBOR.CF1" "$BBS/HARBOR.CF1"
check $? "the configuration record was written back, unchanged"
tm kill-session -t atend 2>/dev/null

# ---- two nodes redrawing, CONFER.CFG held deny-write for a while ----
fresh_node
"$DROP" show "$BBS/HRBDOOR.DA1" | sed -e 's/^Conference=.*/Conference=3/' -e 's/^NodeNumber=.*/NodeNumber=2/' \
  -e 's/^UserName=.*/UserName=Joe Bloggs/' >"$WORK/node2.txt"
mapfile -t fields <"$WORK/node2.txt"
"$DROP" make doorinfo "$BBS/HRBDOOR.DA2" "${fields[@]}" || die "could not make node 2"
cp "$BBS/HARBOR.CF1" "$BBS/HARBOR.CF2"
touch -d '2000-01-01 00:00:00' "$BBS"/*
digest_before="$(tree_digest "$BBS" | grep -v ' \.$')"

door one "$WORK/one.strace" -N1
door_start two "$DOORDIR" HARBOR="$BBS" ZEPHYR_CLOCK=10:00:00 -- -N2
expect_screen one "<Art Gallery> today 17 for [Jane Doe]" 15
expect_screen two "<Chatter> today 17 for [Joe Bloggs]" 15

# Node 2 redraws all the time, in the background, until told to stop; stopping brings it
# back to its menu.
start_loop() {
  touch "$WORK/two.loop"
  (
    while [ -e "$WORK/two.loop" ]; do
      send two 1
      sleep 0.05
      send two x
      sleep 0.05
    done
  ) &
  LOOP_PID=$!
}
stop_loop() {
  rm -f "$WORK/two.loop"
  wait "$LOOP_PID"
  sleep 0.3
  if screen two | grep -qF "slot one art"; then send two x; fi
  wait_for two "$BOTTOM" 5
}
start_loop

ok=0
for _ in $(seq 10); do redraw one && ok=$((ok + 1)); done
[ "$ok" = 10 ]
check $? "node 1 redrew its menu ten times beside node 2"

hold confer "$BBS/CONFER.CFG" 0x22
if [ -n "$STRACE" ]; then n0="$(settled "$WORK/one.strace" CONFER.CFG)"; fi
redraw one
check $? "node 1 redraws while CONFER.CFG is held"
if [ -n "$STRACE" ]; then
  n1="$(settled "$WORK/one.strace" CONFER.CFG)"
  [ $((n1 - n0)) = 21 ]
  check $? "one lookup while held: 21 attempts (saw $((n1 - n0)))"
fi
screen one | grep -qF "<Art Gallery> today 17 for [Jane Doe]"
check $? "node 1 keeps the name it read last while the file is held"
sleep 1
stop_loop
screen two | grep -qF "<Chatter> today 17 for [Joe Bloggs]"
check $? "node 2 keeps its name while the file is held"
start_loop
unhold

if [ -n "$STRACE" ]; then n2="$(settled "$WORK/one.strace" CONFER.CFG)"; fi
redraw one
if [ -n "$STRACE" ]; then
  n3="$(settled "$WORK/one.strace" CONFER.CFG)"
  [ $((n3 - n2)) = 1 ]
  check $? "released: the next lookup opens at once (saw $((n3 - n2)) attempts)"
fi
for _ in $(seq 5); do redraw one; done
stop_loop

expect_screen one "<Art Gallery> today 17 for [Jane Doe]" 5
expect_screen two "<Chatter> today 17 for [Joe Bloggs]" 5
send one Escape
send two Escape
expect_exit one 0 10
expect_exit two 0 10
for s in one two; do
  ! screen "$s" | grep -qiE "runtime error|trapped"
  check $? "node $s: no run-time error"
done
cmp -s "$SAMPLE/CONFER.CFG" "$BBS/CONFER.CFG" && cmp -s "$SAMPLE/BBS.DAT" "$BBS/BBS.DAT"
check $? "CONFER.CFG and BBS.DAT are byte for byte as they were"
# Well within the emulated minute the call started in, so no record changes. Each door
# left its node's lock file beside the records.
[ -f "$BBS/HRBDOOR.LK1" ] && [ -f "$BBS/HRBDOOR.LK2" ] &&
  [ "$(tree_digest "$BBS" | grep -v -e ' \.$' -e 'HRBDOOR\.LK[12]$')" = "$digest_before" ]
check $? "both nodes' records were written back unchanged"
for f in HRBDOOR.DA1 HRBDOOR.DA2 HARBOR.CF1 HARBOR.CF2; do
  written "$BBS/$f" || fail "$f was not written back"
done

e2e_finish
