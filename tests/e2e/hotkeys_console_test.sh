#!/usr/bin/env bash
# The sysop's hot keys on a local call (a node on a local logon), typed in tmux: the bar
# pages F1..F10, Shift with the arrows and PgUp/PgDn (with their clamps), Insert and
# Delete marks, the same keys without Shift, Alt-S, the type-file prompt, the chat, the
# 25/43/50-line switch on each adapter and in a terminal too small for it, and the ends:
# lock-out (exit 0, level 0 in the record, every other byte as it was), hang-up (exit 0)
# and throw-out (exit 1).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux
e2e_require_drop

SAMPLE="$SRC_DIR/share/glyphbox"
BBS="$WORK/bbs"
TEXT="$WORK/text"
mkdir -p "$BBS" "$TEXT"
printf 'CHAT-BEGINS\r\n' >"$TEXT/CHATSTART.ANS"
printf 'CHAT-IS-OVER\r\n' >"$TEXT/CHATEND.ASC"
printf 'YOU-ARE-LOCKED-OUT\r\n' >"$TEXT/LOCKOUT"
PROMPT=" Press any key to resume to GlyphBox!"
count_bells

# one_bell WHAT BEFORE: the bell count rises to BEFORE + 1 and stays there.
one_bell() {
  local until
  until="$(deadline 5)"
  while [ "$(bells)" -le "$2" ] && ! expired "$until"; do sleep 0.03; done
  sleep 0.3  # any further bell of the same key would have come by now
  [ "$(bells)" -eq $(($2 + 1)) ]
  check $? "$1 rang the sysop's terminal bell once ($(($(bells) - $2)) times)"
}

# node: door-info and configuration records of node 1, a local logon with 60 minutes.
node() {
  "$DROP" make doorinfo "$BBS/HRBDOOR.DA1" "UserName=Ada Quill" UserLocation=Saltmarsh \
    "Comment=likes ansi" LocalLogon=1 MinutesLeft=60 SecurityLevel=253 AnsiGraphics=1 \
    ScreenLength=24 TotalCalls=77 BaudRate=38400 UploadBytesWeek=123456 PhoneNumber=555-0100 \
    || die "zephyr-drop could not make HRBDOOR.DA1"
  "$DROP" make bbsconfig "$BBS/HARBOR.CF1" "TextFilesDir=$TEXT/" "BoardName=Harbour Lights" \
    'ChatSysopColour=\x1B[0;1;33m' 'ChatUserColour=\x1B[0;1;36m' ||
    die "zephyr-drop could not make HARBOR.CF1"
}

# start SESSION [VAR=VALUE...]: the door on node 1 in the sample folder, at its menu. The
# clock starts at 10:00:10, so the minutes left stay 60 through the test.
start() {
  local s=$1
  shift
  node
  cp "$BBS/HRBDOOR.DA1" "$WORK/$s.before"
  door_start "$s" "$SAMPLE" HARBOR="$BBS" ZEPHYR_CLOCK=10:00:10 "$@" -- -N1
  wait_for "$s" "$BOTTOM" 15 || die "$s: the menu never showed" "$s"
}

# record_diff SESSION: the offsets of the door-info record that differ from the copy taken
# at the start, as "offset:old:new" words.
record_diff() {
  python3 - "$WORK/$1.before" "$BBS/HRBDOOR.DA1" <<'PY'
import sys
a, b = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
if len(a) != len(b):
    print('size:%d:%d' % (len(a), len(b)))
print(' '.join('%d:%d:%d' % (i, x, y) for i, (x, y) in enumerate(zip(a, b)) if x != y))
PY
}

