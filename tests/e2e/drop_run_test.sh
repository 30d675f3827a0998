#!/usr/bin/env bash
# zephyr-drop run as today's BBS packages use it: a DOOR32.SYS with a telnet socket the BBS
# hands over on fd 3, and a DOOR.SYS for a stdio door. A helper plays the BBS (socket pair,
# door and caller); the door is run through a wrapper that notes its switches, line and
# private folder. Then the faults: each is refused with a message naming the file and line
# and its exit code, the door never starts and nothing is left behind; exit codes and the
# BBS's SIGTERM pass through.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
e2e_require_tmux
line_init
write_inherit_helper "$WORK/bbs_parent.py"

# The door's folder: slot 1 a short text; the caption shows the macros the call gives.
RUNDOOR="$WORK/rundoor"
mkdir -p "$RUNDOOR" "$WORK/tmp"
printf 'unused\r\nunused\r\nTEXT\r\nNode @NODENR@ for @USERNAME@ at @BAUD@\r\n' >"$RUNDOOR/GLYPHBOX.CFG"
printf 'First plain line\r\nSecond plain line\r\nThird plain line\r\n' >"$RUNDOOR/TEXT.ANS"

# The door program as the BBS's door setup names it: notes what it was given, then the door.
cat >"$WORK/door.sh" <<EOF
#!/usr/bin/env bash
out="$WORK/seen.\$(basename "\$PWD")"
mkdir -p "\$out"
{
  echo "args=\$*"
  echo "com1=\${ZEPHYR_COM1-unset}"
  echo "harbor=\$HARBOR"
  stat -c 'mode=%a' "\$HARBOR"
  ls "\$HARBOR" | sed 's/^/file=/'
} >"\$out/env"
cp "\$HARBOR"/* "\$out/"
exec "$BIN_DIR/glyphbox" "\$@"
EOF
chmod +x "$WORK/door.sh"
no_private_left() { [ -z "$(ls -A "$WORK/tmp")" ]; }

# ---- DOOR32.SYS: a telnet socket on fd 3, BBS node 12 ----
printf '2\r\n3\r\n38400\r\nExample BBS 1.0\r\n42\r\nJane Q. Caller\r\nJaneQ\r\n110\r\n57\r\n1\r\n12\r\n' \
  >"$WORK/DOOR32.SYS"
out="$WORK/d32.d"
mkdir -p "$out"
cat >"$WORK/d32.scr" <<EOF
mark start
wait Node 12 for Jane Q. Caller at 38400
wait $BOTTOM
send 1
wait Third plain line
wait $PROMPT
send x
wait $BOTTOM
send \e
wait GlyphBox v1.o
waitraw PARENT-STILL-HERE
mark parent
eof
EOF
program_start d32 "$RUNDOOR" TMPDIR="$WORK/tmp" ZEPHYR_COM1=listen:1 -- \
  python3 "$WORK/bbs_parent.py" fd "$out" \
  "$CALLER" --fd 3 --telnet --screen "$out/caller.screen" --raw "$out/caller.raw" \
  --log "$out/caller.log" "$WORK/d32.scr" -- "$DROP" run door32 "$WORK/DOOR32.SYS" --pace -- "$WORK/door.sh" -Q
code="$(wait_exit d32 40)"
[ "$code" = 0 ]
check $? "door32: the BBS helper finished (exit $code)"
[ "$(cat "$out/door.rc" 2>/dev/null)" = 0 ]
check $? "door32: zephyr-drop passed the door's exit code 0 back (got $(cat "$out/door.rc" 2>/dev/null))"
grep -qx "caller exit 0" "$out/parent.txt" 2>/dev/null
check $? "door32: the caller saw node 12 and its name, a slot, the menu and the farewell"
if [ -s "$out/caller.err" ]; then sed 's/^/    caller| /' "$out/caller.err" >&2; fi
grep -aq PARENT-STILL-HERE "$out/caller.raw" 2>/dev/null
check $? "door32: the socket stayed up for the BBS after the door ended"
# Paced at the caller's 38400 bps: all the door sent took its wire time at least.
python3 - "$out/caller.raw" "$(log_mark "$out/caller.log" start)" "$(log_mark "$out/caller.log" parent)" <<'PY'
import sys
raw = open(sys.argv[1], 'rb').read()
n = raw.find(b'PARENT-STILL-HERE')
took = (int(sys.argv[3]) - int(sys.argv[2])) / 1e6
wire = n * 10 / 38400
print('  .. %d bytes in %.2f s, wire time %.2f s' % (n, took, wire))
sys.exit(0 if n > 0 and took >= 0.95 * wire else 1)
PY
check $? "door32 --pace: the caller received the call at no more than 38400 bps"
seen="$WORK/seen.rundoor"
grep -qx 'args=-Q -N2' "$seen/env" && grep -qx 'com1=fd:3,telnet,pace=38400' "$seen/env"
check $? "door32 --pace: the door ran with -N2 (node 12's last digit) on ZEPHYR_COM1=fd:3,telnet,pace=38400 ($(tr '\n' ' ' <"$seen/env"))"
grep -qx 'mode=700' "$seen/env" && grep -qx 'file=HRBDOOR.DA2' "$seen/env" && grep -qx 'file=HARBOR.CF2' "$seen/env" &&
  grep -q "^harbor=$WORK/tmp/zephyr-drop\." "$seen/env"
check $? "door32: HARBOR was a private folder (mode 700) in TMPDIR with HRBDOOR.DA2 and HARBOR.CF2"
[ "$("$DROP" show "$seen/HRBDOOR.DA2" | sed -n 's/^NodeNumber=//p')" = 12 ]
check $? "door32: the record holds the caller's real node number 12"
no_private_left
check $? "door32: the private folder was removed afterwards"
tm kill-session -t d32 2>/dev/null

# ---- DOOR.SYS: a stdio door, BBS node 4 ----
python3 - "$WORK/DOOR.SYS" <<'PY'
import sys
lines = ['COM1:', '19200', '8', '4', '19200', 'Y', 'Y', 'Y', 'Y', 'Sam Caller', 'Harbourside',
         '555-0142', '555-0199', 'PW-NEVER-COPIED', '95', '311', '03/14/96', '7560', '60', 'GR',
         '0', 'Y', '1', '1', '01/01/99', '17', 'Z', '12', '48', '300', '2000']
open(sys.argv[1], 'w').write('\r\n'.join(lines) + '\r\n')
PY
rm -rf "$seen"
out="$WORK/sys.d"
mkdir -p "$out"
sed 's/^wait Node 12 for Jane Q. Caller at 38400$/wait Node 4 for Sam Caller at 19200/' "$WORK/d32.scr" >"$WORK/sys.scr"
# Started elsewhere: --cd puts the door in its folder.
program_start sys "$WORK" TMPDIR="$WORK/tmp" -- \
  python3 "$WORK/bbs_parent.py" stdio "$out" \
  "$CALLER" --fd 3 --screen "$out/caller.screen" --raw "$out/caller.raw" \
  --log "$out/caller.log" "$WORK/sys.scr" -- \
  "$DROP" run doorsys "$WORK/DOOR.SYS" --stdio --cd "$RUNDOOR" -- "$WORK/door.sh"
code="$(wait_exit sys 40)"
[ "$code" = 0 ] && [ "$(cat "$out/door.rc" 2>/dev/null)" = 0 ] && grep -qx "caller exit 0" "$out/parent.txt" 2>/dev/null
check $? "doorsys --stdio --cd: the caller on standard input and output ran the call through (exit $(cat "$out/door.rc" 2>/dev/null))"
if [ -s "$out/caller.err" ]; then sed 's/^/    caller| /' "$out/caller.err" >&2; fi
grep -qx 'args=-N4' "$seen/env" && grep -qx 'com1=stdio' "$seen/env"
check $? "doorsys: the door ran with -N4 on ZEPHYR_COM1=stdio ($(tr '\n' ' ' <"$seen/env" 2>/dev/null))"
screen sys | grep -qF "$BOTTOM"
check $? "doorsys: the sysop's screen (/dev/tty) showed the door"
! grep -rqa PW-NEVER-COPIED "$seen" "$out" "$WORK/tmp"
check $? "doorsys: the caller's password is in none of the records, the door's environment or its output"
no_private_left
check $? "doorsys: the private folder was removed afterwards"
tm kill-session -t sys 2>/dev/null

# ---- faults: a message naming the file and line, the exit code, nothing started or left ----
printf '0\r\n0\r\n0\r\nBBS\r\n1\r\nLocal Sysop\r\nSysop\r\n255\r\n60\r\n1\r\n3\r\n' >"$WORK/LOCAL32.SYS"
good32="$WORK/DOOR32.SYS"
drop32() { # drop32 NAME LINE VALUE: DOOR32.SYS with line LINE replaced
  awk -v n="$2" -v v="$3" 'NR == n { print v "\r"; next } { print }' "$good32" >"$WORK/$1"
}
head -5 "$good32" >"$WORK/short.sys"
drop32 minutes.sys 9 'lots'
drop32 longname.sys 6 "$(printf 'n%.0s' {1..31})"
drop32 handle.sys 2 '9'
mkdir -p "$WORK/into"
# refused CODE TEXT ARGS...: zephyr-drop ARGS fails with CODE, says TEXT, starts nothing and
# writes nothing (the import folder, the temporary folder and the work folder unchanged).
refused() {
  local want=$1 text=$2 before after got
  shift 2
  rm -rf "$WORK/seen.rundoor"
  : >"$WORK/refused.err"
  before="$(ls -A "$WORK" | sort | tr '\n' ' ')"
  (cd "$RUNDOOR" && TMPDIR="$WORK/tmp" "$DROP" "$@" 2>"$WORK/refused.err" </dev/null >/dev/null)
  got=$?
  after="$(ls -A "$WORK" | sort | tr '\n' ' ')"
  if [ "$got" != "$want" ]; then
    fail "$* : exit $got, expected $want ($(head -1 "$WORK/refused.err"))"
  elif ! grep -qF -- "$text" "$WORK/refused.err"; then
    fail "$* : the message does not say \"$text\": $(head -1 "$WORK/refused.err")"
  elif [ -e "$WORK/seen.rundoor" ] || [ -n "$(ls -A "$WORK/into")" ] || ! no_private_left ||
    [ "$before" != "$after" ]; then
    fail "$* : the door was started or something was written"
  else
    pass "exit $want: $(head -1 "$WORK/refused.err")"
  fi
}
refused 3 "cannot read $WORK/missing.sys" run door32 "$WORK/missing.sys" -- "$WORK/door.sh"
refused 4 "$WORK/short.sys line 6: missing" run door32 "$WORK/short.sys" -- "$WORK/door.sh"
refused 4 "$WORK/minutes.sys line 9: the minutes left must be a number, not \"lots\"" \
  run door32 "$WORK/minutes.sys" -- "$WORK/door.sh"
refused 4 "$WORK/longname.sys line 6: the caller's name has 31 characters" \
  run door32 "$WORK/longname.sys" -- "$WORK/door.sh"
refused 4 "$WORK/handle.sys line 2: handle 9 is not an open descriptor" \
  run door32 "$WORK/handle.sys" -- "$WORK/door.sh"
refused 1 "--node must be the door's node number, 0 to 9, not \"12\"" \
  run door32 "$good32" --node 12 -- "$WORK/door.sh"
refused 1 "run needs -- and the door program" run door32 "$good32"
refused 1 "--node must be the door's node number" import door32 "$good32" --node 10 --into "$WORK/into"
refused 4 "$WORK/minutes.sys line 9" import door32 "$WORK/minutes.sys" --node 1 --into "$WORK/into"
refused 3 "--into $WORK/no/where: cannot make the folder" import door32 "$good32" --node 1 --into "$WORK/no/where"
refused 3 "--cd $WORK/nowhere is not a folder" run door32 "$WORK/LOCAL32.SYS" --cd "$WORK/nowhere" -- "$WORK/door.sh"
refused 1 "--pace=BAUD needs a rate from 10 to 115200, not \"9\"" run door32 "$good32" --pace=9 -- "$WORK/door.sh"
refused 1 "--telnet goes with --stdio" run door32 "$good32" --telnet -- "$WORK/door.sh"
refused 1 "--stdio and --line name two lines" run door32 "$good32" --stdio --line stdio -- "$WORK/door.sh"
refused 1 "--line \"lisen:23\": unknown line kind" run door32 "$good32" --line lisen:23 -- "$WORK/door.sh"
refused 127 "cannot start $WORK/no-such-door" run doorsys "$WORK/DOOR.SYS" --stdio -- "$WORK/no-such-door"

# ---- import: the records land in DIR ----
"$DROP" import doorsys "$WORK/DOOR.SYS" --node 7 --into "$WORK/into" &&
  [ "$(ls "$WORK/into" | tr '\n' ' ')" = "HARBOR.CF7 HRBDOOR.DA7 " ] &&
  [ "$("$DROP" show "$WORK/into/HRBDOOR.DA7" | sed -n 's/^UserName=//p')" = "Sam Caller" ]
check $? "import writes HRBDOOR.DA7 and HARBOR.CF7 into DIR and nothing else"
rm -f "$WORK/into"/*
"$DROP" import doorsys "$WORK/DOOR.SYS" --node 7 --into "$WORK/newinto" &&
  [ "$(stat -c %a "$WORK/newinto")" = 700 ] && [ -f "$WORK/newinto/HRBDOOR.DA7" ]
check $? "import makes a missing --into folder, owner-only ($(stat -c %a "$WORK/newinto" 2>/dev/null))"
rm -rf "$WORK/newinto"

# ---- exit codes and the BBS's signals pass through; a local logon gets no line ----
(cd "$RUNDOOR" && ZEPHYR_COM1=listen:2323 TMPDIR="$WORK/tmp" "$DROP" run door32 "$WORK/LOCAL32.SYS" -- \
  bash -c 'echo "com1=${ZEPHYR_COM1-unset} $*" >"$0"; exit 42' "$WORK/local.txt")
got=$?
[ "$got" = 42 ] && [ "$(cat "$WORK/local.txt")" = "com1=unset -N3" ]
check $? "a local logon runs with no line (ZEPHYR_COM1 unset) and its exit code 42 comes back (got $got, $(cat "$WORK/local.txt"))"
(cd "$RUNDOOR" && TMPDIR="$WORK/tmp" "$DROP" run door32 "$WORK/LOCAL32.SYS" -- sh -c 'exit 1' 2>"$WORK/one.err")
got=$?
[ "$got" = 1 ] && [ ! -s "$WORK/one.err" ]
check $? "the door's exit code 1 comes back unchanged, with no usage text (got $got, $(head -1 "$WORK/one.err"))"
(cd "$RUNDOOR" && "$DROP" run doorsys "$WORK/DOOR.SYS" --stdio --pace=2400 -- \
  bash -c 'echo "com1=$ZEPHYR_COM1"' >"$WORK/paced.txt")
(cd "$RUNDOOR" && "$DROP" run doorsys "$WORK/DOOR.SYS" --stdio --telnet -- \
  bash -c 'echo "com1=$ZEPHYR_COM1"' >>"$WORK/paced.txt")
[ "$(cat "$WORK/paced.txt" | tr '\n' ' ')" = "com1=stdio,pace=2400 com1=stdio,telnet " ]
check $? "--pace=2400 paces the line at the rate given, --stdio --telnet speaks telnet there ($(cat "$WORK/paced.txt" | tr '\n' ' '))"
(cd "$RUNDOOR" && exec env TMPDIR="$WORK/tmp" ZEPHYR_CONSOLE=none "$DROP" run door32 "$WORK/LOCAL32.SYS" -- \
  "$BIN_DIR/glyphbox" </dev/null >/dev/null 2>&1) &
drop_pid=$!
until="$(deadline 10)"
until pgrep -P "$drop_pid" glyphbox >/dev/null || expired "$until"; do sleep 0.05; done
sleep 0.3
kill -TERM "$drop_pid"
wait "$drop_pid"
got=$?
[ "$got" = 1 ]
check $? "SIGTERM to zephyr-drop ends the door through its exit path: exit 1 passed back (got $got)"
no_private_left
check $? "the private folder is removed after a SIGTERM too"

e2e_finish
