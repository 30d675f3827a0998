#!/usr/bin/env bash
# A BBS.DAT shorter than one 139-byte record under a caption with @TOTALSCALLS@: the door
# clears the screen and shows the trapped run-time error report with "I/O ERROR: Disk read
# error, read past eof on Typed File at SSSS:OOOO", writes the records back and ends with
# exit code 0. Also when the file is cut short in the middle of a call. A BBS.DAT that
# cannot be opened gives an empty value and the rest of the caption still expands.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux

e2e_require_drop
BBS="$WORK/bbs"
DOORDIR="$WORK/door"
mkdir -p "$DOORDIR"
printf 'unused\r\nunused\r\nONE\r\n[@TOTALSCALLS@] calls, [@TODAYCALLS@] today, @USERNAME@\r\n' >"$DOORDIR/GLYPHBOX.CFG"
printf 'slot one art\r\n' >"$DOORDIR/ONE.ANS"
IOLINE_RE='^  I/O ERROR: Disk read error, read past eof on Typed File at [0-9A-F]{4}:[0-9A-F]{4}$'

fresh_node() {
  rm -rf "$BBS"
  mkdir -p "$BBS"
  cp "$SAMPLE"/{HRBDOOR.DA1,HARBOR.CF1,CONFER.CFG,BBS.DAT} "$BBS/"
  # An old time stamp, so a write-back shows even when the bytes come out the same.
  touch -d '2000-01-01 00:00:00' "$BBS/HRBDOOR.DA1" "$BBS/HARBOR.CF1"
}
written() { [ "$(stat -c %Y "$1")" -gt 946771200 ]; }
minutes_left() { "$DROP" show "$BBS/HRBDOOR.DA1" | sed -n 's/^MinutesLeft=//p'; }

# report_shown SESSION: the report's lines, in order, on the cleared screen.
report_shown() {
  local s=$1 text
  text="$(screen "$s")"
  grep -qF "  * ZEPHYR has trapped a runtime error." <<<"$text"
  check $? "$s: \"  * ZEPHYR has trapped a runtime error.\""
  grep -qF "  let an error in a door ruine your bbs." <<<"$text"
  check $? "$s: the report's explanation"
  grep -qE "$IOLINE_RE" <<<"$text"
  check $? "$s: \"$(grep -E "$IOLINE_RE" <<<"$text")\""
  ! grep -qF "$BOTTOM" <<<"$text" && ! grep -qF "calls, [" <<<"$text"
  check $? "$s: the menu was cleared away"
  [ "$(grep -n "trapped a runtime error" <<<"$text" | cut -d: -f1)" -lt "$(grep -nE "$IOLINE_RE" <<<"$text" | cut -d: -f1)" ]
  check $? "$s: the error line comes below the heading"
}

# ---- 10 bytes from the start: the first menu fails ----
fresh_node
head -c 10 "$SAMPLE/BBS.DAT" >"$BBS/BBS.DAT"
door_start short "$DOORDIR" HARBOR="$BBS" ZEPHYR_CLOCK=10:00:30x1 -- -N1
expect_screen short "ZEPHYR has trapped a runtime error." 15
expect_exit short 0 10
report_shown short
written "$BBS/HRBDOOR.DA1" && written "$BBS/HARBOR.CF1"
check $? "both records were written back"
[ "$(minutes_left)" = 60 ] && [ "$(stat -c %s "$BBS/BBS.DAT")" = 10 ]
check $? "MinutesLeft stays 60 a moment into the call; BBS.DAT is left as it was"
tm kill-session -t short 2>/dev/null

# ---- cut short in the middle of a call: the next menu fails ----
fresh_node
# At x20 the inactivity warning comes 6 s and the end 9 s after a key: a loaded machine
# keeps well inside that. Each key is sent as soon as its screen shows; the emulated time
# spent is bounded by the wall time the call took, measured here.
start_us="$(now_us)"
door_start mid "$DOORDIR" HARBOR="$BBS" ZEPHYR_CLOCK=10:00:30x20 -- -N1
expect_screen mid "[1234] calls, [17] today, Jane Doe" 15
send mid 1
expect_screen mid "slot one art" 10
# At least 90 emulated seconds into the call before the next menu is drawn.
while [ $(($(now_us) - start_us)) -lt 4500000 ]; do sleep 0.05; done
head -c 10 "$SAMPLE/BBS.DAT" >"$BBS/BBS.DAT"
send mid x
expect_screen mid "ZEPHYR has trapped a runtime error." 10
expect_exit mid 0 10
report_shown mid
m="$(minutes_left)"
spent=$(((($(now_us) - start_us) * 20 / 1000000 + 59) / 60))
[ "$m" -le 59 ] && [ "$m" -ge $((60 - spent)) ]
check $? "the records were written back with the minutes left after 1..$spent emulated minutes (got $m)"

# ---- BBS.DAT missing: empty values, the rest expands ----
fresh_node
rm "$BBS/BBS.DAT"
door_start gone "$DOORDIR" HARBOR="$BBS" ZEPHYR_CLOCK=x1 -- -N1
expect_screen gone "[] calls, [] today, Jane Doe" 15
send gone Escape
expect_exit gone 0 10

e2e_finish
