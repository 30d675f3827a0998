#!/usr/bin/env bash
# The sysop's console from any terminal: the door runs headless, as a BBS starts it, with
# ZEPHYR_CONSOLE=socket:PATH and a telnet caller on a loopback port connected all along;
# zephyr-console runs in tmux panes. Attaching shows the door's screen (the window as the
# caller sees it, the status bar above it); F2 and Shift-Up change the bar and the record;
# a second attach takes the keyboard over while an attach --watch only watches (its keys
# and the first console's go nowhere), list counts them; Ctrl-] detaches and the next
# attach redraws at once; a client killed with SIGKILL, mid-chat and mid-prompt, leaves the door working; a client
# that stops reading (SIGSTOP) while the caller views the 1 MB slot does not slow the
# caller, and shows the screen as it is once it reads again; Alt-J from the console runs
# the shell on the attached terminal and EXIT comes back; the door's end ends the client.
# zephyr-console list shows the node, the caller and whether someone is attached. Bad
# input: a PATH in a missing folder, one that is a file, a symbolic link, another user's
# socket, another door's live socket (all exit 255 before anything starts, nothing
# touched), a stale socket (replaced), a client speaking garbage.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
e2e_require_tmux
line_init
CONSOLE="$BIN_DIR/zephyr-console"
[ -x "$CONSOLE" ] || die "$CONSOLE is missing (build the zephyr-console target)"

NODES="$WORK/nodes"
mkdir -p "$NODES/node1"
SOCK="$NODES/node1/console.sock"
TEXT="$WORK/text"
mkdir -p "$TEXT"
printf '\033[0mCHAT-BEGINS\r\n' >"$TEXT/CHATSTART.ANS"
printf '\033[0mCHAT-IS-OVER\r\n' >"$TEXT/CHATEND.ANS"
PROMPT_TEXT='Type "EXIT" to return to ZEPHYR Version 2.67'
DOOR_PID=""
count_bells

# Ends what the test started and is still running (the door by its id).
attach_cleanup() {
  [ -n "$DOOR_PID" ] && kill -KILL "$DOOR_PID" 2>/dev/null
  e2e_cleanup
}
trap attach_cleanup EXIT

# joined SESSION: the pane's text as one line (messages wrap at the pane's width).
joined() { tm capture-pane -p -J -t "$1:0" 2>/dev/null | tr -d '\n'; }

# attach SESSION: zephyr-console attach in a new 80x25 pane.
attach() { program_start "$1" "$WORK" -- "$CONSOLE" attach "$SOCK"; }

# client_pid SESSION: zephyr-console's process id in that pane.
client_pid() { door_pid "$1" zephyr-console; }

# logged_door TEXT SECONDS: waits until the door's log has a line with TEXT.
logged_door() {
  local until
  until="$(deadline "$2")"
  until grep -qF -- "$1" "$WORK/door.log" 2>/dev/null; do
    expired "$until" && return 1
    sleep 0.03
  done
}

# window_matches SESSION CSNAP ANCHOR: the pane's rows 3..25 hold the caller's screen around
# ANCHOR (20 rows above it), within a bounded wait; prints the difference otherwise.
window_matches() {
  local until out=""
  until="$(deadline 10)"
  while :; do
    local_rows "$1" "$WORK/$1.window"
    if out="$(same_block "$WORK/$1.window" "$2" "$3" 20 0 2>&1)"; then return 0; fi
    expired "$until" && break
    sleep 0.1
  done
  echo "${out:0:300}"
  return 1
}

