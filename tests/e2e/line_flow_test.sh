#!/usr/bin/env bash
# Flow control end to end, for the UART driver and the FOSSIL driver: a caller that pastes
# 12001 keys and stops reading while the 1 MB file is shown (the door is held in the
# display without spinning, its memory stays flat, every pasted key counts and when the
# caller reads again every byte arrives in order), and a caller that floods input at full
# speed during the display (nothing of the display is lost, memory stays bounded, and the
# door works through every flooded key before the Esc that follows them). SIGTERM while a
# stalled caller holds the door ends it within seconds.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
e2e_require_tmux
line_init

# Peak resident memory allowed to the door during the display, in KB.
RSS_LIMIT_KB=16384
# A sanitizer build keeps shadow memory and quarantines freed blocks: allow it more; the
# checks that memory does not grow with the data stay the same.
if ldd "$BIN_DIR/glyphbox" 2>/dev/null | grep -q 'libasan'; then RSS_LIMIT_KB=65536; fi

# sample_rss PID SECONDS OUTFILE: VmRSS every 0.1 s for SECONDS (or until PID is gone).
sample_rss() {
  local pid=$1 until r
  until="$(deadline "$2")"
  : >"$3"
  while ! expired "$until"; do
    r="$(rss_kb "$pid")"
    [ -n "$r" ] || break
    echo "$r" >>"$3"
    sleep 0.1
  done
}

# cpu_percent PID SECONDS: the process's CPU in per cent of a core over the next SECONDS.
cpu_percent() {
  local a b t0 t1
  a="$(cpu_ns "$1")" t0="$(now_us)"
  sleep "$2"
  b="$(cpu_ns "$1")" t1="$(now_us)"
  awk -v a="${a:-0}" -v b="${b:-0}" -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.2f", (b - a) / 10 / (t1 - t0) }'
}

