#!/usr/bin/env bash
# zephyr-console web in a real browser (Debian's headless Chromium, driven through the
# DevTools protocol by tests/support/web_console_check.js): three headless doors with
# telnet callers; the page shows each door's screen cell for cell as an attached console
# shows it, F2 and Shift-Up typed on the page act (the minute is in the record at the
# end), chat typed on the page reaches the caller, a second page watches while the first
# holds the keyboard and its keys go nowhere, a door that ends goes grey and leaves. The
# token, Host and Origin checks refuse requests and upgrades that lack them. A screenshot
# of the grid is kept as a test artefact. Skips without Chromium or a node with WebSocket.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
e2e_require_tmux
line_init
CONSOLE="$BIN_DIR/zephyr-console"
CHROMIUM="$(command -v chromium || true)"
if [ -z "$CHROMIUM" ] || ! command -v node >/dev/null || ! command -v curl >/dev/null; then
  echo "SKIP: the web console's browser test needs chromium, node and curl"
  exit 0
fi
if ! node --experimental-websocket -e 'if (typeof WebSocket !== "function") process.exit(1)' 2>/dev/null; then
  echo "SKIP: this node has no WebSocket client"
  exit 0
fi
"$CONSOLE" web /nonexistent-folder --listen 127.0.0.1:0 >/dev/null 2>"$WORK/noweb"
if grep -q "no web console" "$WORK/noweb"; then
  echo "SKIP: zephyr-console was built without the web console"
  exit 0
fi
ARTEFACTS="$BIN_DIR/../test-artefacts"
mkdir -p "$ARTEFACTS"
NODES="$WORK/nodes"
mkdir -m 700 "$NODES"
DOOR_PIDS=()
WEB_PID=""
web_cleanup() {
  local pid
  for pid in "${DOOR_PIDS[@]}" $WEB_PID; do kill -KILL "$pid" 2>/dev/null; done
  e2e_cleanup
}
trap web_cleanup EXIT

names=("" "Caller One" "Caller Two" "Caller Three")
for n in 1 2 3; do
  "$DROP" make doorinfo "$BBS/HRBDOOR.DA$n" "UserName=${names[$n]}" UserLocation=Harbourside \
    LocalLogon=0 ComPortNumber=1 CommDriver=0 MinutesLeft=60 ScreenLength=0 AnsiGraphics=1 \
    BaudRate=38400 || die "zephyr-drop could not make HRBDOOR.DA$n"
  "$DROP" make bbsconfig "$BBS/HARBOR.CF$n" || die "zephyr-drop could not make HARBOR.CF$n"
  port="$(free_port)"
  door_bg "door$n" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$port,telnet" \
    "ZEPHYR_CONSOLE=socket:$NODES/node$n.sock" "ZEPHYR_LOG=$WORK/door$n.log" \
    ZEPHYR_CLOCK=10:00:00 -- "-N$n"
  DOOR_PIDS+=("$DOOR_PID")
  if [ "$n" = 1 ]; then
    script=$'timeout 60000\nwait '"$BOTTOM"$'\nwaitraw hi from web\nmark chatted\nwaitfile '"$WORK/go.bye1"$'\nsend \\e\neof'
  else
    script=$'timeout 60000\nwait '"$BOTTOM"$'\nwaitfile '"$WORK/go.bye$n"$'\nsend \\e\neof'
  fi
  caller_start "line$n" --connect "127.0.0.1:$port" --telnet <<<"$script"
done
for n in 1 2 3; do
  until="$(deadline 15)"
  until [ -S "$NODES/node$n.sock" ] || expired "$until"; do sleep 0.05; done
done

# Each door's screen as an attached console shows it.
for n in 1 2 3; do
  program_start "w$n" "$WORK" -- "$CONSOLE" attach --watch "$NODES/node$n.sock"
  wait_for "w$n" "$BOTTOM" 15 || die "the console of node $n never showed the menu" "w$n"
  screen "w$n" >"$WORK/screen$n.txt"
  send "w$n" 'C-]'
done

"$CONSOLE" web "$NODES" --listen 127.0.0.1:0 >"$WORK/web.out" 2>"$WORK/web.err" &
WEB_PID=$!
until="$(deadline 10)"
until grep -q "?token=" "$WORK/web.out" || expired "$until"; do sleep 0.05; done
URL="$(sed -n 's/.* on \(http:[^ ]*\)$/\1/p' "$WORK/web.out")"
[ -n "$URL" ] || die "the web console printed no URL: $(cat "$WORK/web.err")"
HOSTPORT="${URL#http://}"
HOSTPORT="${HOSTPORT%%/*}"
TOKEN="${URL##*token=}"
[ "${#TOKEN}" = 32 ] && [ "${HOSTPORT%%:*}" = 127.0.0.1 ]
check $? "it listens on loopback with a 128-bit token: $URL"

