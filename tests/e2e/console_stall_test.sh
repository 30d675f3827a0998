#!/usr/bin/env bash
# A sysop terminal that stops reading never holds the door. The door runs on zephyr-term,
# a pseudo-terminal that reads nothing while a stall file exists (a frozen terminal
# emulator, a stalled ssh session), with a remote caller viewing the 1 MB slot through the
# UART driver: the caller gets the whole file while the terminal is full, as fast as with
# the terminal reading; a caller's hang-up ends the door with exit 99 and SIGTERM with
# exit 1, the records written back and the screen dump written, though the terminal never
# reads again; a terminal that reads again later shows the whole current screen. A screen
# dump file nobody takes (a FIFO without a reader, a full disk) does not hold up the end.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
line_init
TERMINAL="$BIN_DIR/zephyr-term"
if [ ! -x "$TERMINAL" ]; then
  echo "SKIP: $TERMINAL is missing (it needs libvterm)"
  exit 0
fi

declare -A TERM_PID=()
# Ends what the test started and is still running (the door first, by its id).
term_cleanup() {
  local name door
  for name in "${!TERM_PID[@]}"; do
    door="$(door_of "$name")"
    [ -n "$door" ] && kill -KILL "$door" 2>/dev/null
    kill -KILL "${TERM_PID[$name]}" 2>/dev/null
  done
  e2e_cleanup
}
trap term_cleanup EXIT

# term_start NAME [VAR=VALUE...] [-- ARGS...]: the door in the door folder on zephyr-term,
# which reads nothing while $WORK/NAME.stall exists; its rendered screen is in
# $WORK/NAME.term, its log in $WORK/NAME.tlog, the exit code in $WORK/NAME.rc.
term_start() {
  local name=$1
  shift
  local envs=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do envs+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  rm -f "$WORK/$name.rc"
  (
    for v in $(compgen -e); do case "$v" in ZEPHYR_* | HARBOR) unset "$v" ;; esac; done
    cd -- "$DOORDIR" || exit 97
    env TERM=xterm LANG=C.UTF-8 LC_ALL=C.UTF-8 "${envs[@]}" "$TERMINAL" --stall "$WORK/$name.stall" \
      --screen "$WORK/$name.term" --log "$WORK/$name.tlog" -- "$DOOR" "$@" 2>"$WORK/$name.err"
    echo $? >"$WORK/$name.rc.tmp" && mv "$WORK/$name.rc.tmp" "$WORK/$name.rc"
  ) &
  TERM_PID[$name]=$!
}

# door_of NAME: the door's process id, from zephyr-term's log.
door_of() { sed -n 's/^pid \([0-9]*\) .*/\1/p' "$WORK/$1.tlog" 2>/dev/null | head -1; }

# full_before NAME MARK: the terminal was full (taking no output) before the caller logged
# MARK, and stayed so to the end.
full_before() {
  local full room mark
  full="$(sed -n 's/^full //p' "$WORK/$1.tlog" | head -1)"
  room="$(sed -n 's/^room //p' "$WORK/$1.tlog" | tail -1)"
  mark="$(caller_mark "$1" "$2")"
  [ -n "$full" ] && [ -n "$mark" ] && [ "$full" -lt "$mark" ] && { [ -z "$room" ] || [ "$room" -lt "$full" ]; }
}

# full_at NAME MARK: when the caller logged MARK the terminal was full (the last of its
# "full" and "room" notes before then was "full").
full_at() {
  awk -v mark="$(caller_mark "$1" "$2")" '($1 == "full" || $1 == "room") && $2 < mark { last = $1 }
    END { exit !(mark != "" && last == "full") }' "$WORK/$1.tlog"
}

# The display while the terminal is stuck; the caller then hangs up or stays, by SCRIPT_END.
display_script() {
  cat <<EOF
timeout 15000
wait $BOTTOM
send 2
mark start
waitraw BIG-END-MARK
mark end
wait $PROMPT
$1
EOF
}

SIZE=$(stat -c %s "$DOORDIR/BIG.ANS")

# ---- the caller hangs up while the terminal is stuck ----
# From 10:00:50 at sixty times normal speed a call of a second or more changes the minute,
# so MinutesLeft comes back below 60 only if the exit path wrote the record.
node_files 0 60
s=hangup
touch "$WORK/$s.stall"
PORT="$(free_port)"
term_start "$s" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" ZEPHYR_CLOCK=10:00:50x60 \
  "ZEPHYR_SCREEN_DUMP=$WORK/$s.dump" -- -N1