# ---- the bar pages, the Shift keys, the marks, F10, Alt-S, Alt-T, Alt-L ----
s=bar
start "$s"
key_shows "$s" F1 " User [Ada Quill" 1
key_shows "$s" F2 " LvL [253]" 1
[[ "$(row "$s" 2)" == " Min [ 60]"* ]]
check $? "page 2 shows the minutes left: $(row "$s" 2 | cut -c1-10)"
key_shows "$s" F3 " UL Week [     123456]" 1
key_shows "$s" F4 " Baud rate  [38400]" 1
key_shows "$s" F5 " Alt: [C]hat    Send [G]arbage" 1
key_shows "$s" F6 " Shift: [↑] Inc Time 1 Min" 1
key_shows "$s" F7 "[Delete] Toggle Kill User" 2
key_shows "$s" F8 " [F1]..[F4] Information" 1
key_shows "$s" F9 "[ Using ZEPHYR Version 2.67 ]" 2
key_shows "$s" F2 " LvL [253]" 1
key_shows "$s" S-Up " Min [ 61]" 2
key_shows "$s" S-Right " Min [ 66]" 2
key_shows "$s" S-Down " Min [ 65]" 2
key_shows "$s" S-Left " Min [ 60]" 2
key_shows "$s" S-PageUp " LvL [255]" 1  # 253 + 5 stops at 255
key_shows "$s" S-PageDown " LvL [250]" 1
key_shows "$s" S-PageUp " LvL [255]" 1
n="$(bells)"
key_shows "$s" S-DC "Kill User [♦]" 2  # after a two-second sweep of 2001 pitches
one_bell "the Kill User sweep" "$n"
key_shows "$s" F1 " User [Ada Quill" 1
n="$(bells)"
key_shows "$s" S-IC "Vip [♦]" 1
one_bell "the hot-key beep" "$n"
# Without Shift the same keys reach the viewer as ordinary keys: at a slot's prompt each
# one brings the menu back, and nothing of the call changes.
for k in Up Down Left Right PageUp PageDown IC DC Home End; do
  send "$s" 5
  wait_for "$s" "$PROMPT" 5 && wait_gone "$s" "$BOTTOM" 5 || { fail "slot 5 did not show"; show_screen "$s" >&2; }
  send "$s" "$k"
  wait_for "$s" "$BOTTOM" 5
  check $? "$k without Shift reached the viewer as a key"
done
key_shows "$s" F2 " LvL [255]" 1
[[ "$(row "$s" 2)" == " Min [ 60]"*"Kill User [♦]"* ]]
check $? "the keys without Shift changed no minutes, level or mark: $(row "$s" 2)"
key_shows "$s" F1 "Vip [♦]" 1
# F10 takes the bar away and the window grows: the next menu starts on row 1.
send "$s" F10
wait_gone "$s" "Ada Quill" 5
check $? "F10 removed the bar"
send "$s" F10
key_shows "$s" 5 "$PROMPT"
send "$s" x
wait_for "$s" "$BOTTOM" 5
[ "$(row "$s" 22)" = "$BOTTOM" ] && [ -z "$(row "$s" 23)" ]
check $? "with the bar gone (F10 twice) the menu is drawn from row 1: bottom border on row 22"
key_shows "$s" F1 " User [Ada Quill" 1
send "$s" M-s
wait_gone "$s" "$BOTTOM" 5
check $? "Alt-S cleared the window"
[[ "$(row "$s" 1)" == " User [Ada Quill"* ]]
check $? "Alt-S left the bar"
# Alt-T: the prompt on the bar rows; BS brings the dot back; the file is shown with paging.
key_shows "$s" M-t "[ Enter path + filename to display or Esc to quit ]" 1
send_text "$s" "PLAIM"
key_shows "$s" BSpace "[PLAI·····" 2
send_text "$s" "N.ASC"
key_shows "$s" Enter "This slot shows PLAIN.ASC"
[[ "$(row "$s" 1)" == " User [Ada Quill"* ]]
check $? "after the prompt the bar shows its page again"
send "$s" M-t
wait_for "$s" "Enter path + filename" 5
key_shows "$s" Escape " User [Ada Quill" 1
send "$s" M-l
expect_exit "$s" 0 10
screen "$s" | grep -qF YOU-ARE-LOCKED-OUT
check $? "Alt-L showed the LOCKOUT screen file"
diff="$(record_diff "$s")"
# SecurityLevel (1143, 2 bytes) 253 -> 0; KillUser (1184) and VipUser (1193) 0 -> 1; the
# minutes left are still 60, so nothing else differs.
[ "$diff" = "1143:253:0 1184:0:1 1193:0:1" ]
check $? "the record holds level 0 and both marks, every other byte as it was read (diff: $diff)"
tm kill-session -t "$s" 2>/dev/null

