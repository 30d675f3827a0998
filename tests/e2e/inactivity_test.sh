#!/usr/bin/env bash
# Inactivity in a key wait, on a fast clock: the warning after 120 s (on the line above,
# cursor put back, bell rung unless -Q), the TIMEOUT screen, "ZEPHYR: Inactivity occured
# at ..." after 180 s and exit code 0; a key restarts the count. Headless and in a terminal.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux

DOORDIR="$WORK/door"
mkdir -p "$DOORDIR"
printf 'unused\r\nunused\r\nONE\r\nFirst slot\r\n' >"$DOORDIR/GLYPHBOX.CFG"
printf 'slot one art\r\n' >"$DOORDIR/ONE.ANS"
# Without host BBS records the text-file folder is empty, so TIMEOUT is looked for here.
printf 'TIMEOUT-SCREEN-SHOWN\r\n' >"$DOORDIR/TIMEOUT.ASC"
before="$(tree_digest "$DOORDIR")"
WARNING="Warning: Inactivity timeout in 60 sec."
ENDLINE="ZEPHYR: Inactivity occured at"

# ---- headless, 60 times as fast: 180 s of waiting take 3 s ----
t0=$(now_us)
HEADLESS_LIMIT=20 headless idle "$DOORDIR" ZEPHYR_CLOCK=10:00x60 ZEPHYR_SCREEN_DUMP="$WORK/idle.dump" --
elapsed_ms=$((($(now_us) - t0) / 1000))
[ "$HEADLESS_RC" = 0 ]
check $? "headless door ends by inactivity with exit code 0 (got $HEADLESS_RC after ${elapsed_ms} ms)"
[ "$elapsed_ms" -ge 2500 ]
check $? "headless door waited the emulated 180 s (${elapsed_ms} ms real at x60, at least 2500)"
if [ -f "$WORK/idle.dump" ]; then
  grep -qF "$WARNING" "$WORK/idle.dump"
  check $? "screen dump shows \"$WARNING\""
  grep -qF "TIMEOUT-SCREEN-SHOWN" "$WORK/idle.dump"
  check $? "screen dump shows the TIMEOUT screen file"
  endline="$(grep -oE "$ENDLINE [0-9]{1,2}:[0-9]{2}:[0-9]{2} on [^.]*\." "$WORK/idle.dump")"
  check $? "screen dump shows \"$ENDLINE <time> on <date>.\" (got \"$endline\")"
  # 10:00 plus 180 s of waiting (counted in whole ticks, so a fraction of a second less)
  # plus start-up: the emulated clock reads 10:02:5x to 10:09.
  [[ "$endline" =~ at\ 10:0(2:5[0-9]|[3-9]:) ]]
  check $? "the inactivity time comes from the emulated clock started at 10:00"
  wline=$(grep -nF "$WARNING" "$WORK/idle.dump" | head -1 | cut -d: -f1)
  eline=$(grep -nF "$ENDLINE" "$WORK/idle.dump" | head -1 | cut -d: -f1)
  [ -n "$wline" ] && [ -n "$eline" ] && [ "$wline" -lt "$eline" ]
  check $? "the warning is above the closing line (rows $wline and $eline)"
else
  fail "headless run wrote no screen dump"
fi

# ---- in a terminal, 30 times as fast: warning 4 s into the wait, end 2 s later ----
# term_idle SESSION [ARGS]: starts the door with a second window selected, so bells in the
# door's window are recorded in its bell flag; waits for the menu.
term_idle() {
  local s=$1
  shift
  door_start "$s" "$DOORDIR" ZEPHYR_CLOCK=x30 -- "$@"
  tm new-window -d -t "$s:1"
  tm select-window -t "$s:1"
  expect_screen "$s" "$BOTTOM" 15
}

term_idle loud
menu_at=$(now_us)
cur_before="$(cursor loud)"
# A key 3 s in (90 emulated s) starts a new wait, so no warning at the 4 s mark.
sleep 3
screen loud | grep -qF "$WARNING"
[ $? -ne 0 ]
check $? "no warning 90 emulated seconds into the wait"
send loud x
key_at=$(now_us)
sleep 2
screen loud | grep -qF "$WARNING"
[ $? -ne 0 ]
check $? "a key restarted the count: no warning 150 emulated seconds after the menu"
if wait_for loud "$WARNING" 10; then
  warn_ms=$((($(now_us) - key_at) / 1000))
  pass "warning shown ${warn_ms} ms after the key (120 emulated s = 4000 ms)"
  [ "$warn_ms" -ge 3000 ]
  check $? "the warning did not come early (${warn_ms} ms, at least 3000)"
  cur_after="$(cursor loud)"
  [ "$cur_after" = "$cur_before" ]
  check $? "cursor put back after the warning ($cur_before before, $cur_after after)"
  y=${cur_after#*,}
  row "loud" "$y" | grep -qF "$WARNING"
  check $? "the warning is on the line above the cursor (row $y)"
  [ "$(tm display-message -p -t loud:0 '#{window_bell_flag}')" = 1 ]
  check $? "the warning rang the terminal bell"
else
  fail "no inactivity warning in the terminal"
  show_screen loud >&2
fi
expect_exit loud 0 15
end_ms=$((($(now_us) - menu_at) / 1000))
[ "$end_ms" -ge 7000 ]
check $? "the call ended after the restarted 180 s (${end_ms} ms after the menu, at least 7000)"
screen loud | grep -qF "$ENDLINE"
check $? "\"$ENDLINE\" stays readable on the terminal after exit"

# With -Q the warning's BEL characters are dropped.
term_idle quiet -Q
if wait_for quiet "$WARNING" 15; then
  sleep 0.3
  [ "$(tm display-message -p -t quiet:0 '#{window_bell_flag}')" = 0 ]
  check $? "-Q: the warning rings no bell"
else
  fail "-Q: no inactivity warning"
  show_screen quiet >&2
fi
expect_exit quiet 0 15

[ "$(tree_digest "$DOORDIR")" = "$before" ]
check $? "the door folder is unchanged"

e2e_finish
