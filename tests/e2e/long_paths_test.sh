#!/usr/bin/env bash
# One call with every folder long: the door's own folder, HARBOR (about 100 characters
# deep) and TMP (a dotted mktemp-style name below a deep folder), COMSPEC=/bin/bash in host
# form, no EMS or XMS. The records are found (the caller is served), Alt-J runs bash with
# the swap file in TMP, the call goes on after `exit`, nothing is left in TMP, the records
# are written back, and the log says which drive letter stands for which folder and where
# the door was swapped.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
e2e_require_tmux
line_init

deep="$WORK"
while [ ${#deep} -lt $((${#WORK} + 100)) ]; do deep="$deep/folder.with.dots"; done
BBS="$deep/bbs.node.one"
DOORDIR="$deep/door.folder.name"
mkdir -p "$BBS" "$DOORDIR"
SWAPDIR="$(mktemp -d "$deep/tmp.XXXXXXXXXX")"
make_door_dir "$DOORDIR"
node_files 0 60
LOG="$WORK/door.log"
s=long
PORT="$(free_port)"
door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" \
  ZEPHYR_EMS=0 ZEPHYR_XMS=0 "TMP=$SWAPDIR" COMSPEC=/bin/bash "ZEPHYR_LOG=$LOG" -- -N1
caller_start "$s" --connect "127.0.0.1:$PORT" --telnet <<EOF
wait $BOTTOM
waitraw SysOp has left the building...
timeout 20000
waitraw Thnx for waiting.
waitfile $WORK/$s.back
send 3
wait Third plain line
send x
wait $BOTTOM
send \e
eof
EOF
wait_for "$s" "$BOTTOM" 15 || die "the door did not reach its menu" "$s"
send "$s" M-j
send_text "$s" 'echo ran-$((6*7))-${BASH_VERSION:+bash} files-$(ls -A "$TMP" | wc -l)'
send "$s" Enter
expect_screen "$s" "ran-42-bash files-0" 10
send_text "$s" "exit"
send "$s" Enter
expect_screen "$s" "Thnx for waiting." 10
touch "$WORK/$s.back"
expect_caller "$s" 30 "the records under a HARBOR of ${#BBS} characters are read (the caller is served) and the call goes on after the shell"
expect_exit "$s" 0 10
[ -z "$(ls -A "$SWAPDIR")" ]
check $? "no swap file is left in TMP"
grep -qF "record HRBDOOR.DA1 ($BBS/HRBDOOR.DA1): written back" "$LOG"
check $? "the door-info record was written back"
for folder in "$DOORDIR" "$BBS" "$SWAPDIR"; do
  grep -qF "stands for \"$folder\"" "$LOG"
  check $? "the log names the drive letter of $(basename "$folder")"
done
grep -qF "(/bin/bash), swapped to a file in " "$LOG" && grep -qF "($SWAPDIR)" "$LOG"
check $? "the log says which program ran and where the door was swapped"
tm kill-session -t "$s" 2>/dev/null
e2e_finish