# ---- chat on the local screen; hot keys act inside it; Alt-Q ends with exit 1 ----
s=chat
start "$s"
key_shows "$s" F2 " LvL [253]" 1
key_shows "$s" M-c "CHAT-BEGINS"
type_keys "$s" "hi sysop"
key_shows "$s" S-Up " Min [ 61]" 2
send "$s" BSpace
wait_gone "$s" "hi sysop" 5
check $? "BS rubbed out the last character"
key_shows "$s" Escape "CHAT-IS-OVER"
screen "$s" | grep -qF "hi syso"
check $? "the hot key inside the chat was not echoed: the chat line is \"hi syso\""
send "$s" M-q
wait_for "$s" "Poff!" 10
check $? "Alt-Q counted down to \"Poff!\""
screen "$s" | grep -qF "The Sysop is throwing you out of the door!" &&
  screen "$s" | grep -qF "Standby as control returns to Harbour Lights" &&
  screen "$s" | grep -qF "5 4 3 2 1 Poff!"
check $? "the throw-out messages and the countdown"
expect_exit "$s" 1 10
# MinutesLeft (1317) carries the minute Shift-Up gave; every other byte is as it was read.
diff="$(record_diff "$s")"
[ "$diff" = "1317:60:61" ]
check $? "the record came back with 61 minutes left and nothing else changed (diff: $diff)"
tm kill-session -t "$s" 2>/dev/null

# ---- Alt-H ----
s=hangup
start "$s"
send "$s" M-h
expect_exit "$s" 0 10
tm kill-session -t "$s" 2>/dev/null

# ---- 25/43/50 lines: VGA and EGA in terminals tall enough, CGA, a terminal too small ----
for v in vga:50 ega:43; do
  s="tall${v%:*}"
  rows=${v#*:}
  E2E_SIZE="80x$rows" start "$s" ZEPHYR_VIDEO="${v%:*}"
  key_shows "$s" S-End "GlyphBox v1.o" 1
  wait_gone "$s" "$BOTTOM" 5
  check $? "${v%:*}: the mode set cleared the screen"
  # A file longer than the window scrolls it to its last row, now row $rows.
  key_shows "$s" 4 "$PROMPT" "$((rows - 1))"
  send "$s" x
  wait_for "$s" "$BOTTOM" 5
  key_shows "$s" S-End "GlyphBox v1.o" 1
  key_shows "$s" 4 "$PROMPT" 24
  [ -z "$(screen "$s" | sed -n "26,${rows}p" | tr -d ' \n')" ]
  check $? "${v%:*}: back in 25 lines, rows 26..$rows of the terminal are blank"
  send "$s" x
  wait_for "$s" "$BOTTOM" 5
  send "$s" Escape
  expect_exit "$s" 0 10
  tm kill-session -t "$s" 2>/dev/null
done

s=tallcga
start "$s" ZEPHYR_VIDEO=cga
key_shows "$s" F3 " UL Week [" 1
send "$s" S-End
wait_gone "$s" "$BOTTOM" 5
check $? "cga: Shift-End set the normal mode again (the screen was cleared)"
[[ "$(row "$s" 1)" == " UL Week ["* ]] && [ "$(tm display-message -p -t "$s:0" '#{pane_height}')" = 25 ]
check $? "cga: the bar was redrawn with its page"
key_shows "$s" 4 "$PROMPT" 24
send "$s" x
wait_for "$s" "$BOTTOM" 5
send "$s" Escape
expect_exit "$s" 0 10
tm kill-session -t "$s" 2>/dev/null

s=toosmall
start "$s"
key_shows "$s" S-End "or press Shift-End to go back to 25 lines."
screen "$s" | grep -qF "This screen needs a terminal of at least 80x50; this one is 80x25."
check $? "a terminal too small for 50 lines says so"
key_shows "$s" S-End "GlyphBox v1.o" 1
send "$s" Escape
expect_exit "$s" 0 10

e2e_finish
