#!/usr/bin/env bash
# The telnet node examples of examples/systemd, run as systemd and inetd would run them,
# with systemd-socket-activate (--accept --inetd: one door per connection, the socket as
# its standard input and output) on the installed door: the unit's settings and folder
# (glyphbox@.service) and the inetd line's command, with the paths moved into the test's
# own folder. For each: a caller connects, sees the menu, leaves with Esc and gets the
# farewell, the door logs exit code 0 and the node's door-info record is written back.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/install_lib.sh"
e2e_init "$@"
if ! command -v systemd-socket-activate >/dev/null 2>&1; then
  echo "SKIP: systemd-socket-activate is missing (Debian's systemd package)"
  exit 0
fi
line_init
install_init

prefix="$WORK/prefix"
install_prefix "$prefix"
EX="$SRC_DIR/examples/systemd"
DOORFOLDER="$WORK/srv/glyphbox"
mkdir -p "$WORK/srv" "$WORK/run" "$WORK/log"
cp -r "$prefix/share/glyphbox" "$DOORFOLDER"

# moved TEXT: the example's host paths moved into the test's folder.
moved() {
  sed -e "s|/srv/bbs/node1|$BBS|g" -e "s|/srv/bbs/glyphbox|$DOORFOLDER|g" \
    -e "s|/usr/bin/glyphbox|$prefix/bin/glyphbox|g" -e "s|/run/glyphbox/|$WORK/run/|g" \
    -e "s|/var/log/glyphbox/|$WORK/log/|g" <<<"$1"
}

# activated NAME DIR ENV... -- COMMAND...: systemd-socket-activate on a free loopback port
# in DIR, passing ENV to each child; one caller then calls the node.
activated() {
  local name=$1 dir=$2 port envs=() until
  shift 2
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do envs+=(-E "$1"); shift; done
  shift
  port="$(free_port)"
  # From 10:00:59 at sixty times normal speed the call turns the minute, so MinutesLeft
  # comes back below 60 only if the door wrote the record back.
  node_files 0 60
  (cd "$dir" && exec env -i PATH="$PATH" systemd-socket-activate -l "127.0.0.1:$port" -a --inetd \
    -E ZEPHYR_CLOCK=10:00:59x60 "${envs[@]}" "$@") >"$WORK/$name.sa" 2>&1 &
  ACTIVATOR_PID=$!
  until="$(deadline 10)"
  # Its own line says when it listens (a probe connection would start a door of its own).
  until grep -q "Listening on" "$WORK/$name.sa" 2>/dev/null; do
    expired "$until" && die "systemd-socket-activate never listened: $(cat "$WORK/$name.sa")"
    sleep 0.05
  done
  caller_start "$name" --connect "127.0.0.1:$port" --telnet <<EOS
wait $BOTTOM
sleep 1200
send \e
wait GlyphBox v1.o
eof
EOS
  expect_caller "$name" 30 "$name: a caller got the menu, left with Esc and saw the farewell"
  kill "$ACTIVATOR_PID" 2>/dev/null
  wait "$ACTIVATOR_PID" 2>/dev/null
}

# expect_written NAME LOG: the door logged exit code 0 and wrote the door-info record back.
expect_written() {
  local until left
  until="$(deadline 10)"
  until grep -q "end: exit code" "$2" 2>/dev/null || expired "$until"; do sleep 0.05; done
  # One call, one door: one end in the log.
  [ "$(grep -o 'end: exit code [0-9]*' "$2" 2>/dev/null)" = "end: exit code 0" ]
  check $? "$1: one door ran and ended with exit code 0 ($(grep -o 'end: exit code [0-9]*' "$2" 2>/dev/null | tr '\n' ' '))"
  left="$(record_field MinutesLeft)"
  [ -n "$left" ] && [ "$left" -lt 60 ]
  check $? "$1: the door-info record was written back (MinutesLeft ${left:-?})"
}

# ---- the systemd units ----
unit="$EX/glyphbox@.service"
grep -q '^Accept=yes' "$EX/glyphbox.socket" && grep -q '^StandardInput=socket' "$unit"
check $? "the socket unit accepts each call and the service gets it as standard input"
workdir="$(moved "$(sed -n 's/^WorkingDirectory=//p' "$unit")")"
mapfile -t unit_env < <(moved "$(sed -n 's/^Environment=//p' "$unit")")
read -ra exec_start <<<"$(moved "$(sed -n 's/^ExecStart=//p' "$unit")")"
# The console socket's folder comes from RuntimeDirectory=, the log's from LogsDirectory=.
activated systemd "$workdir" "${unit_env[@]}" -- "${exec_start[@]}"
expect_written systemd "$(moved /var/log/glyphbox/node1.log)"

# ---- the inetd line ----
rm -f "$WORK/log/node1.log"
line="$(grep -v '^#' "$EX/inetd.conf" | grep -v '^$' | head -1)"
read -ra fields <<<"$(moved "$line")"
[ "${fields[1]}" = stream ] && [ "${fields[3]}" = nowait ]
check $? "the inetd line is a stream service that starts one door per call"
# Fields: service, type, protocol, wait, user, program, then its argv (argv[0] first).
activated inetd "$WORK" -- "${fields[5]}" "${fields[@]:7}"
expect_written inetd "$WORK/log/node1.log"

e2e_finish
