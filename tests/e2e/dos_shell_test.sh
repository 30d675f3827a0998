#!/usr/bin/env bash
# The sysop's DOS shell with a telnet caller, for the UART and the FOSSIL driver: Alt-J
# tells the caller "SysOp has left the building...", the sysop gets the host shell with
# the door's prompt (its text, the path and ">"), a command runs, EXIT brings the door
# back redrawn, the caller sees "Thnx for waiting." and the call goes on; what the caller
# typed during the shell is discarded. Then the same with no EMS or XMS (a swap file in
# TMP, gone afterwards).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
e2e_require_tmux
line_init

CREDIT="GlyphBox v1.o"
PROMPT_TEXT='Type "EXIT" to return to ZEPHYR Version 2.67'

# typed N: N bytes of keys that would act at the menu (slots 1 and 2, Esc), in the
# caller's script notation.
typed() {
  python3 -c 'import sys; n = int(sys.argv[1]); print("".join("12\x1b"[i % 3] for i in range(n)).replace("\x1b", "\\e"))' "$1"
}

# run_call DRIVER LABEL KEYS [VAR=VALUE...]: a call whose caller types KEYS during the shell.
run_call() {
  local drv=$1 label=$2 keys=$3
  shift 3
  local name s
  name="$(driver_name "$drv") $label"
  s="shell$drv$label"
  node_files "$drv" 60
  PORT="$(free_port)"
  door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" "$@" -- -N1
  caller_start "$s" --connect "127.0.0.1:$PORT" --telnet <<EOF
wait $BOTTOM
waitraw SysOp has left the building...
waitfile $WORK/$s.inshell
send $keys
waitfile $WORK/$s.typed
timeout 20000
waitraw Thnx for waiting.
waitfile $WORK/$s.back
send 3
wait Third plain line
send x
wait $BOTTOM
send \e
wait $CREDIT
eof
EOF
  wait_for "$s" "$BOTTOM" 15 || die "$name: the door did not reach its menu" "$s"
  send "$s" M-j
  expect_screen "$s" "$PROMPT_TEXT" 10
  # The prompt's second line is the path and ">".
  screen "$s" | grep -qF -- "$DOORDIR>"
  check $? "$name: the prompt shows the path and \">\""
  touch "$WORK/$s.inshell"
  sleep 0.3  # the caller's key reaches the door's line while the shell runs
  touch "$WORK/$s.typed"
  # The swap directory as the shell sees it: the image is open in the door without a name.
  send_text "$s" "echo shell-ran-\$((6*7)) swapfiles-\$(ls -A \${TMP:-/nonexistent} 2>/dev/null | wc -l)"
  send "$s" Enter
  expect_screen "$s" "shell-ran-42" 10
  if [ "$label" = file ]; then
    screen "$s" | grep -qF "swapfiles-0"
    check $? "$name: no swap file by name in TMP while the shell runs"
  fi
  send_text "$s" "exit"
  send "$s" Enter
  expect_screen "$s" "Thnx for waiting." 10
  screen "$s" | grep -qF -- "$BOTTOM"
  check $? "$name: the door's screen is redrawn after EXIT"
  touch "$WORK/$s.back"
  expect_caller "$s" 30 "$name: the call goes on after the shell (slot 3, menu, Esc, farewell)"
  expect_exit "$s" 0 10
  ! grep -qaE "ZEPHYR-ART-TOP|BIG-END-MARK" "$WORK/$s.raw"
  check $? "$name: the keys the caller typed during the shell were discarded (none acted)"
  tm kill-session -t "$s" 2>/dev/null
}

# Keys typed during the shell, 1 to 5000 of them: none acts after EXIT, on either driver.
for drv in "${LINE_DRIVERS[@]}"; do
  for n in 1 2 3 100 5000; do
    run_call "$drv" "ems-$n-keys" "$(typed "$n")"
  done
done
mkdir -p "$WORK/tmp"
run_call "${LINE_DRIVERS[0]}" file "$(typed 3)" ZEPHYR_EMS=0 ZEPHYR_XMS=0 "TMP=$WORK/tmp"
[ -z "$(ls -A "$WORK/tmp")" ]
check $? "no swap file is left in TMP"
# A shell that cannot start (COMSPEC names nothing, drive Z holds no COMMAND.COM): the
# sysop's screen and the log say why, the caller gets none of it and the call goes on.
s=noshell
mkdir -p "$WORK/empty"
node_files 0 60
PORT="$(free_port)"
door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" \
  'COMSPEC=C:\NO\SUCH.COM' "ZEPHYR_DRIVES=C=/,Z=$WORK/empty" "ZEPHYR_LOG=$WORK/$s.log" -- -N1
caller_start "$s" --connect "127.0.0.1:$PORT" --telnet <<EOF
wait $BOTTOM
waitraw Thnx for waiting.
waitfile $WORK/$s.seen
send 3
wait Third plain line
send x
wait $BOTTOM
send \e
eof
EOF
wait_for "$s" "$BOTTOM" 15 || die "no shell: the door did not reach its menu" "$s"
send "$s" M-j
expect_screen "$s" "DOS shell not started: no command processor" 10
touch "$WORK/$s.seen"
expect_caller "$s" 30 "no shell: the call goes on"
expect_exit "$s" 0 10
! grep -qaF "DOS shell not started" "$WORK/$s.raw"
check $? "no shell: the caller got nothing of the reason"
grep -qF "shell: not started (result 519): no command processor" "$WORK/$s.log"
check $? "no shell: the log says why"
e2e_finish