display_script "sleep 1000
close" | caller_start "$s" --connect "127.0.0.1:$PORT" --telnet
caller_wait "$s" 30 >/dev/null
expect_caller "$s" 1 "the caller got the whole 1 MB file while the sysop's terminal read nothing ($(mark_rate "$s" "$SIZE") MB/s), then hung up"
full_before "$s" end
check $? "the terminal was full before the display ended and read nothing after"
out="$(raw_has_file "$WORK/$s.raw" "$DOORDIR/BIG.ANS")"
check $? "every byte of the file reached the caller, in order $out"
code="$(wait_exit "$s" 5)"
took=$((($(rc_time_us "$s") - $(caller_mark "$s" close)) / 1000))
[ "$code" = 99 ] && [ "$took" -lt "$(awk -v f="$E2E_TIME_SCALE" 'BEGIN { printf "%d", 1500 * f }')" ]
check $? "the hang-up ended the door with exit 99 in $took ms though the terminal never read again (got $code)"
left="$(record_field MinutesLeft)"
[ -n "$left" ] && [ "$left" -lt 60 ]
check $? "door-info record written back (MinutesLeft ${left:-?})"
grep -qF "$NOCARRIER" "$WORK/$s.dump" 2>/dev/null
check $? "the screen dump was written at the end and shows \"$NOCARRIER\""

# ---- SIGTERM while the terminal is stuck ----
node_files 0 60
s=sigterm
touch "$WORK/$s.stall"
PORT="$(free_port)"
term_start "$s" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" ZEPHYR_CLOCK=10:00:50x60 -- -N1
display_script "waitfile $WORK/$s.go
eof" | caller_start "$s" --connect "127.0.0.1:$PORT" --telnet
wait_mark "$s" end 20
full_at "$s" end
check $? "the terminal was full when the display ended"
sleep 1
door="$(door_of "$s")"
sent=$(now_us)
[ -n "$door" ] && kill -TERM "$door"
touch "$WORK/$s.go"
code="$(wait_exit "$s" 5)"
took=$((($(now_us) - sent) / 1000))
[ "$code" = 1 ]
check $? "SIGTERM ended the door with exit 1 in $took ms though the terminal never read again (got $code)"
expect_caller "$s" 10 "the caller saw the line close"
left="$(record_field MinutesLeft)"
[ -n "$left" ] && [ "$left" -lt 60 ]
check $? "door-info record written back (MinutesLeft ${left:-?})"

# ---- the terminal stops reading during a call and reads again later ----
# The file once with the terminal reading and once with it stuck: the caller's rate must
# not suffer; when the terminal reads again it shows the screen as it is now.
node_files 0 60
s=resume
PORT="$(free_port)"
term_start "$s" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" -- -N1
caller_start "$s" --connect "127.0.0.1:$PORT" --telnet <<EOF
timeout 15000
wait $BOTTOM
send 2
mark start1
waitraw BIG-END-MARK
mark end1
wait $PROMPT
send x
wait $BOTTOM
waitfile $WORK/$s.stall
send 2
mark start
wait $PROMPT
mark end
snap $WORK/$s.csnap
waitfile $WORK/$s.go
send x
wait $BOTTOM
send \e
eof
EOF
wait_mark "$s" end1 20
touch "$WORK/$s.stall"
until="$(deadline 20)"
while [ ! -f "$WORK/$s.csnap" ] && [ ! -f "$WORK/$s.crc" ] && ! expired "$until"; do sleep 0.05; done
full_at "$s" end
check $? "the terminal stopped reading during the call and was full when the second display ended"
reading="$(mark_rate "$s" "$SIZE" 1)" stuck="$(mark_rate "$s" "$SIZE")"
awk -v r="$reading" -v s="$stuck" 'BEGIN { exit !(r > 0 && s >= r / 2) }'
check $? "the caller's rate with the terminal stuck: $stuck MB/s (with it reading: $reading MB/s)"
rm -f "$WORK/$s.stall"
# The whole screen comes back: the window matches the caller's screen, the status bar shows.
until="$(deadline 10)"
while :; do
  sed -n '3,25p' "$WORK/$s.term" >"$WORK/$s.window" 2>/dev/null
  out="$(same_block "$WORK/$s.window" "$WORK/$s.csnap" "$PROMPT" 20 0 2>&1)"
  same=$?
  [ "$same" = 0 ] && break
  expired "$until" && break
  sleep 0.1
done
[ "$same" = 0 ]
check $? "once the terminal reads again it shows the door's window as the caller sees it ${out:0:300}"
cp "$WORK/$s.term" "$WORK/$s.back"
sed -n '1,2p' "$WORK/$s.back" | grep -qF "GlyphBox v1.o"
check $? "and the status bar above it"
touch "$WORK/$s.go"
expect_caller "$s" 20 "the call goes on: a key brings the menu back, Esc ends it"
code="$(wait_exit "$s" 10)"
[ "$code" = 0 ]
check $? "the door ended with exit 0 (got $code)"

# ---- a screen dump nobody takes ----
# A FIFO without a reader and a full disk: the door ends at once with its own exit code and
# says why the dump is missing.
mkfifo "$WORK/dump.fifo"
for target in "$WORK/dump.fifo" /dev/full; do
  HEADLESS_LIMIT=10 headless dump "$DOORDIR" "ZEPHYR_SCREEN_DUMP=$target" -- -?
  [ "$HEADLESS_RC" = 0 ] && grep -qF "glyphbox: ZEPHYR_SCREEN_DUMP=$target: the screen could not be written (" "$WORK/dump.err"
  check $? "ZEPHYR_SCREEN_DUMP=$target: exit $HEADLESS_RC and \"$(tail -1 "$WORK/dump.err")\""
done

e2e_finish
