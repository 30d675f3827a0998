#!/usr/bin/env bash
# Flow control end to end, for the UART driver and the FOSSIL driver: a caller that stops
# reading while the 1 MB file is shown (the door blocks, its memory stays flat, and when the
# caller reads again every byte arrives in order), and a caller that floods input at full
# speed during the display (nothing of the display is lost, memory stays bounded, and the
# door works through every flooded key before the Esc that follows them).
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

for drv in "${LINE_DRIVERS[@]}"; do
  name="$(driver_name "$drv")"
  note "---- $name (CommDriver $drv) ----"

  # ---- stalled reader ----
  node_files "$drv" 60
  s="stall$drv"
  PORT="$(free_port)"
  door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" \
    ZEPHYR_CLOCK=x1 -- -N1
  caller_start "$s" --connect "127.0.0.1:$PORT" --telnet <<EOF
timeout 30000
wait $BOTTOM
send 2
waitraw 0000100
mark stall
stopread 4000
mark resume
wait $PROMPT
send x
wait $BOTTOM
send \e
eof
EOF
  pid="$(door_pid "$s")" || die "$name: no door process in session $s" "$s"
  # Sample while the caller is stalled: from the stall mark for 3.5 s.
  until="$(deadline 15)"
  while [ -z "$(caller_mark "$s" stall 2>/dev/null)" ] && ! expired "$until"; do sleep 0.02; done
  sleep 0.3
  sample_rss "$pid" 3.2 "$WORK/$s.rss"
  expect_caller "$s" 60 "$name: stalled caller read on and finished the call"
  expect_exit "$s" 0 10
  out="$(raw_has_file "$WORK/$s.raw" "$DOORDIR/BIG.ANS")"
  check $? "$name: after the stall every byte of the 1 MB file arrived, in order $out"
  read -r first last peak < <(awk 'NR == 1 { f = $1 } { l = $1; if ($1 > p) p = $1 } END { print f, l, p }' "$WORK/$s.rss")
  [ -n "${peak:-}" ] && [ "$peak" -lt "$RSS_LIMIT_KB" ] && [ $((last - first)) -lt 1024 ]
  check $? "$name: door memory while the caller stalls: ${first:-?} -> ${last:-?} KB, peak ${peak:-?} KB (limit $RSS_LIMIT_KB, growth < 1 MB)"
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
