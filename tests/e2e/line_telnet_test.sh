#!/usr/bin/env bash
# A caller over a loopback telnet line sees what the sysop sees below the status bar, for the
# UART driver and the FOSSIL driver: first the scripted caller (the menu screen compared row
# for row, a slot's art byte for byte with its 0xFF bytes, the prompt, the farewell, EOF and
# exit 0), then Debian's telnet client in a tmux pane of the window's size (80x23, its
# output shown as CP437) driving the same call by keys.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
e2e_require_tmux
line_init

CREDIT="GlyphBox v1.o"

for drv in "${LINE_DRIVERS[@]}"; do
  name="$(driver_name "$drv")"
  note "---- $name (CommDriver $drv): scripted caller ----"
  node_files "$drv" 60
  s="call$drv"
  PORT="$(free_port)"
  door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" \
    ZEPHYR_CLOCK=x1 -- -N1
  caller_start "$s" --connect "127.0.0.1:$PORT" --telnet <<EOF
wait $BOTTOM
sleep 300
snap $WORK/$s.menu.caller
waitfile $WORK/$s.menu.done
send 1
wait $PROMPT
sleep 300
snap $WORK/$s.art.caller
waitfile $WORK/$s.art.done
send x
wait $BOTTOM
send \e
wait $CREDIT
eof
EOF
  until="$(deadline 20)"
  for step in menu art; do
    while [ ! -f "$WORK/$s.$step.caller" ] && [ ! -f "$WORK/$s.crc" ] && ! expired "$until"; do
      sleep 0.05
    done
    if [ -f "$WORK/$s.$step.caller" ]; then
      local_rows "$s" "$WORK/$s.$step.local"
      anchor="$BOTTOM"
      [ "$step" = art ] && anchor="ZEPHYR-ART-TOP"
      before=21 after=1
      [ "$step" = art ] && before=0 after=9
      out="$(same_block "$WORK/$s.$step.local" "$WORK/$s.$step.caller" "$anchor" "$before" "$after")"
      check $? "$name: the caller's $step screen equals the sysop's window $out"
    else
      fail "$name: the caller never reached the $step screen"
    fi
    touch "$WORK/$s.$step.done"
  done
  expect_caller "$s" 30 "$name: scripted call: menu, slot 1, key, menu, Esc, farewell, EOF"
  expect_exit "$s" 0 10
  out="$(raw_has_file "$WORK/$s.raw" "$DOORDIR/ART.ANS")"
  check $? "$name: slot 1's art arrived byte for byte, 0xFF bytes included $out"
  grep -qaF " Press any key to resume to " "$WORK/$s.raw"
  check $? "$name: the prompt arrived"
  python3 - "$WORK/$s.raw" <<'PY'
import sys
raw = open(sys.argv[1], 'rb').read()
tail = raw[raw.rfind(b'\x1b[2J'):]
sys.exit(0 if b'         GlyphBox ' in tail and b'v1.o' in tail.split(b'         GlyphBox ')[-1] else 1)
PY
  check $? "$name: the farewell credit came after the last menu"
  tm kill-session -t "$s" 2>/dev/null
done

