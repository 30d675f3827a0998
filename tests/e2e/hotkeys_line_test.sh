#!/usr/bin/env bash
# The sysop's hot keys on a remote call: a telnet caller on a loopback port (UART driver)
# and the sysop in tmux. The bar keys send the caller nothing; the caller's own bytes that
# look like hot keys (ESC [ A, ESC O P, 0xBB..0xC4, 0x90..0xB2, NUL + scan code) never act
# as one; Alt-S, Alt-G and Shift-Home reach the caller; the chat runs both ways in the
# two chat colours, a hot key inside it is not echoed, and the caller's OSC, DCS, title,
# mode and reset sequences change nothing in the sysop's terminal; Alt-T types a file
# with "More" prompts by the caller's screen length; Alt-L locks the caller out (exit 0,
# level 0 in the record). Then Alt-H with the FOSSIL driver, and Alt-Q on lines the BBS
# handed to the door (fd with the UART, stdio with FOSSIL): exit 1, and the line stays up.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
e2e_require_tmux
line_init
write_inherit_helper "$WORK/bbs_parent.py"

TEXT="$WORK/text"
mkdir -p "$TEXT"
printf '\033[0mCHAT-BEGINS\r\n' >"$TEXT/CHATSTART.ANS"
printf '\033[0mCHAT-IS-OVER\r\n' >"$TEXT/CHATEND.ANS"
printf 'YOU-ARE-LOCKED-OUT\r\n' >"$TEXT/LOCKOUT.ASC"
for i in 1 2 3 4 5 6 7; do printf 'TYPE-LINE-%d\r\n' "$i"; done >"$DOORDIR/TYPEME.TXT"
printf 'TYPE-LAST-LINE\r\n' >>"$DOORDIR/TYPEME.TXT"
USER_SGR='\x1B[0;1;36m'
SYSOP_SGR='\x1B[0;1;33m'
# The menu's last bytes: the empty caption of slot 8 (row 21) in the caption colour. The
# bottom border shows before them, and a menu may reach the caller in more than one piece.
MENU_END='\e[21;15H\e[0;36m'

# node DRIVER: a remote caller on COM1 with 60 minutes, level 100 and a 5-line screen.
node() {
  "$DROP" make doorinfo "$BBS/HRBDOOR.DA1" "UserName=Remote Caller" UserLocation=Harbourside \
    LocalLogon=0 ComPortNumber=1 "CommDriver=$1" MinutesLeft=60 SecurityLevel=100 \
    ScreenLength=5 AnsiGraphics=1 BaudRate=38400 || die "zephyr-drop could not make HRBDOOR.DA1"
  "$DROP" make bbsconfig "$BBS/HARBOR.CF1" "TextFilesDir=$TEXT/" "BoardName=Harbour Lights" \
    "ChatSysopColour=$SYSOP_SGR" "ChatUserColour=$USER_SGR" ||
    die "zephyr-drop could not make HARBOR.CF1"
  cp "$BBS/HRBDOOR.DA1" "$WORK/record.before"
}

# logged NAME SECONDS LOG: waits until a caller's log kept outside $WORK (an inherited
# call's) has a line for NAME.
logged() {
  local until log=$3
  until="$(deadline "$2")"
  until grep -q "^$1 " "$log" 2>/dev/null; do
    expired "$until" && return 1
    sleep 0.03
  done
}

# raw_between A B: the caller's raw bytes between its counts A and B, as Python repr.
raw_between() {
  python3 - "$WORK/line.raw" "$(caller_mark line "$1")" "$(caller_mark line "$2")" <<'PY'
import sys
raw = open(sys.argv[1], 'rb').read()
print(repr(raw[int(sys.argv[2]):int(sys.argv[3])]))
PY
}

# The terminal state a caller's sequences must not reach: title, modes, size.
term_state() {
  tm display-message -p -t "$1:0" \
    '#{pane_title}|#{alternate_on}|#{cursor_flag}|#{keypad_flag}|#{keypad_cursor_flag}|#{mouse_any_flag}|#{insert_flag}|#{origin_flag}|#{wrap_flag}|#{pane_width}x#{pane_height}'
}

