#!/usr/bin/env bash
# A node's host BBS files made with zephyr-drop, and the door on them: the bundled sample
# node regenerates byte for byte; `show` fed back to `make` reproduces every file; values
# that do not fit are refused; the caller's name (with an @X code inside) in a caption;
# 60 minutes less a 25-minute call writes 35 back with every other byte as it was; -T keeps
# the record as it was; a short door-info file runs the door local and is never written;
# a longer one gives its first record and the rest of the file is never touched.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux

e2e_require_drop
FILES=(HRBDOOR.DA1 HARBOR.CF1 CONFER.CFG BBS.DAT)

# same_except A B OFFSETS...: the files have the same length and bytes, the offsets aside.
same_except() {
  python3 - "$@" <<'PY'
import sys
a, b = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
skip = {int(x) for x in sys.argv[3:]}
bad = [i for i in range(max(len(a), len(b))) if i not in skip and (i >= len(a) or i >= len(b) or a[i] != b[i])]
if len(a) != len(b) or bad:
    print(f"    lengths {len(a)}/{len(b)}, differing offsets {bad[:10]}", file=sys.stderr)
    sys.exit(1)
PY
}
# field FILE NAME: one field's value as zephyr-drop shows it.
field() { "$DROP" show "$1" doorinfo | sed -n "s/^$2=//p"; }
# remake FILE KIND FIELD=VALUE...: the file made again from its shown fields, some changed.
remake() {
  local file=$1 kind=$2 name
  shift 2
  mapfile -t fields < <("$DROP" show "$file" "$kind")
  for kv in "$@"; do
    name=${kv%%=*}
    for i in "${!fields[@]}"; do [ "${fields[$i]%%=*}" = "$name" ] && fields[$i]=$kv; done
  done
  "$DROP" make "$kind" "$file" "${fields[@]}" || die "zephyr-drop could not make $file again"
}
# node DIR: a copy of the sample node in DIR.
node() {
  rm -rf "$1"
  mkdir -p "$1"
  for f in "${FILES[@]}"; do cp "$SAMPLE/$f" "$1/"; done
}

# ---- zephyr-drop and the sample node ----
bash "$SAMPLE/make-node.sh" "$DROP" "$WORK/regen" >/dev/null
check $? "make-node.sh runs"
for f in "${FILES[@]}"; do
  cmp -s "$SAMPLE/$f" "$WORK/regen/$f"
  check $? "make-node.sh regenerates $f byte for byte"
done