# ---- bad settings: nothing starts, nothing at PATH is touched ----
printf 'the sysop notes\n' >"$NODES/notes.txt"
ln -s "$NODES/elsewhere.sock" "$NODES/link.sock"
python3 -c 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])' "$NODES/stale.sock"
before="$(tree_digest "$NODES")"
for bad in "$NODES/missing/x.sock:does not exist" "$NODES/notes.txt:exists and is not a socket" \
  "$NODES/link.sock:is a symbolic link"; do
  path="${bad%%:*}" want="${bad#*:}"
  HEADLESS_LIMIT=10 headless bad "$DOORDIR" "ZEPHYR_CONSOLE=socket:$path" -- -L
  [ "$HEADLESS_RC" = 255 ] && [ "$(wc -l <"$WORK/bad.err")" = 1 ] && grep -qF -- "$want" "$WORK/bad.err"
  check $? "socket:$path: exit $HEADLESS_RC and one line: $(head -1 "$WORK/bad.err")"
done
[ "$before" = "$(tree_digest "$NODES")" ] && [ ! -e "$NODES/elsewhere.sock" ]
check $? "the refused paths were left as they were"
if [ "$(id -u)" = 0 ]; then
  python3 -c 'import os, socket, sys; s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); os.chown(sys.argv[1], 65534, 65534)' "$NODES/theirs.sock"
  HEADLESS_LIMIT=10 headless bad "$DOORDIR" "ZEPHYR_CONSOLE=socket:$NODES/theirs.sock" -- -L
  [ "$HEADLESS_RC" = 255 ] && grep -qF "is a socket of another user (uid 65534)" "$WORK/bad.err"
  check $? "another user's socket: exit $HEADLESS_RC, $(head -1 "$WORK/bad.err")"
  rm -f "$NODES/theirs.sock"
else
  note "SKIP another user's socket: only the superuser can make one for the test"
fi
HEADLESS_LIMIT=10 headless stale "$DOORDIR" "ZEPHYR_CONSOLE=socket:$NODES/stale.sock" -- -?
[ "$HEADLESS_RC" = 0 ] && [ ! -e "$NODES/stale.sock" ]
check $? "a stale socket is replaced, and the door's own removed at its end (exit $HEADLESS_RC)"
rm -f "$NODES/notes.txt" "$NODES/link.sock"

# ---- the call: the door headless, the caller on the line all along ----
"$DROP" make doorinfo "$BBS/HRBDOOR.DA1" "UserName=Remote Caller" UserLocation=Harbourside \
  LocalLogon=0 ComPortNumber=1 CommDriver=0 MinutesLeft=60 ScreenLength=0 AnsiGraphics=1 \
  BaudRate=38400 || die "zephyr-drop could not make HRBDOOR.DA1"
"$DROP" make bbsconfig "$BBS/HARBOR.CF1" "TextFilesDir=$TEXT/" || die "zephyr-drop could not make HARBOR.CF1"
PORT="$(free_port)"
DOOR_START_US=$(now_us)
door_bg door "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" \
  "ZEPHYR_CONSOLE=socket:$SOCK" "ZEPHYR_LOG=$WORK/door.log" ZEPHYR_CLOCK=10:00:00 -- -N1
caller_start line --connect "127.0.0.1:$PORT" --telnet <<EOF
timeout 30000
wait $BOTTOM
snap $WORK/menu.csnap
waitfile $WORK/go.big1
send 2
mark start1
wait $PROMPT
mark end1
waitfile $WORK/go.x1
send x
wait $BOTTOM
waitfile $WORK/go.big2
$(for round in 1 2 3 4 5 6; do printf 'send 2\nwait %s\nsend x\nwait %s\n' "$PROMPT" "$BOTTOM"; done)
waitfile $WORK/go.measure
send 2
mark start
wait $PROMPT
mark end
snap $WORK/big.csnap
waitfile $WORK/go.menu
send x
wait $BOTTOM
waitraw SysOp has left the building...
waitraw Thnx for waiting.
waitraw CHAT-BEGINS
waitfile $WORK/go.chat
send hello\r
wait hello
mark chatted
waitraw CHAT-IS-OVER
waitfile $WORK/go.bye
send \e
eof
EOF
until="$(deadline 15)"
until [ -f "$WORK/menu.csnap" ] || [ -f "$WORK/line.crc" ] || expired "$until"; do sleep 0.05; done
[ -f "$WORK/menu.csnap" ] || die "the caller never saw the menu"