# Caller bytes that are hot keys on the sysop's keyboard: cursor and function-key
# sequences, the one-byte codes of F1..F10, Alt-Q..Alt-M and the cursor block, and NUL
# followed by the scan codes of Alt-Q, Alt-L and F1.
HOTBYTES='\e[A\eOP\eOQ'
for b in $(seq $((0xBB)) $((0xC4))) $(seq $((0x90)) $((0xB2))) $(seq $((0xC7)) $((0xD3))); do
  HOTBYTES+="$(printf '\\x%02X' "$b")"
done
HOTBYTES+='\x00\x10\x00\x26\x00\x3B'
# Sequences a terminal would act on: window titles, OSC colours, DCS, private modes
# (alternate screen, application keys, mouse, reverse video, hidden cursor), a resize,
# a full reset and a clear.
NASTY='\e]0;EVIL-TITLE\a\e]2;EVIL2\e\\\e]4;1;rgb:ff/00/00\a\eP1$qm\e\\\e[?1049h\e[?1h\e=\e[?1000h\e[?5h\e[?25l\e[8;50;132t\ec\e[2J'

# ---- one call through every key that talks to the caller, ended by Alt-L ----
node 0
s=line
PORT="$(free_port)"
door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" \
  ZEPHYR_CLOCK=10:00:10 -- -N1
caller_start "$s" --connect "127.0.0.1:$PORT" --telnet <<EOF
timeout 15000
wait $BOTTOM
waitraw $MENU_END
count menu
waitfile $WORK/go.bar
sleep 300
count bar
send $HOTBYTES
count hot
waitfile $WORK/go.noise
waitraw \x07
count noise
waitraw CHAT-BEGINS
send hello\r
wait hi there
send \r$HOTBYTES\r
send $NASTY\r
send CALLER-DONE\r
wait CALLER-DONE
# and the echo of its CR, so that nothing of the caller's own line comes after the count
waitraw ${USER_SGR}N${USER_SGR}E\r\n${USER_SGR}\r
count chatkey
waitfile $WORK/go.chatkey
sleep 300
count chatkey2
waitraw CHAT-IS-OVER
waitraw More [Y/n] >
send y
waitraw TYPE-LAST-LINE
waitraw YOU-ARE-LOCKED-OUT
eof
EOF
wait_for "$s" "$BOTTOM" 15 || die "the door never showed its menu" "$s"
wait_mark line menu 10 || die "the caller never saw the menu" "$s"
before_state="$(term_state "$s")"
# Hot keys only: none of them ends the key wait, so none discards the keys behind it.
for k in F1 F3 F4 F5 F6 F7 F8 F9 F10 F10 F1 S-IC S-DC S-Up S-Down S-PageUp S-PageDown; do
  send "$s" "$k"
done
key_shows "$s" F2 " LvL [100]" 1
[[ "$(row "$s" 2)" == " Min [ 60]"*"Kill User [♦]"* ]]
check $? "the sysop's keys were done: page 2 with 60 minutes and the kill mark"
touch "$WORK/go.bar"
wait_mark line hot 10 || die "the caller never sent its hot-key bytes" "$s"
sleep 0.5  # time for the door to act on them, if it would
still_running "$s" && [[ "$(row "$s" 1)" == " LvL [100]"* ]] && [[ "$(row "$s" 2)" == " Min [ 60]"* ]]
check $? "the caller's hot-key bytes at the menu acted as nothing: door running, bar and records as they were"
send "$s" M-s
send "$s" M-g
send "$s" S-Home
touch "$WORK/go.noise"
wait_mark line noise 10 || die "the caller never got Alt-S, Alt-G and Shift-Home" "$s"