mkdir -p "$WORK/rt"
for pair in HRBDOOR.DA1:doorinfo HARBOR.CF1:bbsconfig CONFER.CFG:conference BBS.DAT:bbsdat; do
  f=${pair%%:*}
  kind=${pair#*:}
  mapfile -t fields < <("$DROP" show "$SAMPLE/$f")
  "$DROP" make "$kind" "$WORK/rt/$f" "${fields[@]}" && cmp -s "$SAMPLE/$f" "$WORK/rt/$f"
  check $? "show $f fed back to make $kind gives the same bytes (${#fields[@]} fields)"
done

# Offsets checked against the record's layout, not against the tool's tables.
"$DROP" make doorinfo "$WORK/fix.da" 'UserName=Jane Doe' MinutesLeft=-2 LocalLogon=1 BaudRate=14400 &&
  python3 - "$WORK/fix.da" <<'PY'
import sys
b = open(sys.argv[1], 'rb').read()
want = bytearray(1704)
want[0:9] = b'\x08Jane Doe'
want[1317:1319] = (-2).to_bytes(2, 'little', signed=True)
want[1383] = 1
want[1307:1311] = (14400).to_bytes(4, 'little')
sys.exit(0 if b == bytes(want) else 1)
PY
check $? "make doorinfo puts UserName at 0, BaudRate at 1307, MinutesLeft at 1317, LocalLogon at 1383, zero elsewhere"
"$DROP" make conference "$WORK/fix.cfg" 'ConferenceName=One' 'ConferenceName=Two' &&
  [ "$(stat -c %s "$WORK/fix.cfg")" = 1436 ] &&
  [ "$(od -An -tx1 -j718 -N4 "$WORK/fix.cfg" | tr -d ' ')" = 0354776f ]
check $? "each ConferenceName starts the next 718-byte record"

"$DROP" make doorinfo "$WORK/num.da" TimePerDay=090 SecurityLevel=0x6E &&
  [ "$(field "$WORK/num.da" TimePerDay),$(field "$WORK/num.da" SecurityLevel)" = 90,110 ]
check $? "numbers with leading zeros are decimal (090 is 90), 0x is hex"

# refused CASE ARGS...: zephyr-drop fails with a message naming the problem and writes nothing.
refused() {
  local what=$1
  shift
  rm -f "$WORK/refused.out"
  if "$DROP" make "$@" 2>"$WORK/refused.err"; then
    fail "$what: accepted"
  elif [ -e "$WORK/refused.out" ] || ! grep -q . "$WORK/refused.err"; then
    fail "$what: wrote a file or gave no message"
  else
    pass "$what: refused ($(head -1 "$WORK/refused.err"))"
  fi
}
refused "a 31-character UserName" doorinfo "$WORK/refused.out" "UserName=$(printf 'n%.0s' {1..31})"
refused "MinutesLeft 40000" doorinfo "$WORK/refused.out" MinutesLeft=40000
refused "LocalLogon 256" doorinfo "$WORK/refused.out" LocalLogon=256
refused "an unknown field" doorinfo "$WORK/refused.out" Nickname=x

# ---- the door on the sample node ----
DOORDIR="$WORK/door"
mkdir -p "$DOORDIR"
printf 'unused\r\nunused\r\nONE\r\nHi @USERNAME@ of @BOARDNAME@!\r\n' >"$DOORDIR/GLYPHBOX.CFG"
printf 'slot one art\r\n' >"$DOORDIR/ONE.ANS"

BBS="$WORK/bbs"
node "$BBS"
# The name last: the "@" of an @X code in a value ends the expansion of what follows it.
NAMEDIR="$WORK/namedoor"
mkdir -p "$NAMEDIR"
printf 'unused\r\nunused\r\nONE\r\n@BOARDNAME@ welcomes @USERNAME@!\r\n' >"$NAMEDIR/GLYPHBOX.CFG"
remake "$BBS/HRBDOOR.DA1" doorinfo 'UserName=Jane @X0EDoe'
door_start name "$NAMEDIR" HARBOR="$BBS" ZEPHYR_CLOCK=x1 -- -N1
expect_screen name "Harbour Lights BBS welcomes Jane Doe!" 15
tm capture-pane -p -e -t name:0 | grep -aF "welcomes Jane "$'\e'"[93mDoe!" >/dev/null
check $? "the @X0E inside the caller's name turns the rest of it yellow"
send name Escape
expect_exit name 0 10
tm kill-session -t name 2>/dev/null

# A call of about 25 minutes from 10:00:30 at sixty times the speed. The caption shows the
# door's own clock (@TIME@); the menu is redrawn (a slot and back, which also keeps
# inactivity away) until it reads 10:25 or later, then Esc ends the call. A wall second is
# an emulated minute, so the minutes written back are bounded by the clock last seen and
# the wall time from then to the end: a loaded machine cannot make the check miss.
node "$BBS"
CALLDIR="$WORK/calldoor"
mkdir -p "$CALLDIR"
printf 'unused\r\nunused\r\nONE\r\nHi @USERNAME@ at @TIME@\r\n' >"$CALLDIR/GLYPHBOX.CFG"
cp "$DOORDIR/ONE.ANS" "$CALLDIR/"
# ref_us: a wall time before the shown menu was drawn, so the door's clock then was at most
# the clock the menu shows.
ref_us="$(now_us)"
door_start call "$CALLDIR" HARBOR="$BBS" ZEPHYR_CLOCK=10:00:30x60 -- -N1
expect_screen call "Hi Jane Doe at 10:0" 15
shown=""
until="$(deadline 40)"
while ! expired "$until" && still_running call; do
  shown="$(screen call | grep -oE 'Hi Jane Doe at 10:[0-9]{2}:[0-9]{2}' | grep -oE '10:[0-9:]+')"
  [[ "$shown" > "10:25" ]] && break
  send call 1
  wait_for call "slot one art" 5
  ref_us="$(now_us)"
  send call x
  wait_for call "$BOTTOM" 5
done
[[ "$shown" > "10:25" ]]
check $? "the menu showed the door's clock at 10:25 or later (last seen $shown)"
send call Escape
expect_exit call 0 10
left="$(field "$BBS/HRBDOOR.DA1" MinutesLeft)"
# Minutes used: from 10:00 to the minute of the end, which lies between the clock last seen
# and that clock plus the wall seconds since ref_us, as emulated minutes.
read -r least most < <(python3 -c 'import sys
h, m, s = map(int, sys.argv[1].split(":")); wall = (int(sys.argv[3]) - int(sys.argv[2])) / 1e6
t = h * 3600 + m * 60 + s
print(60 - ((int(t + wall * 60 + 1) // 60) - 600), 60 - (t // 60 - 600))' "$shown" "$ref_us" "$(now_us)")
[ "$left" -ge "$least" ] && [ "$left" -le "$most" ] && [ "$most" -le 35 ]
check $? "60 minutes less a call of 25 minutes or more writes what the clock gives back (got $left, expected $least..$most)"
same_except "$SAMPLE/HRBDOOR.DA1" "$BBS/HRBDOOR.DA1" 1317 1318
check $? "every other byte of HRBDOOR.DA1 is as it was"
for f in HARBOR.CF1 CONFER.CFG BBS.DAT; do
  cmp -s "$SAMPLE/$f" "$BBS/$f"
  check $? "$f is unchanged"
done
tm kill-session -t call 2>/dev/null

# Headless calls end by inactivity: 180 s from 10:00:30 at x60 is three seconds.
node "$BBS"
headless notime "$DOORDIR" HARBOR="$BBS" ZEPHYR_CLOCK=10:00:30x60 -- -N1 -T
[ "$HEADLESS_RC" = 0 ] && cmp -s "$SAMPLE/HRBDOOR.DA1" "$BBS/HRBDOOR.DA1" && cmp -s "$SAMPLE/HARBOR.CF1" "$BBS/HARBOR.CF1"
check $? "-T: both records written back unchanged (exit $HEADLESS_RC)"

node "$BBS"
head -c 1000 "$SAMPLE/HRBDOOR.DA1" >"$BBS/HRBDOOR.DA1"
cp "$BBS/HRBDOOR.DA1" "$WORK/short.before"
headless short "$DOORDIR" HARBOR="$BBS" ZEPHYR_CLOCK=10:00:30x60 ZEPHYR_SCREEN_DUMP="$WORK/short.dump" -- -N1
[ "$HEADLESS_RC" = 0 ] && cmp -s "$WORK/short.before" "$BBS/HRBDOOR.DA1"
check $? "a 1000-byte door-info file is not loaded and never written (exit $HEADLESS_RC)"
grep -qF "Hi  of Harbour Lights BBS!" "$WORK/short.dump"
check $? "without the door-info record the caption has no caller name"

node "$BBS"
{ cat "$SAMPLE/HRBDOOR.DA1"; printf 'TAIL-OF-A-LONGER-FILE%.0s' {1..10}; } >"$BBS/HRBDOOR.DA1"
cp "$BBS/HRBDOOR.DA1" "$WORK/long.before"
headless long "$DOORDIR" HARBOR="$BBS" ZEPHYR_CLOCK=10:00:30x60 ZEPHYR_SCREEN_DUMP="$WORK/long.dump" -- -N1
[ "$HEADLESS_RC" = 0 ] && grep -qF "Hi Jane Doe of Harbour Lights BBS!" "$WORK/long.dump"
check $? "a longer door-info file gives its first record (exit $HEADLESS_RC)"
[ "$(head -c 1704 "$BBS/HRBDOOR.DA1" | "$DROP" show /dev/stdin doorinfo | sed -n 's/^MinutesLeft=//p')" = 57 ]
check $? "the inactivity end three minutes in wrote 57 into the first record"
same_except "$WORK/long.before" "$BBS/HRBDOOR.DA1" 1317 1318
check $? "the rest of the longer file is untouched and its length unchanged"

e2e_finish