# A second door on the same PATH is refused: the socket is served.
HEADLESS_LIMIT=10 headless second "$DOORDIR" "ZEPHYR_CONSOLE=socket:$SOCK" -- -L
[ "$HEADLESS_RC" = 255 ] && grep -qF "is the console of another door that is running" "$WORK/second.err"
check $? "another door's live socket: exit $HEADLESS_RC, $(head -1 "$WORK/second.err")"
[ "$(stat -c %a "$SOCK")" = 600 ] && [ -S "$SOCK" ]
check $? "the console socket is its owner's only (mode $(stat -c %a "$SOCK"))"

"$CONSOLE" list "$NODES" >"$WORK/list1" 2>&1
grep -E "^$SOCK +1 +$DOOR_PID +free +Remote Caller$" "$WORK/list1" >/dev/null
check $? "list shows the socket, node 1, the door's process, free, the caller: $(tail -1 "$WORK/list1")"

# ---- attach, hot keys, a second attach, detach ----
attach a1
wait_for a1 "$BOTTOM" 10 || die "the attached console never showed the menu" a1
out="$(window_matches a1 "$WORK/menu.csnap" "$BOTTOM")"
check $? "the attached console's window is the caller's screen $out"
row a1 1 | grep -qF "GlyphBox v1.o"
check $? "and the status bar is above it: $(row a1 1)"
key_shows a1 F2 " LvL [" 1
n="$(bells)"
key_shows a1 S-Up " Min [ 61]" 2
until="$(deadline 5)"
while [ "$(bells)" -le "$n" ] && ! expired "$until"; do sleep 0.03; done
sleep 0.3  # a second bell of the same key would have come by now
[ "$(bells)" -eq $((n + 1)) ]
check $? "the hot key's beep rang the console's terminal bell once ($(($(bells) - n)) times)"
"$CONSOLE" list "$NODES" >"$WORK/list2" 2>&1
grep -qE "^$SOCK +1 +$DOOR_PID +attached +Remote Caller$" "$WORK/list2"
check $? "list shows the console attached: $(tail -1 "$WORK/list2")"

# Many watch, one holds the keyboard: a plain attach takes it over, a watcher's keys go
# nowhere.
attach a2
wait_for a2 "$BOTTOM" 10 && still_running a1
check $? "a second attach takes the keyboard over; the first one stays, watching"
program_start w1 "$WORK" -- "$CONSOLE" attach --watch "$SOCK"
wait_for w1 " Min [ 61]" 10
check $? "attach --watch shows the screen: $(row w1 1)"
"$CONSOLE" list "$NODES" >"$WORK/list3" 2>&1
grep -qE "^$SOCK +1 +$DOOR_PID +attached, 2 watching +Remote Caller$" "$WORK/list3"
check $? "list counts the watching consoles: $(tail -1 "$WORK/list3")"
send w1 S-Up
send a1 S-Up
send a2 S-Down
wait_for w1 " Min [ 60]" 5 && wait_for a1 " Min [ 60]" 5
check $? "only the holder's Shift-Down acted; the watchers' Shift-Up did not: $(row w1 1)"
key_shows a2 S-Up " Min [ 61]" 2
send w1 'C-]'
expect_exit w1 0 10
send a2 'C-]'
expect_exit a2 0 10

send a1 'C-]'
expect_exit a1 0 10
joined a1 | grep -qF "zephyr-console: detached from $SOCK; the door goes on"
check $? "Ctrl-] detaches with a message"
joined a1 | grep -qF "this console watched from then on: another console took the keyboard over"
check $? "and the first console says it lost the keyboard"
kill -0 "$DOOR_PID" 2>/dev/null && [ ! -f "$WORK/line.crc" ]
check $? "the door and the call go on"

