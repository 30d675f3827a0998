#!/usr/bin/env bash
# zephyr-call, the sysop's caller terminal, against the door in tmux: it negotiates
# character mode (a digit goes without Enter), shows the menu and a slot's art cell for
# cell (glyph and colour) as the door's local screen shows them, sends arrows as a BBS
# terminal does, and leaves on Ctrl-] with exit 0; a refused connection is exit 2.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux
e2e_require_drop
CALL="$BIN_DIR/zephyr-call"
[ -x "$CALL" ] || die "$CALL is missing (build the zephyr-call target)"

BBS="$WORK/bbs"
mkdir -p "$BBS"
"$DROP" make doorinfo "$BBS/HRBDOOR.DA1" "UserName=Test Caller" ComPortNumber=1 CommDriver=0 \
  AnsiGraphics=1 LocalLogon=0 MinutesLeft=30 >/dev/null || die "zephyr-drop failed"
"$DROP" make bbsconfig "$BBS/HARBOR.CF1" >/dev/null || die "zephyr-drop failed"
PORT="$(free_port)"

# cells SESSION FIRST LAST: rows FIRST..LAST with their colours as tmux holds them.
cells() { tm capture-pane -e -p -t "$1:0" -S "$(($2 - 1))" -E "$(($3 - 1))"; }
# same_cells WHAT N: the caller's rows 1..N equal the local window's rows 3..N+2.
same_cells() {
  local n=$2
  [ "$(cells call 1 "$n")" = "$(cells door 3 $((n + 2)))" ]
  check $? "$1: the caller's rows 1..$n equal the local screen's rows 3..$((n + 2)), glyphs and colours"
}

door_start door "$SRC_DIR/share/glyphbox" HARBOR="$BBS" ZEPHYR_COM1="listen:$PORT,telnet" ZEPHYR_CLOCK=x1 -- -N1
expect_screen door "Waiting for a caller on 127.0.0.1:$PORT" 15
program_start call "$WORK" -- "$CALL" "127.0.0.1:$PORT"
expect_screen call "$BOTTOM" 15
expect_screen door "$BOTTOM" 10
same_cells "menu" 22
[ "$(cursor call)" = "$(cursor door | awk -F, '{ print $1 "," $2 - 2 }')" ]
check $? "the caller's cursor is where the door put it ($(cursor call) against $(cursor door) on the local screen)"

# Slot 6's art fits the local window (23 rows), so neither side scrolls. The digit goes
# without Enter: the telnet client is in character mode.
send call 6
expect_screen call "Press any key to resume" 10
expect_screen door "Press any key to resume" 10
n="$(screen call | grep -n "Press any key to resume" | cut -d: -f1)"
same_cells "slot 6's art" "$n"

# A cursor key is one key to the door (ESC [A), not Esc and two letters: back to the menu.
send call Up
expect_screen call "$BOTTOM" 10
expect_screen door "$BOTTOM" 10
still_running door
check $? "an arrow key is a key, not the door's Esc"

send call C-]
expect_exit call 0 10
# The door sees the caller hang up.
expect_exit door 99 15

# iCE colours: with --ice the blink bit is a bright background; the local screen blinks.
ICE="$WORK/ice"
mkdir -p "$ICE"
printf 'x\r\nx\r\nICE\r\nIce\r\n' >"$ICE/GLYPHBOX.CFG"
printf '\033[0;5;41mBLINK-ON-RED\033[0m\r\n' >"$ICE/ICE.ANS"
PORT2="$(free_port)"
door_start door2 "$ICE" HARBOR="$BBS" ZEPHYR_COM1="listen:$PORT2,telnet" ZEPHYR_CLOCK=x1 -- -N1
expect_screen door2 "Waiting for a caller on 127.0.0.1:$PORT2" 15
program_start call2 "$WORK" -- "$CALL" --ice "127.0.0.1:$PORT2"
expect_screen call2 "$BOTTOM" 15
send call2 1
expect_screen call2 "BLINK-ON-RED" 10
expect_screen door2 "BLINK-ON-RED" 10
tm capture-pane -e -p -t call2:0 | grep -F "BLINK-ON-RED" | grep -qF $'\e[101m' &&
  ! tm capture-pane -e -p -t call2:0 | grep -F "BLINK-ON-RED" | grep -qF $'\e[5m'
check $? "--ice: the caller shows the blink bit as a bright red background"
tm capture-pane -e -p -t door2:0 | grep -F "BLINK-ON-RED" | grep -qF $'\e[5m'
check $? "the local screen shows the same cells blinking"
send call2 C-]
expect_exit call2 0 10
expect_exit door2 99 15

program_start refused "$WORK" -- "$CALL" "127.0.0.1:$PORT"
expect_exit refused 2 10
screen refused | grep -qF "zephyr-call: 127.0.0.1:$PORT: Connection refused"
check $? "no door listening: \"Connection refused\", exit 2"

e2e_finish
