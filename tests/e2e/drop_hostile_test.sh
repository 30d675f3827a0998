#!/usr/bin/env bash
# zephyr-drop on a shared box: hostile drop files and --into folders (a FIFO, a device,
# a FIFO or link planted at a temporary name) are refused or stepped round within a second,
# nothing written outside DIR; the door dies with its launcher (SIGKILL of zephyr-drop:
# the door ends through its exit path, its records written), and the next run removes the
# private folder the killed launcher left.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_drop

printf '0\r\n0\r\n0\r\nBBS\r\n1\r\nLocal Sysop\r\nSysop\r\n255\r\n60\r\n1\r\n3\r\n' >"$WORK/DOOR32.SYS"
mkfifo "$WORK/fifo.sys"
mkdir -p "$WORK/into" "$WORK/outside"

# within_second NAME WANT TEXT CMD...: CMD ends within a second with exit WANT, saying TEXT.
within_second() {
  local name=$1 want=$2 text=$3 start got took
  shift 3
  start="$(now_us)"
  timeout 5 "$@" </dev/null >/dev/null 2>"$WORK/$name.err"
  got=$?
  took=$((($(now_us) - start) / 1000))
  [ "$got" = "$want" ] && [ "$took" -lt 1000 ] && { [ -z "$text" ] || grep -qF -- "$text" "$WORK/$name.err"; }
  check $? "$name: exit $got in $took ms ($(head -1 "$WORK/$name.err"))"
}
within_second "import of a FIFO" 3 "it is a FIFO, not a regular file" \
  "$DROP" import door32 "$WORK/fifo.sys" --node 3 --into "$WORK/into"
within_second "run of a FIFO" 3 "it is a FIFO, not a regular file" \
  "$DROP" run door32 "$WORK/fifo.sys" -- /bin/true
within_second "import of a device" 3 "it is a device, not a regular file" \
  "$DROP" import door32 /dev/zero --node 3 --into "$WORK/into"
within_second "an --into that is a FIFO" 3 "is not a folder" \
  "$DROP" import door32 "$WORK/DOOR32.SYS" --node 3 --into "$WORK/fifo.sys"
[ -z "$(ls -A "$WORK/into")" ]
check $? "the refusals wrote nothing into DIR"

# Another user's FIFO and link at the temporary names the records could go through.
mkfifo "$WORK/into/HRBDOOR.DA3.zephyr-drop.tmp" "$WORK/into/HARBOR.CF3.zephyr-drop.tmp"
ln -s "$WORK/outside/planted" "$WORK/into/HRBDOOR.DA3.tmp"
within_second "import beside planted FIFOs and a link" 0 "" \
  "$DROP" import door32 "$WORK/DOOR32.SYS" --node 3 --into "$WORK/into"
[ -f "$WORK/into/HRBDOOR.DA3" ] && [ -f "$WORK/into/HARBOR.CF3" ] &&
  [ -p "$WORK/into/HRBDOOR.DA3.zephyr-drop.tmp" ] && [ -z "$(ls -A "$WORK/outside")" ] &&
  [ "$(ls -A "$WORK/into" | wc -l)" = 5 ]
check $? "the records were written, the planted names left alone, nothing written outside DIR ($(ls -A "$WORK/into" | tr '\n' ' '))"
rm -f "$WORK/into/HRBDOOR.DA3"
mkfifo "$WORK/into/HRBDOOR.DA3"
within_second "a record that is a FIFO" 3 "cannot replace $WORK/into/HRBDOOR.DA3: it is not a regular file" \
  "$DROP" import door32 "$WORK/DOOR32.SYS" --node 3 --into "$WORK/into"