# send_queue PORT: bytes the door's end of the call on loopback PORT holds unsent or unacked
# in the kernel (the caller's window is closed once it stops reading).
send_queue() {
  local hex
  hex="$(awk -v port=":$(printf '%04X' "$1")" 'substr($2, length($2) - 4) == port && $4 == "01" {
    split($5, q, ":"); print q[1]; exit }' /proc/net/tcp)"
  echo $((16#${hex:-0}))
}

# held_cpu PORT SECONDS: the door's CPU (per cent of a core, $pid) over 1.5 s in which it was
# held: its send queue on PORT stood still (and not empty) for a second before and through
# the measurement. The kernel may still grow its send buffer now and then (the door then
# sends a burst), so it tries again until SECONDS have passed. Sets HELD_CPU and QUEUED.
held_cpu() {
  local until still=0 last now
  until="$(deadline "$2")"
  last="$(send_queue "$1")"
  while ! expired "$until"; do
    sleep 0.2
    now="$(send_queue "$1")"
    if [ "$now" = "$last" ] && [ "$now" -gt 0 ]; then still=$((still + 1)); else still=0; fi
    last=$now
    [ "$still" -ge 5 ] || continue
    HELD_CPU="$(cpu_percent "$pid" 1.5)"
    QUEUED="$(send_queue "$1")"
    [ "$QUEUED" = "$last" ] && return 0
    still=0 last=$QUEUED
  done
  return 1
}

SIZE=$(stat -c %s "$DOORDIR/BIG.ANS")
for drv in "${LINE_DRIVERS[@]}"; do
  name="$(driver_name "$drv")"
  note "---- $name (CommDriver $drv) ----"

  # ---- stalled reader ----
  # The caller's small receive buffer and segment size keep the kernel's socket buffers
  # far below the 1 MB (the door's send buffer grows with the segment size), so the door
  # really blocks in the display while the caller reads nothing. Before it stops reading
  # it pastes 12001 keys in one burst (segments of 4000 bytes: the door reads more than
  # its ring holds at once): 'x' (the first answers the prompt, the menu ignores the rest)
  # and then '3', which shows slot 3 only if the bytes the line had read were all kept.
  # The door's CPU is measured idle at the menu and stalled.
  node_files "$drv" 60
  s="stall$drv"
  PORT="$(free_port)"
  door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" \
    ZEPHYR_CLOCK=x1 -- -N1
  paste="$(printf 'x%.0s' {1..12000})3"
  caller_start "$s" --connect "127.0.0.1:$PORT" --telnet --window 4096 --mss 4000 <<EOF
timeout 30000
wait $BOTTOM
mark idle
sleep 2500
send 2
waitraw 0000100
send $paste
mark stall
stopread 9000
mark resume
timeout 15000
wait First plain line
wait $PROMPT
send x
wait $BOTTOM
send \e
eof
EOF
  pid="$(door_pid "$s")" || die "$name: no door process in session $s" "$s"
  wait_mark "$s" idle
  sleep 0.3
  idle_cpu="$(cpu_percent "$pid" 2)"
  # Once the kernel's buffers are full the door is held: what it has sent stands still,
  # far short of the file (the local screen may lag: it waits while tmux catches up).
  wait_mark "$s" stall
  HELD_CPU=? QUEUED=0
  held_cpu "$PORT" 6
  held=$?
  stall_cpu=$HELD_CPU
  # Memory while the caller stalls: from there for 1 s.
  sample_rss "$pid" 1 "$WORK/$s.rss"
  [ "$held" = 0 ] && [ "$QUEUED" -lt $((SIZE / 2)) ]
  check $? "$name: while the caller reads nothing the door is held in the display ($QUEUED of $SIZE bytes in the kernel, not moving)"
  [ "$held" = 0 ] && awk -v s="$stall_cpu" -v i="$idle_cpu" 'BEGIN { exit !(s < 5 && s < 5 * i + 1) }'
  check $? "$name: door CPU while the caller stalls after typing ahead: $stall_cpu% of a core (idle at the menu: $idle_cpu%)"
  expect_caller "$s" 60 "$name: the stalled caller read on; its 12001 keys pasted during the display all counted (the last one showed slot 3)"
  expect_exit "$s" 0 10
  out="$(raw_has_file "$WORK/$s.raw" "$DOORDIR/BIG.ANS")"
  check $? "$name: after the stall every byte of the 1 MB file arrived, in order $out"
  read -r first last peak < <(awk 'NR == 1 { f = $1 } { l = $1; if ($1 > p) p = $1 } END { print f, l, p }' "$WORK/$s.rss")
  [ -n "${peak:-}" ] && [ "$peak" -lt "$RSS_LIMIT_KB" ] && [ $((last - first)) -lt 1024 ]
  check $? "$name: door memory while the caller stalls: ${first:-?} -> ${last:-?} KB, peak ${peak:-?} KB (limit $RSS_LIMIT_KB, growth < 1 MB)"
  tm kill-session -t "$s" 2>/dev/null

  # ---- SIGTERM while the caller reads nothing ----
  # The end gives the last bytes one wait for a caller who takes nothing (not one per
  # layer that holds them): exit 1 within 4.5 s.
  node_files "$drv" 60
  s="term$drv"
  PORT="$(free_port)"
  door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" -- -N1
  caller_start "$s" --connect "127.0.0.1:$PORT" --telnet --window 4096 --mss 4000 <<EOF
timeout 15000
wait $BOTTOM
send 2
waitraw 0000100
mark stall
stopread 20000
EOF
  pid="$(door_pid "$s")" || die "$name: no door process in session $s" "$s"
  wait_mark "$s" stall
  held_cpu "$PORT" 6
  held=$?
  sent=$(now_us)
  kill -TERM "$pid"
  code="$(wait_exit "$s" 15)"
  took=$((($(now_us) - sent) / 1000))
  [ "$held" = 0 ] && [ "$code" = 1 ] && [ "$took" -lt "$(awk -v f="$E2E_TIME_SCALE" 'BEGIN { printf "%d", 4500 * f }')" ]
  check $? "$name: SIGTERM while a stalled caller holds the door: exit $code in $took ms (limit 4.5 s)"
  pkill -P "${CALLER_PID[$s]}" zephyr-caller 2>/dev/null
  tm kill-session -t "$s" 2>/dev/null

  # ---- flooding caller ----
  # 1 MB of 'x' (an ignored key) while the file is shown; every one of them is read by the
  # prompt and the menu before the Esc that comes after them ends the call.
  node_files "$drv" 60
  s="flood$drv"
  PORT="$(free_port)"
  door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" \
    ZEPHYR_CLOCK=x1 -- -N1
  caller_start "$s" --connect "127.0.0.1:$PORT" --telnet <<EOF
timeout 60000
wait $BOTTOM
send 2
waitraw 0000050
flood 1000000 x
send \e
wait GlyphBox v1.o
eof
EOF
  pid="$(door_pid "$s")" || die "$name: no door process in session $s" "$s"
  sample_rss "$pid" 60 "$WORK/$s.rss" &
  sampler=$!
  expect_caller "$s" 90 "$name: flooding caller: 1 MB sent during the display, then Esc, farewell, EOF"
  wait "$sampler"
  expect_exit "$s" 0 10
  out="$(raw_has_file "$WORK/$s.raw" "$DOORDIR/BIG.ANS")"
  check $? "$name: while the caller flooded, every byte of the display arrived, in order $out"
  peak="$(sort -n "$WORK/$s.rss" | tail -1)"
  [ -n "$peak" ] && [ "$peak" -lt "$RSS_LIMIT_KB" ]
  check $? "$name: door memory during the flood peaked at ${peak:-?} KB (limit $RSS_LIMIT_KB)"
  tm kill-session -t "$s" 2>/dev/null
done

e2e_finish