send "$s" M-c
wait_for "$s" "hello" 10
check $? "the caller's text shows on the sysop's screen"
type_keys "$s" "hi there"
wait_mark line chatkey 10 || die "the caller did not finish its chat lines" "$s"
wait_for "$s" "CALLER-DONE" 10
key_shows "$s" S-Up " Min [ 61]" 2
touch "$WORK/go.chatkey"
wait_mark line chatkey2 10
after_state="$(term_state "$s")"
[ "$before_state" = "$after_state" ]
check $? "the caller's sequences changed nothing in the sysop's terminal ($before_state / $after_state)"
still_running "$s" && [[ "$(row "$s" 1)" == " LvL [100]"* ]]
check $? "the caller's hot-key bytes inside the chat acted as nothing"
screen "$s" | grep -qF "EVIL-TITLE" && screen "$s" | grep -qF "hi there"
check $? "the caller's sequences show as text cells, the chat before them is still there"
tm capture-pane -p -e -t "$s:0" | python3 -c '
import re, sys
screen = sys.stdin.read()
# Each side in its colour on the sysop screen: light cyan for the caller, yellow for the
# sysop (36 or 96, 33 or 93, as the terminal has 8 or 16 colours).
def colour_of(word):
    i = screen.find(word)
    if i < 0:
        return None
    sgr = re.findall(r"\x1b\[([0-9;]*)m", screen[:i])
    return sgr[-1] if sgr else ""
caller, sysop = colour_of("hello"), colour_of("i there")
def has(sgr, codes):
    return sgr is not None and any(p in codes for p in sgr.split(";"))
sys.exit(0 if has(caller, ("36", "96")) and has(sysop, ("33", "93")) else 1)'
check $? "the sysop's screen shows the caller in cyan and the sysop in yellow"
send "$s" Escape
wait_for "$s" "CHAT-IS-OVER" 10
check $? "Esc ended the chat with CHATEND"

# Alt-T: the name is typed on the bar rows (BS brings the dot back), the file goes to the
# caller with a "More" prompt after every 4 lines (ScreenLength 5).
key_shows "$s" M-t "Enter path + filename to display or Esc to quit" 1
send_text "$s" "TYPEMX"
key_shows "$s" BSpace "[TYPEM······" 2
send_text "$s" "E.TXT"
send "$s" Enter
wait_for "$s" "TYPE-LAST-LINE" 10
check $? "the file was typed to the caller and the local screen"
[[ "$(row "$s" 1)" == " LvL [100]"* ]]
check $? "the bar shows page 2 again after the prompt"
send "$s" M-l
expect_caller "$s" 20 "the caller saw the chat, the file, the LOCKOUT screen, then the line closed"
expect_exit "$s" 0 10
# What the caller received, part by part.
[ "$(raw_between menu bar)" = "b''" ]
check $? "the bar keys sent the caller nothing (got $(raw_between menu bar))"
python3 - "$WORK/$s.raw" "$(caller_mark "$s" hot)" "$(caller_mark "$s" noise)" <<'PY'
import re, sys
raw = open(sys.argv[1], 'rb').read()[int(sys.argv[2]):int(sys.argv[3])]
# ClearScreen's sequence (with a cursor home after the clear or without), then the noise.
sys.exit(0 if re.fullmatch(rb'\x1b\[2J(\x1b\[H)?[\x21-\xfe]{8,22}\x07', raw) else 1)
PY
check $? "Alt-S, Alt-G, Shift-Home: ESC[2J, 8..22 characters 33..254, BEL (got $(raw_between hot noise))"
[ "$(raw_between chatkey chatkey2)" = "b''" ]
check $? "Shift-Up inside the chat acted and was not echoed to the caller (got $(raw_between chatkey chatkey2))"
python3 - "$WORK/$s.raw" "$(caller_mark "$s" noise)" "$USER_SGR" "$SYSOP_SGR" <<'PY'
import sys
raw = open(sys.argv[1], 'rb').read()[int(sys.argv[2]):]
u = sys.argv[3].encode().decode('unicode_escape').encode('latin-1')
s = sys.argv[4].encode().decode('unicode_escape').encode('latin-1')
ok = b''.join(u + bytes([c]) for c in b'hello') + b'\r\n' + u + b'\r' in raw
ok = ok and b''.join(s + bytes([c]) for c in b'hi there') in raw
ok = ok and (u + b'\xbb' + u + b'\xbc') in raw and (u + b'\x10' + u + b'&' + u + b';') in raw
sys.exit(0 if ok else 1)
PY
check $? "the caller got both sides' keys, each after its chat colour, and its own hot-key bytes echoed as characters"

