#!/usr/bin/env bash
# The mistakes of a sysop's first hour, each with what the door says about it:
# - every malformed ZEPHYR_* setting: exit 255 at once with one line naming the setting and
#   what it accepts, nothing on standard output, the node's records untouched;
# - a `listen` line exported while the door runs without a caller (-?, a switch error, no
#   GLYPHBOX.CFG, -L): everything goes on at once and nothing listens;
# - a remote call on a `listen` line: the local screen says it waits; Ctrl-C and SIGTERM end
#   the wait through the exit path (records written back, exit 1);
# - a `pty` line: the slave's name on the local screen until a terminal program opens it;
# - a terminal type the host does not know (or one without cursor addressing): the door is
#   drawn with its own description and says so once; TERM=vt100: no colours, said once.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux
e2e_require_drop

BBS="$WORK/bbs"
DOORDIR="$WORK/door"
mkdir -p "$BBS" "$DOORDIR"
printf 'unused\r\nunused\r\nONE\r\nSlot one\r\n' >"$DOORDIR/GLYPHBOX.CFG"
printf 'SLOT-ONE-ART\r\n' >"$DOORDIR/ONE.ANS"
PROMPT=" Press any key to resume to GlyphBox!"

# remote_node: records of a remote call on COM1 through the UART driver, dated long ago.
remote_node() {
  "$DROP" make doorinfo "$BBS/HRBDOOR.DA1" "UserName=Remote Caller" LocalLogon=0 ComPortNumber=1 \
    CommDriver=0 MinutesLeft=60 ScreenLength=0 AnsiGraphics=1 || die "zephyr-drop could not make HRBDOOR.DA1"
  "$DROP" make bbsconfig "$BBS/HARBOR.CF1" || die "zephyr-drop could not make HARBOR.CF1"
  touch -d '2001-01-01 00:00' "$BBS/HRBDOOR.DA1" "$BBS/HARBOR.CF1"
}
written_back() { [ "$(stat -c %Y "$BBS/HRBDOOR.DA1")" -gt "$(date -d '2001-01-02' +%s)" ]; }

# ---- malformed settings: the table of mistakes and their messages ----
remote_node
before="$(tree_digest "$BBS")"
rows=(
  "ZEPHYR_DRIVES=C|ZEPHYR_DRIVES=\"C\": \"C\" is not LETTER=FOLDER (expected items like C=/,D=/srv/files)"
  "ZEPHYR_DRIVES=C=/,D=$WORK/nowhere|ZEPHYR_DRIVES=\"C=/,D=$WORK/nowhere\": drive D's folder $WORK/nowhere does not exist"
  "ZEPHYR_EMS=lots|ZEPHYR_EMS=\"lots\": expected a size in KB from 0 (no expanded memory) to 32768, for example 4096"
  "ZEPHYR_XMS=-1|ZEPHYR_XMS=\"-1\": expected a size in KB from 0 (no extended memory) to 65535, for example 16384"
  "ZEPHYR_VIDEO=xga|ZEPHYR_VIDEO=\"xga\": expected vga, ega, cga or mono"
  "ZEPHYR_CONSOLE=window|ZEPHYR_CONSOLE=\"window\": expected auto, tty, none or socket:PATH"
  "ZEPHYR_SCREEN_DUMP=$WORK/nowhere/screen.txt|ZEPHYR_SCREEN_DUMP=\"$WORK/nowhere/screen.txt\": the folder $WORK/nowhere does not exist (expected a file in an existing folder)"
  "ZEPHYR_LOG=$WORK/nowhere/door.log|ZEPHYR_LOG=\"$WORK/nowhere/door.log\": the folder $WORK/nowhere does not exist (expected a file in an existing folder, or - for standard error)"
  "ZEPHYR_CLOCK=noon|ZEPHYR_CLOCK=\"noon\" is not a valid clock setting (expected [HH:MM[:SS]][xFACTOR], for example 23:58x10)"
  "ZEPHYR_FOSSIL=maybe|ZEPHYR_FOSSIL=\"maybe\" is not a valid setting (expected on or off)"
  "ZEPHYR_COM1=listen:2323,telnt|ZEPHYR_COM1=\"listen:2323,telnt\": unknown option \"telnt\" (expected telnet, passive, pace, uart=, base= or irq=)"
)
for row in "${rows[@]}"; do
  setting="${row%%|*}"
  want="glyphbox: ${row#*|}"
  HEADLESS_LIMIT=5 headless bad "$DOORDIR" HARBOR="$BBS" "$setting" -- -N1
  [ "$HEADLESS_RC" = 255 ] && [ "$(cat "$WORK/bad.err")" = "$want" ] && [ ! -s "$WORK/bad.out" ]
  check $? "$setting: exit 255 (got $HEADLESS_RC) and the one line \"$want\" (got \"$(head -c 300 "$WORK/bad.err")\")"