# ---- a DOOR32 handle the line would use must be a socket, a terminal or a pipe ----
printf '2\r\n5\r\n38400\r\nBBS\r\n1\r\nJane\r\nJ\r\n10\r\n30\r\n1\r\n3\r\n' >"$WORK/H5.SYS"
: >"$WORK/plain.file"
handle_refused() { # handle_refused WHAT TEXT: fd 5 is WHAT (opened by the caller of this)
  local got
  "$DROP" run door32 "$WORK/H5.SYS" -- /bin/true 2>"$WORK/handle.err"
  got=$?
  [ "$got" = 4 ] && grep -qF "line 2: handle 5 $2" "$WORK/handle.err"
  check $? "handle 5 on $1: exit $got ($(head -1 "$WORK/handle.err"))"
}
handle_refused "a regular file" "is $WORK/plain.file, a regular file, not a socket, a terminal or a pipe" 5<>"$WORK/plain.file"
handle_refused /dev/zero "is /dev/zero, a character device, not a socket, a terminal or a pipe" 5<>/dev/zero
handle_refused /dev/null "is /dev/null, a character device" 5<>/dev/null
handle_refused "a folder" "is $WORK/into, a folder, not a socket" 5<"$WORK/into"
handle_refused "nothing" "is not an open descriptor of this process" 5<&-
python3 - "$DROP" "$WORK/H5.SYS" <<'PY'
import os, socket, subprocess, sys
a, b = socket.socketpair()
os.dup2(a.fileno(), 5)
sys.exit(subprocess.run([sys.argv[1], 'run', 'door32', sys.argv[2], '--', 'sh', '-c', 'test "$ZEPHYR_COM1" = fd:5,telnet'], pass_fds=(5,)).returncode)
PY
check $? "handle 5 on a socket: the door runs on fd:5,telnet"

# ---- the launcher killed: the door ends through its exit path, the next run cleans up ----
mkdir -p "$WORK/tmp" "$WORK/door"
printf 'unused\r\nunused\r\n' >"$WORK/door/GLYPHBOX.CFG"
(cd "$WORK/door" && exec env TMPDIR="$WORK/tmp" ZEPHYR_CONSOLE=none ZEPHYR_LOG="$WORK/door.log" \
  "$DROP" run door32 "$WORK/DOOR32.SYS" -- "$DOOR" </dev/null >/dev/null 2>&1) &
drop_pid=$!
until="$(deadline 10)"
until grep -q 'written back\|local' "$WORK/door.log" 2>/dev/null && grep -q 'screen file' "$WORK/door.log" || expired "$until"; do sleep 0.05; done
door_pid="$(sed -n 's/.* glyphbox\[\([0-9]*\)\].*/\1/p' "$WORK/door.log" | head -1)"
[ -n "$door_pid" ] && kill -0 "$door_pid" 2>/dev/null
check $? "the door runs under zephyr-drop (pid ${door_pid:-none})"
kill -KILL "$drop_pid"
wait "$drop_pid" 2>/dev/null
until="$(deadline 10)"
while kill -0 "$door_pid" 2>/dev/null && ! expired "$until"; do sleep 0.05; done
! kill -0 "$door_pid" 2>/dev/null && grep -q "glyphbox\[$door_pid\].*signal: SIGHUP" "$WORK/door.log" &&
  grep -q "glyphbox\[$door_pid\].*end: .*99" "$WORK/door.log"
check $? "SIGKILL of zephyr-drop: the door got SIGHUP and ended through its exit path with 99 ($(grep "glyphbox\[$door_pid\]" "$WORK/door.log" | grep -E 'signal|end:' | sed 's/.*: //' | tr '\n' ' '))"
[ -n "$(ls -A "$WORK/tmp")" ]
check $? "the killed launcher left its private folder ($(ls "$WORK/tmp" | tr '\n' ' '))"
(cd "$WORK/door" && TMPDIR="$WORK/tmp" ZEPHYR_LOG="$WORK/next.log" "$DROP" run door32 "$WORK/DOOR32.SYS" -- /bin/true)
[ -z "$(ls -A "$WORK/tmp")" ] && grep -q 'run: removed .*left by a zephyr-drop that is gone' "$WORK/next.log"
check $? "the next run removed the stale private folder, and logged it"

e2e_finish