# A client speaking garbage is dropped; the next attach works.
python3 - "$SOCK" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.recv(100)
s.sendall(b'\x99\x00\x10' + b'\xff' * 64)
s.settimeout(5)
sys.exit(0 if s.recv(100) == b'' else 1)
PY
check $? "a client speaking garbage is dropped"
logged_door "dropped a console that sent a message of unknown type 153" 5
check $? "and the log says why"

attach a3
started=$(now_us)
wait_for a3 " Min [ 61]" 5
check $? "attaching again redraws at once ($((($(now_us) - started) / 1000)) ms): page 2 with 61 minutes"

# The console's terminal is the renderer's: in the 50-line mode a 25-line pane says so.
send a3 S-End
wait_for a3 "This screen needs a terminal of at least 80x50; this one is 80x25." 5
check $? "Shift-End: the 25-line pane says it needs 80x50"
key_shows a3 S-End " Min [ 61]" 2

# ---- the caller's 1 MB slot, with the console reading and then with it stopped ----
touch "$WORK/go.big1"
wait_mark line end1 30
wait_for a3 "$PROMPT" 10
check $? "the console followed the display to its prompt"
touch "$WORK/go.x1"
wait_for a3 "$BOTTOM" 10
a3pid="$(client_pid a3)"
kill -STOP "$a3pid"
touch "$WORK/go.big2"
# The displays before the measured one fill the stopped console's socket; the measured one
# starts only once the door has seen it take nothing for a second (it is really stalled).
logged_door "the console has taken nothing for a second" 30 ||
  die "the stopped console's socket never filled: the measured display would not show a stall"
touch "$WORK/go.measure"
until="$(deadline 30)"
until [ -f "$WORK/big.csnap" ] || [ -f "$WORK/line.crc" ] || expired "$until"; do sleep 0.05; done
SIZE=$(stat -c %s "$DOORDIR/BIG.ANS")
reading="$(mark_rate line "$SIZE" 1)" stopped="$(mark_rate line "$SIZE")"
awk -v r="$reading" -v s="$stopped" 'BEGIN { exit !(r > 0 && s >= r / 2) }'
check $? "the caller's rate with the console stopped: $stopped MB/s (with it reading: $reading MB/s)"
# The console took nothing from before the measured display began, and it stays so while
# the client is stopped.
python3 - "$WORK/door.log" "$(caller_mark line start)" <<'PY'
import datetime, sys
start = int(sys.argv[2]) / 1e6
for line in open(sys.argv[1], encoding='utf-8', errors='replace'):
    if 'the console has taken nothing for a second' in line:
        when = datetime.datetime.strptime(line[:23], '%Y-%m-%d %H:%M:%S.%f').timestamp()
        sys.exit(0 if when - 1.0 < start else 1)
sys.exit(1)
PY
check $? "the stopped console took nothing while the file went to the caller"
kill -CONT "$a3pid"
out="$(window_matches a3 "$WORK/big.csnap" "$PROMPT")"
check $? "once it reads again the console shows the screen as the caller sees it $out"
logged_door "the console reads again" 5
check $? "and the log says so"

# ---- Alt-J from the attached console ----
touch "$WORK/go.menu"
wait_for a3 "$BOTTOM" 10 || die "the menu did not come back" a3
send a3 M-j
expect_screen a3 "$PROMPT_TEXT" 10
screen a3 | grep -qF -- "$DOORDIR>"
check $? "the shell's prompt on the attached terminal shows the path and \">\""
send_text a3 'echo shell-ran-$((6*7)) on-$(tty | cut -c1-8)'
send a3 Enter
expect_screen a3 "shell-ran-42 on-/dev/pts" 10
send_text a3 "exit"
send a3 Enter
expect_screen a3 "Thnx for waiting." 10
row a3 1 | grep -qF "LvL ["
check $? "the door's screen is back with its bar after EXIT: $(row a3 1 | cut -c1-20)"

