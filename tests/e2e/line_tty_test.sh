#!/usr/bin/env bash
# A tty line, for the UART driver and the FOSSIL driver: socat makes a pseudo-terminal
# pair, the door runs on one end (ZEPHYR_COM1=tty:PATH) and picocom, a real terminal
# program, is the caller on the other, in a tmux pane of the window's size (80x23) behind
# the CP437 filter. The caller's menu and slot screens equal the sysop's window, a digit
# shows the slot, Esc leaves with exit 0. The BBS set the line to a speed other than the
# drop file's before the door started: the door keeps it during the call (the emulated
# chip reads it and writes it back unchanged) and leaves the tty as the BBS left it.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
e2e_require_tmux
for tool in socat picocom stty; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/deps installs it)"
    exit 0
  fi
done
line_init
write_cp437_pty "$WORK/cp437_pty.py"

SOCAT_PID=""
# stop_socat: ends the socat this test started (by its id).
stop_socat() {
  if [ -n "$SOCAT_PID" ]; then
    kill "$SOCAT_PID" 2>/dev/null
    wait "$SOCAT_PID" 2>/dev/null
    SOCAT_PID=""
  fi
}
trap 'stop_socat; e2e_cleanup' EXIT

# start_socat DIR: a pty pair with DIR/door and DIR/caller linked to its two ends.
start_socat() {
  local dir=$1 until
  mkdir -p "$dir"
  socat -d -d "pty,raw,echo=0,link=$dir/door" "pty,raw,echo=0,link=$dir/caller" \
    2>"$dir/socat.err" &
  SOCAT_PID=$!
  until="$(deadline 5)"
  while [ ! -e "$dir/door" ] || [ ! -e "$dir/caller" ]; do
    if expired "$until"; then
      sed 's/^/    socat| /' "$dir/socat.err" >&2
      return 1
    fi
    sleep 0.05
  done
}

# modes FILE: the tty's settings as stty shows them, one per line, without the line
# discipline and the window size (which the BBS does not set).
modes() { tr ' ;' '\n\n' <"$1" | grep -v -e '^$' -e '^line' -e '^rows' -e '^columns' -e '^[0-9]*$'; }

# Speed the "BBS" sets on the line before the door starts, per driver; the drop file says
# 38400, so a door that took the drop file's rate would show.
declare -A TTY_SPEED=([0]=19200 [3]=57600)

for drv in "${LINE_DRIVERS[@]}"; do
  name="$(driver_name "$drv")"
  speed=${TTY_SPEED[$drv]}
  note "---- $name (CommDriver $drv): tty line at $speed baud, picocom as the caller ----"
  node_files "$drv" 60
  dir="$WORK/tty$drv"
  if ! start_socat "$dir"; then
    fail "$name: socat did not make the pty pair"
    continue
  fi
  # The line as a BBS might leave it: cooked, echoing, at its own speed.
  stty -F "$dir/door" sane "$speed"
  stty -F "$dir/door" -a >"$dir/before.stty"

  p="picocom$drv"
  s="door$drv"
  E2E_SIZE=80x23 program_start "$p" "$WORK" TERM=xterm -- python3 "$WORK/cp437_pty.py" \
    picocom -q -b 38400 --noreset --nolock "$dir/caller"
  sleep 0.5
  door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=tty:$dir/door" ZEPHYR_CLOCK=x1 -- -N1

  if wait_for "$p" "$BOTTOM" 15 && wait_for "$s" "$BOTTOM" 5; then
    pass "$name: the menu shows in picocom's pane"
    sleep 0.5
    local_rows "$s" "$WORK/$p.menu.local"
    screen "$p" >"$WORK/$p.menu.pane"
    out="$(same_block "$WORK/$p.menu.local" "$WORK/$p.menu.pane" "$BOTTOM" 21 0)"
    check $? "$name: picocom's menu equals the sysop's window $out"

    stty -F "$dir/door" -a >"$dir/during.stty"
    grep -q "^speed $speed baud" "$dir/during.stty"
    check $? "$name: during the call the tty still runs at $speed baud ($(head -1 "$dir/during.stty" | cut -d";" -f1))"
    grep -qw -- -icanon "$dir/during.stty" && grep -qw -- -echo "$dir/during.stty"
    check $? "$name: during the call the tty is raw (no line editing, no echo)"

    send "$p" 1
    if wait_for "$p" "$PROMPT" 10 && wait_for "$s" "$PROMPT" 5; then
      sleep 0.3
      local_rows "$s" "$WORK/$p.art.local"
      screen "$p" >"$WORK/$p.art.pane"
      out="$(same_block "$WORK/$p.art.local" "$WORK/$p.art.pane" "ZEPHYR-ART-TOP" 0 8)"
      check $? "$name: the digit showed slot 1 in picocom, as on the sysop's screen $out"
    else
      fail "$name: \"1\" in picocom did not show slot 1 and its prompt"
      show_screen "$p" >&2
    fi
    send "$p" Space
    wait_for "$p" "$BOTTOM" 10
    check $? "$name: a key in picocom brings the menu back"
    sleep 0.3
    send "$p" Escape
    expect_exit "$s" 0 10
    wait_for "$p" "GlyphBox v1.o - art viewer" 5
    check $? "$name: picocom shows the farewell"
    screen "$s" | grep -qF "No carrier"
    [ $? -ne 0 ]
    check $? "$name: the call did not end for carrier"
  else
    fail "$name: the menu did not show in picocom and on the local screen"
    show_screen "$p" >&2
    show_screen "$s" >&2
    expect_exit "$s" 0 1
  fi

  # After the door: the BBS's line as it was, speed and modes.
  stty -F "$dir/door" -a >"$dir/after.stty"
  grep -q "^speed $speed baud" "$dir/after.stty"
  check $? "$name: after the door the tty still runs at $speed baud ($(head -1 "$dir/after.stty" | cut -d";" -f1))"
  was="$(comm -23 <(modes "$dir/before.stty" | sort) <(modes "$dir/after.stty" | sort) | tr '\n' ' ')"
  now="$(comm -13 <(modes "$dir/before.stty" | sort) <(modes "$dir/after.stty" | sort) | tr '\n' ' ')"
  [ -z "$was$now" ]
  check $? "$name: after the door the tty's modes are as the BBS left them${was:+ (before: $was; after: $now)}"

  tm kill-session -t "$p" 2>/dev/null
  tm kill-session -t "$s" 2>/dev/null
  stop_socat
done

e2e_finish