done
[ "$(tree_digest "$BBS")" = "$before" ]
check $? "malformed settings: the node's records were not touched"

# ---- a listen line exported, and the door never opens its port ----
PORT="$(free_port)"
LISTEN="ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet"
door_start help "$DOORDIR" HARBOR="$BBS" "$LISTEN" -- -N1 -?
expect_exit help 0 3
wait_for help "This help screen switch" 2
check $? "-? with a listen line exported: the switch list at once"
door_start swerr "$DOORDIR" HARBOR="$BBS" "$LISTEN" -- -N1 x
expect_exit swerr 1 3
mkdir -p "$WORK/empty"
door_start nocfg "$WORK/empty" HARBOR="$BBS" "$LISTEN" -- -N1
expect_exit nocfg 104 3
door_start local "$DOORDIR" HARBOR="$BBS" "$LISTEN" -- -N1 -L
expect_screen local "$BOTTOM" 5
! listening "$PORT"
check $? "a local run (-L) with a listen line exported: the menu at once, nothing listens on $PORT"
send local Escape
expect_exit local 0 5
for s in help swerr nocfg local; do tm kill-session -t "$s" 2>/dev/null; done

# ---- a remote call waits on the local screen; Ctrl-C and SIGTERM end the wait ----
for how in ctrl-c sigterm; do
  remote_node
  s="wait${how/-/}"
  door_start "$s" "$DOORDIR" HARBOR="$BBS" "$LISTEN" -- -N1
  expect_screen "$s" "Waiting for a caller on 127.0.0.1:$PORT..." 5
  wait_for "$s" "Ctrl-C ends the door." 2
  check $? "$how: the local screen says how to stop the wait"
  if [ "$how" = ctrl-c ]; then
    send "$s" C-c
  else
    pid="$(door_pid "$s")" && kill -TERM "$pid"
  fi
  expect_exit "$s" 1 5
  written_back
  check $? "$how: the records were written back on the way out"
  ! listening "$PORT"
  check $? "$how: nothing listens any more"
  tm kill-session -t "$s" 2>/dev/null
done

# ---- a pty line: its name on the local screen until a terminal program opens it ----
CALLER="$BIN_DIR/zephyr-caller"
if [ -x "$CALLER" ]; then
  remote_node
  door_start pty "$DOORDIR" HARBOR="$BBS" ZEPHYR_COM1=pty -- -N1
  expect_screen pty "(open it with a terminal program)..." 5
  slave="$(screen pty | sed -n 's|^Waiting for a caller on \(/dev/pts/[0-9]*\) (open it.*|\1|p')"
  [ -n "$slave" ] && [ -c "$slave" ]
  check $? "the pty's slave name ($slave) is on the local screen"
  printf 'wait %s\nsend \\e\nwait GlyphBox v1.o\n' "$BOTTOM" >"$WORK/pty.scr"
  "$CALLER" --tty "$slave" --screen "$WORK/pty.screen" "$WORK/pty.scr" 2>"$WORK/pty.err"
  check $? "a terminal program on $slave gets the menu and ends the call with Esc: $(head -c 200 "$WORK/pty.err")"
  expect_exit pty 0 5
  tm kill-session -t pty 2>/dev/null
else
  echo "SKIP: $CALLER is missing (it needs libvterm): the pty wait is not checked"
fi

# ---- terminal types the host does not know ----
rm -f "$BBS"/*
for term in nosuchterm dumb vt100; do
  s="term$term"
  door_start "$s" "$DOORDIR" TERM="$term" -- -N1
  expect_screen "$s" "$BOTTOM" 5
  send "$s" 1
  wait_for "$s" "SLOT-ONE-ART" 5 && wait_for "$s" "$PROMPT" 5
  check $? "TERM=$term: the keys work (slot 1 shows)"
  send "$s" x
  wait_for "$s" "$BOTTOM" 5
  send "$s" Escape
  expect_exit "$s" 0 5
  case $term in
    nosuchterm) said='glyphbox: console: the terminal type "nosuchterm" is not known on this host: the local screen is drawn with a built-in ANSI description' ;;
    dumb) said='glyphbox: console: the terminal type "dumb" cannot position the cursor: the local screen is drawn with a built-in ANSI description' ;;
    vt100) said='glyphbox: console: the terminal type "vt100" has no colours: the local screen shows them as bold and reverse only' ;;
  esac
  [ "$(tm capture-pane -p -J -t "$s:0" | grep -cF -- "$said")" = 1 ]
  check $? "TERM=$term: said once when the terminal was given back: $said"
  tm kill-session -t "$s" 2>/dev/null
done

e2e_finish
