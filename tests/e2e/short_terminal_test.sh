#!/usr/bin/env bash
# The 25-row screen on an 80x24 terminal: one row of the door's window is left out, the
# status bar and the cursor's row stay in view, and the bar says which row is hidden. The
# menu, a slot with its prompt on row 25, the bar's pages, zephyr-console on 80x24; 80x23
# still gets the message.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux

DOORDIR="$SRC_DIR/share/glyphbox"
MARK25="row 25 hidden"
MARK3="row 3 hidden"

E2E_SIZE=80x24 door_start short "$DOORDIR" ZEPHYR_CLOCK=x1 --
expect_screen short "$BOTTOM" 15
[[ "$(row short 2)" == *"$MARK25" ]] && [ "$(row short 24)" = "$BOTTOM" ]
check $? "menu: the bar's second row says \"$MARK25\", the menu's bottom edge is the last row"
[[ "$(row short 1)" == *"GlyphBox v1.o  art viewer door"* ]] && [[ "$(row short 3)" == *"_____"* ]]
check $? "menu: the bar and the menu's top are in view"
! screen short | grep -qF "needs a terminal of at least"
check $? "no refusal on 80x24"

# The slot's prompt leaves the cursor on row 25: row 3 goes instead, the cursor stays in view.
send short 4
expect_screen short "Press any key to resume" 10
wait_for short "$MARK3" 5
[[ "$(row short 2)" == *"$MARK3" ]] && [ "$(cursor short | cut -d, -f2)" = 23 ]
check $? "slot with its prompt: \"$MARK3\" on the bar, the cursor on the last row (at $(cursor short))"
send short x
expect_screen short "$MARK25" 10

key_shows short F1 " User [" 1
key_shows short F2 " LvL [" 1
key_shows short F5 " Alt: [C]hat    Send [G]arbage" 1
key_shows short F9 "[ Using ZEPHYR Version 2.67 ]" 2
[[ "$(row short 2)" == *"$MARK25" ]]
check $? "the mark stays on the bar's pages"
send short Escape
expect_exit short 0 10

# zephyr-console on 80x24 keeps the bar too (its model knows no window: rows 1-2 are kept).
SOCK="$WORK/node.sock"
door_start head "$DOORDIR" ZEPHYR_CONSOLE="socket:$SOCK" ZEPHYR_CLOCK=x1 --
until [ -S "$SOCK" ] || ! still_running head; do sleep 0.05; done
E2E_SIZE=80x24 program_start con "$WORK" -- "$BIN_DIR/zephyr-console" attach "$SOCK"
expect_screen con "$MARK25" 15
send con 4
expect_screen con "Press any key to resume" 10
wait_for con "$MARK3" 5
[[ "$(row con 1)" == *"GlyphBox v1.o  art viewer door"* ]] && [[ "$(row con 2)" == *"$MARK3" ]]
check $? "zephyr-console at 80x24: the bar stays in view, \"$MARK3\" on its second row"
send con x
expect_screen con "$MARK25" 10
send con Escape
expect_exit head 0 10

# Two rows short: the message, as before.
E2E_SIZE=80x23 door_start small "$DOORDIR" ZEPHYR_CLOCK=x1 --
expect_screen small "This screen needs a terminal of at least 80x25; this one is 80x23." 15
send small Escape
expect_exit small 0 10

e2e_finish