grep -aqF $'TYPE-LINE-4\r\n\e[sMore [Y/n] >' "$WORK/$s.raw"
check $? "the caller got the More prompt after 4 lines"
diff="$(python3 - "$WORK/record.before" "$BBS/HRBDOOR.DA1" <<'PY'
import sys
a, b = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
print(' '.join('%d:%d:%d' % (i, x, y) for i, (x, y) in enumerate(zip(a, b)) if x != y) if len(a) == len(b) else 'size')
PY
)"
# SecurityLevel (1143) 100 -> 0, KillUser (1184) and VipUser (1193) set, MinutesLeft (1317)
# 61 after Shift-Up.
[ "$diff" = "1143:100:0 1184:0:1 1193:0:1 1317:60:61" ]
check $? "the record holds level 0, both marks and 61 minutes; every other byte as read (diff: $diff)"
tm kill-session -t "$s" 2>/dev/null

# ---- Alt-H with the FOSSIL driver ----
node 3
s=hangup
PORT="$(free_port)"
door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" -- -N1
caller_start "$s" --connect "127.0.0.1:$PORT" --telnet <<EOF
wait $BOTTOM
count menu
eof
EOF
wait_for "$s" "$BOTTOM" 15 || die "the door never showed its menu" "$s"
wait_mark "$s" menu 10 || die "FOSSIL: the caller never saw the menu" "$s"
send "$s" M-h
expect_caller "$s" 15 "FOSSIL: Alt-H closed the caller's line"
expect_exit "$s" 0 10
tm kill-session -t "$s" 2>/dev/null

# ---- Alt-Q on a line the BBS handed over: exit 1, the line stays up ----
for run in fd:0 stdio:3; do
  mode=${run%:*} drv=${run#*:}
  name="$(driver_name "$drv")/$mode"
  node "$drv"
  s="quit$mode"
  out="$WORK/$s.d"
  cat >"$WORK/$s.scr" <<EOF
wait $BOTTOM
mark menu
waitraw Standby as control returns to Harbour Lights
mark standby
waitraw 5 4 3 2 1 Poff!
mark poff
waitraw PARENT-STILL-HERE
eof
EOF
  inherited_start "$s" "$mode"
  wait_for "$s" "$BOTTOM" 15 || die "$name: the door never showed its menu" "$s"
  logged menu 10 "$out/caller.log" || die "$name: the caller never saw the menu" "$s"
  send "$s" M-q
  code="$(wait_exit "$s" 30)"
  [ "$code" = 0 ]
  check $? "$name: the BBS helper finished (exit $code)"
  [ "$(cat "$out/door.rc" 2>/dev/null)" = 1 ]
  check $? "$name: Alt-Q ended the door with exit 1 (got $(cat "$out/door.rc" 2>/dev/null))"
  grep -aq PARENT-STILL-HERE "$out/caller.raw" 2>/dev/null && grep -qx "caller exit 0" "$out/parent.txt"
  check $? "$name: the line stayed up after the throw-out: the BBS could still use it"
  grep -aqF "The Sysop is throwing you out of the door!" "$out/caller.raw"
  check $? "$name: the caller got the throw-out message"
  a="$(sed -n 's/^standby //p' "$out/caller.log")" b="$(sed -n 's/^poff //p' "$out/caller.log")"
  # Without the pauses reaching the line the countdown arrives at once (0 ms); the pauses
  # are calibrated delay loops, which run short on a loaded machine, so the bound is loose.
  [ -n "$a" ] && [ -n "$b" ] && [ $((b - a)) -ge 400000 ]
  check $? "$name: the countdown reached the caller with its pauses ($(((${b:-0} - ${a:-0}) / 1000)) ms, 5 x 200 ms)"
  if [ -s "$out/caller.err" ]; then sed 's/^/    caller| /' "$out/caller.err" >&2; fi
  tm kill-session -t "$s" 2>/dev/null
done

e2e_finish
