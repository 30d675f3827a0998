#!/usr/bin/env bash
# Lines the BBS hands to the door, for the UART driver and the FOSSIL driver: a socket on
# fd 3 (ZEPHYR_COM1=fd:3) and the door's standard input and output (ZEPHYR_COM1=stdio).
# A helper plays the BBS (it makes the socket pair, starts the door and the caller, and
# keeps its own copy of the door's end); the caller runs a menu, a slot and Esc. After the
# door has ended, the helper writes on its copy: the caller reads it only if the door left
# the line up, as a BBS needs it.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
e2e_require_tmux
line_init
write_inherit_helper "$WORK/bbs_parent.py"

for drv in "${LINE_DRIVERS[@]}"; do
  name="$(driver_name "$drv")"
  for mode in fd stdio; do
    note "---- $name (CommDriver $drv), $mode line ----"
    node_files "$drv" 60
    s="$mode$drv"
    out="$WORK/$s.d"
    cat >"$WORK/$s.scr" <<EOF
wait $BOTTOM
send 3
wait Third plain line
wait $PROMPT
send x
wait $BOTTOM
send \e
wait GlyphBox v1.o
waitraw PARENT-STILL-HERE
eof
EOF
    inherited_start "$s" "$mode" ZEPHYR_CLOCK=x1
    code="$(wait_exit "$s" 40)"
    [ "$code" = 0 ]
    check $? "$name/$mode: the BBS helper finished (exit $code)"
    [ "$(cat "$out/door.rc" 2>/dev/null)" = 0 ]
    check $? "$name/$mode: the door ended with exit 0 after Esc (got $(cat "$out/door.rc" 2>/dev/null))"
    grep -qx "caller exit 0" "$out/parent.txt" 2>/dev/null
    check $? "$name/$mode: the caller ran its script: menu, slot 3, key, menu, Esc, farewell"
    grep -aq PARENT-STILL-HERE "$out/caller.raw" 2>/dev/null &&
      grep -qx "parent wrote after the door ended" "$out/parent.txt"
    check $? "$name/$mode: the line stayed up after the door ended: the BBS could still use it"
    if [ -s "$out/caller.err" ]; then sed 's/^/    caller| /' "$out/caller.err" >&2; fi
    if [ "$mode" = stdio ]; then
      screen "$s" | grep -qF "$BOTTOM"
      check $? "$name/stdio: the sysop's screen (/dev/tty) showed the door"
    fi
    tm kill-session -t "$s" 2>/dev/null
  done
done

e2e_finish