# ---- a VT-style caller (xterm, PuTTY: ESC [2J does not home the cursor) ----
# The menu's frame and its captions land on the rows the sysop sees, the first time and
# after a slot, because every clear of the screen also homes the cursor.
drv="${LINE_DRIVERS[0]}"
name="$(driver_name "$drv")"
note "---- $name (CommDriver $drv): VT-style caller ----"
node_files "$drv" 60
s="vt$drv"
PORT="$(free_port)"
door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" ZEPHYR_CLOCK=x1 -- -N1
caller_start "$s" --connect "127.0.0.1:$PORT" --telnet --vt <<EOF
wait $BOTTOM
sleep 300
snap $WORK/$s.menu1.caller
waitfile $WORK/$s.menu1.done
send 3
wait Third plain line
wait $PROMPT
send x
wait Plain text
sleep 300
snap $WORK/$s.menu2.caller
waitfile $WORK/$s.menu2.done
send \e
wait $CREDIT
eof
EOF
until="$(deadline 20)"
for step in menu1 menu2; do
  while [ ! -f "$WORK/$s.$step.caller" ] && [ ! -f "$WORK/$s.crc" ] && ! expired "$until"; do sleep 0.05; done
  if [ -f "$WORK/$s.$step.caller" ]; then
    local_rows "$s" "$WORK/$s.$step.local"
    out="$(same_rows "$WORK/$s.$step.local" "$WORK/$s.$step.caller")"
    check $? "$name: VT-style caller's $step, row for row, equals the sysop's window $out"
  else
    fail "$name: the VT-style caller never reached $step"
  fi
  touch "$WORK/$s.$step.done"
done
expect_caller "$s" 30 "$name: VT-style caller: menu, slot 3, key, menu, Esc, farewell, EOF"
expect_exit "$s" 0 10
tm kill-session -t "$s" 2>/dev/null

# ---- Debian's telnet client in a pane of the window's size ----
if ! command -v telnet >/dev/null 2>&1; then
  echo "SKIP: telnet is not installed; the real client part is skipped"
  e2e_finish
fi
write_cp437_pty "$WORK/cp437_pty.py"
for drv in "${LINE_DRIVERS[@]}"; do
  name="$(driver_name "$drv")"
  note "---- $name (CommDriver $drv): telnet client in tmux ----"
  node_files "$drv" 60
  s="door$drv"
  t="telnet$drv"
  PORT="$(free_port)"
  door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" \
    ZEPHYR_CLOCK=x1 -- -N1
  sleep 0.3
  E2E_SIZE=80x23 program_start "$t" "$WORK" TERM=xterm -- python3 "$WORK/cp437_pty.py" \
    telnet 127.0.0.1 "$PORT"
  if ! wait_for "$t" "$BOTTOM" 15 || ! wait_for "$s" "$BOTTOM" 5; then
    fail "$name: the menu did not show in the telnet client and on the local screen"
    show_screen "$t" >&2
    show_screen "$s" >&2
    tm kill-session -t "$s" 2>/dev/null
    tm kill-session -t "$t" 2>/dev/null
    continue
  fi
  sleep 0.5
  local_rows "$s" "$WORK/$t.menu.local"
  screen "$t" >"$WORK/$t.menu.pane"
  out="$(same_block "$WORK/$t.menu.local" "$WORK/$t.menu.pane" "$BOTTOM" 21 0)"
  check $? "$name: telnet client's menu equals the sysop's window $out"

  send "$t" 1
  if wait_for "$t" "$PROMPT" 10 && wait_for "$s" "$PROMPT" 5; then
    sleep 0.3
    local_rows "$s" "$WORK/$t.art.local"
    screen "$t" >"$WORK/$t.art.pane"
    out="$(same_block "$WORK/$t.art.local" "$WORK/$t.art.pane" "ZEPHYR-ART-TOP" 0 8)"
    check $? "$name: telnet client's slot screen (art, prompt) equals the sysop's window $out"
  else
    fail "$name: the slot's prompt did not show in the telnet client"
    show_screen "$t" >&2
  fi
  send "$t" Space
  wait_for "$t" "$BOTTOM" 10
  check $? "$name: a key in the telnet client brings the menu back"
  sleep 0.3
  send "$t" Escape
  expect_exit "$s" 0 10
  wait_for "$t" "$CREDIT" 5
  check $? "$name: the telnet client shows the farewell"
  wait_for "$t" "Connection closed by foreign host." 5
  check $? "$name: the telnet client sees the line closed after the farewell"
  tm kill-session -t "$s" 2>/dev/null
  tm kill-session -t "$t" 2>/dev/null
done

e2e_finish