# ---- killed mid-chat and mid-prompt ----
send a3 M-c
wait_for a3 "CHAT-BEGINS" 10 || die "Alt-C did not start the chat" a3
kill -KILL "$(client_pid a3)"
logged_door "the console went away" 5
check $? "the killed console is gone for the door"
touch "$WORK/go.chat"
wait_mark line chatted 10
attach a4
expect_screen a4 "hello" 10
send a4 Escape
wait_for a4 "CHAT-IS-OVER" 10
check $? "the chat went on without a console: the caller's text is there, Esc from the new console ends it"
send a4 M-t
wait_for a4 "Enter path + filename to display or Esc to quit" 5 || die "Alt-T did not prompt" a4
kill -KILL "$(client_pid a4)"
attach a5
expect_screen a5 "Enter path + filename to display or Esc to quit" 10
send a5 Escape
wait_gone a5 "Enter path + filename" 5
check $? "the prompt waited for the sysop through the console's death; Esc from the next one ends it"

# Detaching while the shell runs hangs the shell up; the door comes back by itself.
send a5 M-j
expect_screen a5 "$PROMPT_TEXT" 10
send a5 'C-]'
expect_exit a5 0 10
joined a5 | grep -qF "detached from $SOCK; the door goes on (its shell is hung up)"
check $? "Ctrl-] in the shell detaches and says the shell is hung up"
logged_door "the sysop's shell is hung up" 5
check $? "the door hung the shell up"
attach a6
wait_for a6 "$BOTTOM" 10
until="$(deadline 10)"
until [[ "$(row a6 25)" == *"Thnx for waiting."* ]] || expired "$until"; do sleep 0.05; done
[[ "$(row a6 25)" == *"Thnx for waiting."* ]]
check $? "the door welcomed the caller back by itself: $(row a6 25)"

# ---- the door's end ends the client ----
touch "$WORK/go.bye"
expect_caller line 20 "the call went on to the end: Esc from the caller ends the door"
out="$(raw_has_file "$WORK/line.raw" "$DOORDIR/BIG.ANS")"
check $? "every byte of the 1 MB file reached the caller $out"
code="$(wait_exit door 10)"
[ "$code" = 0 ]
check $? "the door ended with exit 0 (got $code)"
expect_exit a6 5 10
joined a6 | grep -qF "zephyr-console: $SOCK: the door has ended"
check $? "the attached client says the door has ended"
# The emulated clock started at 10:00:00: within a minute no minute of the call is used up.
took=$((($(rc_time_us door) - DOOR_START_US) / 1000000))
if [ "$took" -lt 58 ]; then
  [ "$(record_field MinutesLeft)" = 61 ]
  check $? "the record holds the minute Shift-Up gave (MinutesLeft $(record_field MinutesLeft))"
else
  note "SKIP the record's minutes: the call took $took s, past the emulated clock's first minute"
fi
[ ! -e "$SOCK" ]
check $? "the door removed its socket"
grep -c "console: a sysop's console attached" "$WORK/door.log" | grep -qx 7
check $? "the log has the seven attaches"

# ---- the tool's own faults ----
"$CONSOLE" attach "$SOCK" </dev/null >"$WORK/t.out" 2>&1
code=$?
[ "$code" = 4 ]
check $? "attach without a terminal: exit $code, $(head -1 "$WORK/t.out")"
tm new-session -d -s gone -x 80 -y 25 "$CONSOLE attach $SOCK; echo rc=\$? > $WORK/gone.rc; sleep 100"
until="$(deadline 10)"
until [ -s "$WORK/gone.rc" ] || expired "$until"; do sleep 0.05; done
[ "$(cat "$WORK/gone.rc")" = rc=2 ]
check $? "attach to a socket that is gone: $(cat "$WORK/gone.rc")"
"$CONSOLE" list "$WORK/nothing-here" >"$WORK/t.out" 2>&1
code=$?
[ "$code" = 2 ]
check $? "list of a missing folder: exit $code, $(head -1 "$WORK/t.out")"
"$CONSOLE" frobnicate >"$WORK/t.out" 2>&1
code=$?
[ "$code" = 1 ]
check $? "an unknown command: exit $code"

e2e_finish
