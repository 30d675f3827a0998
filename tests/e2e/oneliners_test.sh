#!/usr/bin/env bash
# The one-liner wall (examples/oneliners), built as a door author builds it: a CMake
# project of its own configured against the kit installed in a temporary prefix. Two
# callers on nodes 1 and 2 write at the same moment while another program holds the wall's
# file: both doors wait for it (each caller is told so), and once it is free both lines are
# on the wall, whole. A third caller sees both in the file's order, the colour codes
# turned into colours and a macro code in another caller's line left as typed; a bad
# setting is reported under the door's own name, in its messages and log lines.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/install_lib.sh"
e2e_init "$@"
line_init
install_init

prefix="$WORK/prefix"
install_prefix "$prefix"
if ! build_oneliners "$prefix" "$WORK/oneliners-build"; then
  sed 's/^/    build| /' "$WORK/oneliners-cmake.log" | tail -30 >&2
  die "examples/oneliners does not build against the installed kit"
fi
pass "examples/oneliners configured and built against the installed kit (find_package(Zephyr 2.67))"
DOOR="$WORK/oneliners-build/oneliners"
WALLDIR="$WORK/wall"
WALL="$WALLDIR/ONELINER.DAT"
mkdir -p "$WALLDIR"

# wall_node N NAME: a remote caller NAME on node N, COM1, with the board's name.
wall_node() {
  "$DROP" make doorinfo "$BBS/HRBDOOR.DA$1" "UserName=$2" LocalLogon=0 ComPortNumber=1 \
    CommDriver=0 MinutesLeft=30 AnsiGraphics=1 ScreenLength=0 >/dev/null &&
    "$DROP" make bbsconfig "$BBS/HARBOR.CF$1" "BoardName=Wall Test BBS" >/dev/null ||
    die "zephyr-drop could not make node $1"
}

# wall_call NAME NODE TEXT: the door on NODE behind a telnet listen line and a caller who
# writes TEXT once the wall is busy ("waiting"), then leaves.
wall_call() {
  local name=$1 node=$2 text=$3 port
  port="$(free_port)"
  door_bg "$name" "$WALLDIR" HARBOR="$BBS" ZEPHYR_CONSOLE=none "ZEPHYR_LOG=$WORK/$name.dlog" \
    "ZEPHYR_COM1=listen:127.0.0.1:$port,telnet" -- "-N$node"
  caller_start "$name" --connect "127.0.0.1:$port" --telnet <<EOS
timeout 30000
wait Your line
send $text
send \r
wait another node is at the wall
mark waiting
wait Your line is on the wall
eof
EOS
}

wall_node 1 "Ann Caller"
wall_node 2 "Bob Caller"
# The wall exists and another program holds it denying everyone, as a node writing would.
: >"$WALL"
hold wall "$WALL" 0x12
TEXT_A='|12red |14yellow from Ann'
TEXT_B='Bob was here @USERNAME@ |10green'
wall_call ann 1 "$TEXT_A"
wall_call bob 2 "$TEXT_B"
wait_mark ann waiting 30 && wait_mark bob waiting 30
check $? "both callers wrote their line while the wall was held, and both doors wait for it"
grep -qE "oneliners\[[0-9]+\] node 1: wall: write: another node has" "$WORK/ann.dlog" 2>/dev/null &&
  grep -qE "oneliners\[[0-9]+\] node 2: wall: write: another node has" "$WORK/bob.dlog" 2>/dev/null
check $? "the doors' logs say they wait for the wall, under the door's name ($(grep -h 'wall: write' "$WORK/ann.dlog" | cut -d' ' -f3- | head -1))"
unhold
expect_caller ann 30 "node 1: the line went on the wall once it was free"
expect_caller bob 30 "node 2: the line went on the wall once it was free"
expect_exit ann 0 10
expect_exit bob 0 10

python3 - "$WALL" "$TEXT_A" "$TEXT_B" <<'PY'
import sys
rows = open(sys.argv[1], 'rb').read().split(b'\r\n')
want = {b'Ann Caller\t' + sys.argv[2].encode(), b'Bob Caller\t' + sys.argv[3].encode()}
sys.exit(0 if rows[-1] == b'' and set(rows[:-1]) == want else 1)
PY
check $? "the wall's file holds both lines whole, one per line, nothing else"

# ---- a third caller reads the wall ----
wall_node 1 "Cy Caller"
port="$(free_port)"
door_bg cy "$WALLDIR" HARBOR="$BBS" ZEPHYR_CONSOLE=none \
  "ZEPHYR_COM1=listen:127.0.0.1:$port,telnet" -- -N1
caller_start cy --connect "127.0.0.1:$port" --telnet <<EOS
wait Your line
send \r
eof
EOS
expect_caller cy 30 "node 1: a third caller read the wall and left without a line"
expect_exit cy 0 10
python3 - "$WALL" "$WORK/cy.screen" "$WORK/cy.raw" <<'PY'
import re, sys
rows = [r.split(b'\t', 1) for r in open(sys.argv[1], 'rb').read().split(b'\r\n') if r]
screen = open(sys.argv[2], encoding='utf-8', errors='replace').read().splitlines()
shown = [l.strip() for l in screen if l.strip().startswith(('Ann Caller:', 'Bob Caller:'))]
plain = lambda t: re.sub(r'\|\d\d', '', t.decode())
want = [n.decode() + ': ' + plain(t) for n, t in rows]
if shown != want:
    print('screen:', shown, 'file:', want)
    sys.exit(1)
raw = open(sys.argv[3], 'rb').read()
# |12 is light red and |14 yellow: an SGR with 31 before "red", with 33 before "yellow".
ok = re.search(rb'\x1b\[[0-9;]*31m\s*red', raw) and re.search(rb'\x1b\[[0-9;]*33m\s*yellow', raw)
sys.exit(0 if ok else 2)
PY
case $? in
  0) pass "the third caller sees both lines whole, in the file's order, in colour, @USERNAME@ as typed" ;;
  2) fail "the third caller's lines came without their colours" ;;
  *) fail "the third caller does not see both lines whole and in order" ;;
esac

# ---- a setting that cannot be used names the door ----
# One refused by the settings' check, one by the serial ports when they start.
for setting in ZEPHYR_COM1=telnte "ZEPHYR_COM1=tty:$WORK/no-such-tty"; do
  headless bad "$WALLDIR" "$setting" -- -N1
  [ "$HEADLESS_RC" = 255 ] && grep -q '^oneliners: ZEPHYR_COM1=' "$WORK/bad.err"
  check $? "$setting ends with 255 and a line under the door's name ($(head -1 "$WORK/bad.err"))"
done

e2e_finish
