#!/usr/bin/env bash
# The door under a BBS that runs doors as child processes, with its conventions exactly (a
# launcher of the test's own plays the BBS): a pseudo-terminal that is the door's standard
# input, output, error and controlling terminal, relayed to the caller; or a loopback port
# the BBS opens for the door to connect to. Its DOOR32.SYS says comm type 2 with handle -1,
# its DOOR.SYS has 52 lines, its env: block is the door's whole environment. The caller
# gets exactly the caller's screen (the sysop's screen never reaches the pty), runs a slot
# and Esc; a hang-up of the pty or the socket ends the door with 99 and leaves nothing.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
line_init
write_bbs_launcher "$WORK/bbs_launcher.py"

# The BBS's drop files for node N, byte for byte as it writes them.
drop_files() {
  local dir="$WORK/bbs/node$1"
  mkdir -p "$dir"
  printf '2\r\n-1\r\n115200\r\nGlyphTest BBS\r\n1\r\nAda Quill\r\nsysop1\r\n100\r\n546\r\n1\r\n%s\r\n' "$1" \
    >"$dir/DOOR32.SYS"
  python3 - "$dir/DOOR.SYS" "$1" <<'PY'
import sys
lines = ['COM1:', '115200', '8', sys.argv[2], '115200', 'Y', 'N', 'Y', 'Y', 'Ada Quill',
         'Sealand', '000-000-0000', '000-000-0000', '', '100', '1', '01/03/27', '15360', '256',
         'GR', '25', 'N', '', '', '', '1', 'Z', '0', '0', '0', '999999', '01/01/80',
         'X:\\MAIN\\', 'X:\\GEN\\', 'sysop1', 'Ada Quill', '00:05', 'Y', 'Y', 'Y', '14', '0',
         '01/03/27', '08:15', '08:15', '9999', '0', '0', '0', '', '0', '0']
assert len(lines) == 52
open(sys.argv[1], 'w', newline='').write('\r\n'.join(lines) + '\r\n')
PY
  mkdir -p "$WORK/tmp$1"
}
# menu_script NAME: the caller waits for the menu and keeps it, runs slot 1, Esc.
menu_script() {
  cat >"$WORK/$1.scr" <<EOF
wait $BOTTOM
snap $WORK/$1.d/menu.screen
send 1
wait ZEPHYR-ART-END
wait $PROMPT
send x
wait $BOTTOM
send \e
wait GlyphBox v1.o
eof
EOF
}
# hangup_script NAME: the caller hangs up at the menu.
hangup_script() { printf 'wait %s\nclose\n' "$BOTTOM" >"$WORK/$1.scr"; }
# door_env N: the BBS's env: block for node N.
door_env() { echo "TMPDIR=$WORK/tmp$1" "ZEPHYR_LOG=$WORK/node$1.log"; }
# nothing_left N: no private folder in node N's TMPDIR, and the door's process is gone.
nothing_left() {
  local pid
  pid="$(sed -n 's/.* glyphbox\[\([0-9]*\)\].*/\1/p' "$WORK/node$1.log" | head -1)"
  [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && [ -z "$(ls -A "$WORK/tmp$1")" ]
}
# clean_caller_stream N: no byte of the sysop's screen in what the caller got: no terminal
# set-up of the local renderer, no UTF-8 block glyphs, no status bar.
clean_caller_stream() {
  python3 - "$WORK/$1.d/caller.raw" <<'PY'
import sys
raw = open(sys.argv[1], 'rb').read()
bad = [s for s in (b'\x1b[?1049h', b'\x1b[?1h', b'\xe2\x96', b'\xe2\x94', b'Time Left', b'ZEPHYR 2.67')
       if s in raw]
print(bad)
sys.exit(1 if bad or not raw else 0)
PY
}

for n in 1 2 3 4 5 6; do drop_files "$n"; done
D32="{dropFilePath}"

# ---- io: socket, the reference: the door connects to the BBS's port ----
menu_script s3
# shellcheck disable=SC2046
bbs_start s3 socket "$WORK/bbs/node3" $(door_env 3) -- "$DROP" run door32 "$WORK/bbs/node3/DOOR32.SYS" \
  --line 'connect:127.0.0.1:{srvPort}' --cd "$DOORDIR" -- "$DOOR"
code="$(bbs_wait s3 40)"
[ "$code" = 0 ] && [ "$(cat "$WORK/s3.d/caller.rc")" = 0 ]
check $? "io socket, DOOR32 handle -1, --line connect: menu, slot, Esc, exit 0 (door $code, caller $(cat "$WORK/s3.d/caller.rc" 2>/dev/null))"
if [ -s "$WORK/s3.d/caller.err" ]; then sed 's/^/    caller| /' "$WORK/s3.d/caller.err" >&2; fi
grep -q 'zephyr-drop\[[0-9]*\] node 3: run: .*ZEPHYR_COM1="connect:127.0.0.1:[0-9]*"' "$WORK/node3.log"
check $? "io socket: zephyr-drop logged its decision in ZEPHYR_LOG"
nothing_left 3
check $? "io socket: nothing left behind"

# ---- io: stdio, two nodes at once: DOOR32.SYS on node 1, DOOR.SYS on node 2 ----
menu_script s1
menu_script s2
# shellcheck disable=SC2046
bbs_start s1 pty "$WORK/bbs/node1" $(door_env 1) -- "$DROP" run door32 "$WORK/bbs/node1/DOOR32.SYS" \
  --stdio --cd "$DOORDIR" -- "$DOOR"
# shellcheck disable=SC2046
bbs_start s2 pty "$WORK/bbs/node2" $(door_env 2) -- "$DROP" run doorsys "$WORK/bbs/node2/DOOR.SYS" \
  --stdio --cd "$DOORDIR" -- "$DOOR"
for n in 1 2; do
  code="$(bbs_wait "s$n" 40)"
  kind=DOOR32.SYS
  [ "$n" = 2 ] && kind=DOOR.SYS
  [ "$code" = 0 ] && [ "$(cat "$WORK/s$n.d/caller.rc")" = 0 ]
  check $? "io stdio, node $n, $kind --stdio: menu, slot, Esc, exit 0 (door $code, caller $(cat "$WORK/s$n.d/caller.rc" 2>/dev/null))"
  if [ -s "$WORK/s$n.d/caller.err" ]; then sed 's/^/    caller| /' "$WORK/s$n.d/caller.err" >&2; fi
  cmp -s "$WORK/s$n.d/menu.screen" "$WORK/s3.d/menu.screen"
  check $? "io stdio, node $n: the caller's menu is exactly the caller's screen of a clean line"
  out="$(clean_caller_stream "s$n")"
  check $? "io stdio, node $n: nothing of the sysop's screen reached the pty $out"
  grep -q "console: the terminal is the caller's line (ZEPHYR_COM1=stdio): running headless" "$WORK/node$n.log" &&
    grep -q "standard error is the caller's line" "$WORK/node$n.log"
  check $? "io stdio, node $n: the log says why the console is headless"
  nothing_left "$n"
  check $? "io stdio, node $n: nothing left behind"
done
grep -q "zephyr-drop\[[0-9]*\] node 2: .*DOOR.SYS line 34: .*drive X:, which this host does not map" "$WORK/node2.log"
check $? "DOOR.SYS: the GEN folder on drive X: is left empty, and the log says so"

# ---- io: stdio with the console on a socket: served there, still nothing on the pty ----
cat >"$WORK/s6.scr" <<EOF
wait $BOTTOM
waitfile $WORK/node6.sock
send \e
wait GlyphBox v1.o
eof
EOF
# shellcheck disable=SC2046
bbs_start s6 pty "$WORK/bbs/node6" $(door_env 6) "ZEPHYR_CONSOLE=socket:$WORK/node6.sock" -- \
  "$DROP" run door32 "$WORK/bbs/node6/DOOR32.SYS" --stdio --cd "$DOORDIR" -- "$DOOR"
code="$(bbs_wait s6 40)"
out="$(clean_caller_stream s6)"
[ "$code" = 0 ] && [ "$(cat "$WORK/s6.d/caller.rc")" = 0 ] && [ "$out" = "[]" ]
check $? "io stdio with ZEPHYR_CONSOLE=socket: the console was served on its socket, the caller got only its screen (door $code) $out"

# ---- hang-ups: the pty's master closed, the socket closed ----
hangup_script s4
hangup_script s5
# shellcheck disable=SC2046
bbs_start s4 pty "$WORK/bbs/node4" $(door_env 4) -- "$DROP" run door32 "$WORK/bbs/node4/DOOR32.SYS" \
  --stdio --cd "$DOORDIR" -- "$DOOR"
# shellcheck disable=SC2046
bbs_start s5 socket "$WORK/bbs/node5" $(door_env 5) -- "$DROP" run door32 "$WORK/bbs/node5/DOOR32.SYS" \
  --line 'connect:127.0.0.1:{srvPort}' --cd "$DOORDIR" -- "$DOOR"
for n in 4 5; do
  code="$(bbs_wait "s$n" 40)"
  [ "$code" = 99 ]
  check $? "hang-up of the $([ "$n" = 4 ] && echo pty || echo socket): exit 99 (got $code)"
  nothing_left "$n"
  check $? "hang-up of node $n: nothing left behind"
done

# ---- without --stdio or --line the BBS's handle -1 is refused, in the log too ----
ZEPHYR_LOG="$WORK/refused.log" "$DROP" run door32 "$WORK/bbs/node1/DOOR32.SYS" -- "$DOOR" \
  2>"$WORK/refused.err"
code=$?
[ "$code" = 4 ] && grep -q 'line 2: the BBS passes no handle .*--stdio.*--line SPEC' "$WORK/refused.err" &&
  grep -q 'zephyr-drop\[[0-9]*\] node 1: .*line 2: the BBS passes no handle' "$WORK/refused.log"
check $? "handle -1 without --stdio or --line: exit 4, a message naming both, in the log too ($(head -1 "$WORK/refused.err"))"

# ---- DOOR.SYS line by line into the records (import makes its folder) ----
ZEPHYR_LOG="$WORK/import.log" "$DROP" import doorsys "$WORK/bbs/node2/DOOR.SYS" --node 2 --into "$WORK/fields"
check $? "import of the BBS's DOOR.SYS into a folder that did not exist"
[ "$(stat -c %a "$WORK/fields")" = 700 ]
check $? "import made its folder owner-only"
"$DROP" show "$WORK/fields/HRBDOOR.DA2" doorinfo >"$WORK/fields.txt"
"$DROP" show "$WORK/fields/HARBOR.CF2" bbsconfig >>"$WORK/fields.txt"
bad=""
while read -r want; do
  grep -qxF -- "$want" "$WORK/fields.txt" || bad="$bad [$want: $(grep -m1 "^${want%%=*}=" "$WORK/fields.txt")]"
done <<'EOF'
UserName=Ada Quill
SecurityLevel=100
TotalCalls=1
LastCallDate=01-03-27
MinutesLeft=256
AnsiGraphics=1
ScreenLength=25
UploadCount=0
DownloadCount=0
DailyDownloadBytes=1023998976
BirthDate=01-01-80
LastCallTime=08:15
NodeNumber=2
BaudRate=115200
LockedRate=115200
ComPortNumber=1
LocalLogon=0
SysopName=sysop1
TextFilesDir=
EOF
[ -z "$bad" ]
check $? "DOOR.SYS lines in their fields:${bad:- all as documented}"
"$DROP" import door32 "$WORK/bbs/node1/DOOR32.SYS" --node 1 --into "$WORK/fields" &&
  [ "$("$DROP" show "$WORK/fields/HRBDOOR.DA1" | sed -n 's/^MinutesLeft=//p')" = 546 ]
check $? "import takes the BBS's DOOR32.SYS with handle -1"

e2e_finish