# ---- what is refused: nothing is served to a request that fails ----
code() { curl -s -o "$WORK/body" -w '%{http_code}' "$@"; }
curl -s -c "$WORK/jar" -o /dev/null "$URL"
grep -q "#HttpOnly_127.0.0.1.*zc_token.*$TOKEN" "$WORK/jar"
check $? "the token comes back as an HttpOnly cookie"
curl -s -D "$WORK/headers" -o /dev/null "$URL"
grep -qi "^set-cookie: zc_token=$TOKEN; HttpOnly; SameSite=Strict; Path=/" "$WORK/headers"
check $? "and SameSite=Strict: $(grep -i set-cookie "$WORK/headers" | tr -d '\r')"
upgrade=(-H "Connection: Upgrade" -H "Upgrade: websocket" -H "Sec-WebSocket-Version: 13"
  -H "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==")
while IFS='|' read -r what want args; do
  eval "extra=($args)"
  got="$(code "${extra[@]}")"
  [ "$got" = "$want" ] && { [ "$want" != 403 ] || ! grep -q "zc\|html" "$WORK/body"; }
  check $? "$what: HTTP $got"
done <<EOF
the page with its cookie|200|-b "$WORK/jar" "http://$HOSTPORT/"
no token|403|"http://$HOSTPORT/"
a wrong token|403|"http://$HOSTPORT/?token=0123456789abcdef0123456789abcdef"
a wrong cookie|403|-H "Cookie: zc_token=0123456789abcdef0123456789abcdef" "http://$HOSTPORT/font"
another Host (DNS rebinding)|403|-b "$WORK/jar" -H "Host: evil.example:${HOSTPORT##*:}" "http://$HOSTPORT/"
another site's Origin|403|-b "$WORK/jar" -H "Origin: http://evil.example" "http://$HOSTPORT/font"
an upgrade from another site|403|-b "$WORK/jar" ${upgrade[*]@Q} -H "Origin: http://evil.example" "http://$HOSTPORT/ws"
an upgrade without an Origin|403|-b "$WORK/jar" ${upgrade[*]@Q} "http://$HOSTPORT/ws"
an upgrade without the token|403|${upgrade[*]@Q} -H "Origin: http://$HOSTPORT" "http://$HOSTPORT/ws"
an upgrade from the page|101|--max-time 0.5 -b "$WORK/jar" ${upgrade[*]@Q} -H "Origin: http://$HOSTPORT" "http://$HOSTPORT/ws"
EOF

# ---- the browser ----
SHOT="$ARTEFACTS/web_console_grid.png"
node --experimental-websocket "$SRC_DIR/tests/support/web_console_check.js" "$CHROMIUM" "$URL" \
  "$WORK" "$SHOT" >"$WORK/browser.out" 2>&1
browser_rc=$?

while read -r line; do
  case "$line" in
    ok\ *) pass "${line#ok }" ;;
    FAIL:*) fail "${line#FAIL: }" ;;
  esac
done <"$WORK/browser.out"
[ "$browser_rc" = 0 ]
check $? "the browser's checks ended well (exit $browser_rc)"

# ---- the end: the callers hang up, the record holds the page's minute ----
touch "$WORK/go.bye1" "$WORK/go.bye2" "$WORK/go.bye3"
for n in 1 2; do expect_caller "line$n" 20 "caller $n's call went on to its end"; done
code1="$(wait_exit door1 10)"
[ "$code1" = 0 ] && [ "$("$DROP" show "$BBS/HRBDOOR.DA1" doorinfo | sed -n 's/^MinutesLeft=//p')" = 61 ]
check $? "node 1 ended with exit $code1 and the minute Shift-Up gave from the page in its record"
kill -0 "$WEB_PID" 2>/dev/null
check $? "the web console outlives the doors"
kill -TERM "$WEB_PID"
until="$(deadline 5)"
while kill -0 "$WEB_PID" 2>/dev/null && ! expired "$until"; do sleep 0.05; done
! kill -0 "$WEB_PID" 2>/dev/null
check $? "SIGTERM ends the web console"
WEB_PID=""
e2e_finish
