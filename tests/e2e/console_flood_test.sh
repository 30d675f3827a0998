#!/usr/bin/env bash
# A flood of hostile connections on a door's console socket (tests/support/console_flood.py:
# garbage frames as fast as three processes can connect, eight connections holding half a
# frame) while a telnet caller uses the door: the log stays small (a count once a second),
# the door's CPU is reported and bounded, the half-frame holders are dropped within about a
# second, a sysop's attach during the flood gets in at the first try, and the caller's key
# is answered as usual.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
e2e_require_tmux
line_init
CONSOLE="$BIN_DIR/zephyr-console"
[ -x "$CONSOLE" ] || die "$CONSOLE is missing (build the zephyr-console target)"
FLOOD_SECONDS=4
mkdir -m 700 "$WORK/nodes"
SOCK="$WORK/nodes/node1.sock"
DOOR_PID=""
flood_cleanup() {
  [ -n "$DOOR_PID" ] && kill -KILL "$DOOR_PID" 2>/dev/null
  [ -n "${FLOOD_PID:-}" ] && kill -KILL "$FLOOD_PID" 2>/dev/null
  e2e_cleanup
}
trap flood_cleanup EXIT

node_files 0 60
PORT="$(free_port)"
door_bg door "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" \
  "ZEPHYR_CONSOLE=socket:$SOCK" "ZEPHYR_LOG=$WORK/door.log" -- -N1
caller_start line --connect "127.0.0.1:$PORT" --telnet <<EOF
timeout 30000
wait $BOTTOM
mark menu
waitfile $WORK/go.key
mark sent
send 3
wait $PROMPT
mark answered
send x
wait $BOTTOM
waitfile $WORK/go.bye
send \e
eof
EOF
until="$(deadline 15)"
until grep -q "^menu " "$WORK/line.log" 2>/dev/null || expired "$until"; do sleep 0.05; done
grep -q "^menu " "$WORK/line.log" || die "the caller never saw the menu"

log_before=$(stat -c %s "$WORK/door.log")
cpu_before=$(cpu_ns "$DOOR_PID")
start_us=$(now_us)
python3 "$SRC_DIR/tests/support/console_flood.py" "$SOCK" "$FLOOD_SECONDS" >"$WORK/flood.out" 2>&1 &
FLOOD_PID=$!
# The flood is under way (the door logs its first count) before the sysop and the caller
# come.
logged() { grep -q "connections refused or dropped in the last second" "$WORK/door.log"; }
until="$(deadline 5)"
until logged || expired "$until"; do sleep 0.05; done
logged || die "the flood never reached the door"
program_start a1 "$WORK" -- "$CONSOLE" attach "$SOCK"
wait_for a1 "$BOTTOM" 10 && still_running a1
check $? "an attach during the flood got in at the first try"
touch "$WORK/go.key"
wait_mark line answered 20
answer_ms=$((($(caller_mark line answered) - $(caller_mark line sent)) / 1000))
[ "$answer_ms" -lt 2000 ]
check $? "the caller's key was answered during the flood ($answer_ms ms)"
wait "$FLOOD_PID"
FLOOD_PID=""
end_us=$(now_us)
cpu_after=$(cpu_ns "$DOOR_PID")
read -r _ made _ dropped <"$WORK/flood.out"
[ "${made:-0}" -gt 1000 ] && [ "${dropped:-0}" -ge 8 ]
check $? "the flood was real: $made connections, $dropped half-frame holders dropped by the door"
cpu_pct=$(awk -v c=$((cpu_after - cpu_before)) -v t=$((end_us - start_us)) 'BEGIN { printf "%d", c / (t * 10) }')
rate=$(awk -v n="$made" -v t=$((end_us - start_us)) 'BEGIN { printf "%d", n / (t / 1e6) }')
note "door CPU during the flood: ${cpu_pct}% of a core for $rate connections a second"
[ "$cpu_pct" -lt 90 ]
check $? "the door's CPU stays bounded (${cpu_pct}% of a core)"
grew=$(($(stat -c %s "$WORK/door.log") - log_before))
lines=$(grep -c "refused or dropped in the last second" "$WORK/door.log")
[ "$grew" -lt 8192 ] && [ "$lines" -le $((FLOOD_SECONDS + 3)) ]
check $? "the log grew by $grew bytes, $lines count lines for $made connections"
send a1 'C-]'
expect_exit a1 0 10
touch "$WORK/go.bye"
expect_caller line 20 "the call went on to its end"
code="$(wait_exit door 10)"
[ "$code" = 0 ]
check $? "the door ended with exit 0 (got $code)"
e2e_finish
