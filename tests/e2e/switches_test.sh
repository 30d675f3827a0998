#!/usr/bin/env bash
# Command-line switches of the real door, in a terminal and headless: the help text, the
# switch error reports and their exit codes, accepted and ignored switches, and the missing
# configuration file. What the door prints must stay readable after it ends.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux

# A small door folder of our own, so the test does not depend on the sample's contents.
DOORDIR="$WORK/door"
mkdir -p "$DOORDIR" "$WORK/empty"
printf 'unused\r\nunused\r\nONE\r\nFirst slot\r\nTWO\r\nSecond slot\r\n' >"$DOORDIR/GLYPHBOX.CFG"
printf 'slot one art\r\n' >"$DOORDIR/ONE.ANS"
printf 'slot two art\r\n' >"$DOORDIR/TWO.ASC"
before="$(tree_digest "$DOORDIR")"
RULE25="$(printf '─%.0s' {1..25})"
RULE24="$(printf '─%.0s' {1..24})"

HELP_LINES=(
  " Valid command line switches for all doors written with ZEPHYR Version 2.67"
  " -A  Force no ANSI color switch"
  " -C  Force no carrier checking switch"
  " -D  Force no direct screen writes switch"
  " -L  Force local mode switch"
  " -I  Force internal ansi emulation switch"
  " -N  Node number switch"
  " -T  Time limit override switch"
  " -Q  Local quiet mode switch"
  " -?  This help screen switch"
)
ABNORMAL="ZEPHYR 2.67: Abnormal termination."
ERR1="ERROR #1 Unknown or incorrect argument on command line."
ERR2='ERROR #2 Invalid or missing value in -N:x. "x" should be 0..9'
USE_HELP="Use /? or -? for help with command line switches..."

# has_lines FILE LABEL TEXT...: every TEXT is a whole line of FILE (trailing spaces aside).
has_lines() {
  local file=$1 label=$2 t
  shift 2
  for t in "$@"; do
    if ! sed 's/[[:space:]]*$//' "$file" | grep -qxF -- "$t"; then
      fail "$label: line \"$t\" missing"
      sed 's/^/    | /' "$file" >&2
      return 1
    fi
  done
  pass "$label: all expected lines present"
}

# has_rule FILE LABEL: the help text's closing rule.
has_rule() {
  grep -qE "^ ${RULE25}\[[^]]+\]${RULE24}[[:space:]]*\$" "$1"
  check $? "$2: closing rule of 25 + credit + 24 line characters"
}

# term_case NAME DIR CODE -- ARGS: runs the door in a terminal; leaves the final screen in
# $WORK/NAME.screen and checks the exit code.
term_case() {
  local name=$1 dir=$2 code=$3
  shift 4
  door_start "$name" "$dir" ZEPHYR_CLOCK=x1 -- "$@"
  expect_exit "$name" "$code" 15
  sleep 0.2
  screen "$name" >"$WORK/$name.screen"
}

# head_case NAME DIR CODE -- ARGS: runs the door headless; checks the exit code.
head_case() {
  local name=$1 dir=$2 code=$3
  shift 4
  headless "$name" "$dir" -- "$@"
  [ "$HEADLESS_RC" = "$code" ]
  check $? "headless $name ($*) exits with $code (got $HEADLESS_RC)"
}

# ---- help ----
for args in "-?" "/?" "-L -? X"; do
  # shellcheck disable=SC2086
  term_case help "$DOORDIR" 0 -- $args
  has_lines "$WORK/help.screen" "help ($args) on the terminal after exit" "${HELP_LINES[@]}"
  has_rule "$WORK/help.screen" "help ($args) on the terminal"
  # shellcheck disable=SC2086
  head_case help_h "$DOORDIR" 0 -- $args
  has_lines "$WORK/help_h.err" "help ($args) headless on stderr" "${HELP_LINES[@]}"
  has_rule "$WORK/help_h.err" "help ($args) headless on stderr"
  tm kill-session -t help 2>/dev/null
done

# ---- switch errors ----
# name | arguments | exit code | error line
while IFS='|' read -r name args code errline; do
  # shellcheck disable=SC2086
  term_case "$name" "$DOORDIR" "$code" -- $args
  has_lines "$WORK/$name.screen" "$name ($args) on the terminal" "$ABNORMAL" "$errline" "$USE_HELP"
  if grep -qF "$BOTTOM" "$WORK/$name.screen"; then
    fail "$name: the menu was shown although the switches were rejected"
  fi
  # shellcheck disable=SC2086
  head_case "${name}_h" "$DOORDIR" "$code" -- $args
  has_lines "$WORK/${name}_h.err" "$name ($args) headless on stderr" "$ABNORMAL" "$errline" "$USE_HELP"
done <<EOF
noDash|X|1|$ERR1
loneDash|-|1|$ERR1
loneSlash|/|1|$ERR1
badFirst|X -?|1|$ERR1
badLater|-L -T junk|1|$ERR1
longNode|-N123|2|$ERR2
longNodeSlash|/n12|2|$ERR2
EOF

# ---- accepted switches: the door reaches its menu and Esc ends it with 0 ----
n=0
for args in "/a" "-Z" "-N3" "-N:3" "-n" "-L -T -C -D -I -Q" "/l /t /q" "-z9 /Y"; do
  n=$((n + 1))
  s="ok$n"
  # shellcheck disable=SC2086
  door_start "$s" "$DOORDIR" ZEPHYR_CLOCK=x1 -- $args
  if wait_for "$s" "$BOTTOM" 15; then
    pass "switches \"$args\" accepted: the menu is shown"
    send "$s" Escape
    expect_exit "$s" 0 10
  else
    fail "switches \"$args\": no menu"
    show_screen "$s" >&2
  fi
  tm kill-session -t "$s" 2>/dev/null
done

# Headless with an accepted switch: no keyboard, so the fast clock ends it by inactivity.
headless slash_a_h "$DOORDIR" ZEPHYR_CLOCK=x60 ZEPHYR_SCREEN_DUMP="$WORK/slash_a.dump" -- /a
[ "$HEADLESS_RC" = 0 ]
check $? "headless /a reaches the menu and ends with 0 (got $HEADLESS_RC)"
grep -qF "       | [8] [" "$WORK/slash_a.dump" 2>/dev/null
check $? "headless /a: the screen dump shows the menu"

# ---- no configuration file ----
term_case nocfg "$WORK/empty" 104 --
shown="$(grep -v '^[[:space:]]*$' "$WORK/nocfg.screen" | sed 's/[[:space:]]*$//')"
HINT="glyphbox: $WORK/empty/GLYPHBOX.CFG not found: start the door in the folder that holds its GLYPHBOX.CFG (glyphbox --check there shows what the door reads)"
joined="$(tm capture-pane -p -J -t nocfg:0 | grep -v '^[[:space:]]*$' | sed 's/[[:space:]]*$//')"
[ "$joined" = "\\GLYPHBOX.CFG not found
$HINT" ]
check $? "no GLYPHBOX.CFG: the terminal shows \"\\GLYPHBOX.CFG not found\", then the hint with the full path (got \"$joined\")"
headless nocfg_h "$WORK/empty" ZEPHYR_LOG="$WORK/nocfg.log" --
[ "$HEADLESS_RC" = 104 ]
check $? "headless without GLYPHBOX.CFG exits with 104 (got $HEADLESS_RC)"
[ "$(cat "$WORK/nocfg_h.err")" = "$(printf '\\GLYPHBOX.CFG not found\n%s' "$HINT")" ]
check $? "no GLYPHBOX.CFG headless: the message ends its line on stderr, the hint follows"
grep -qF ": configuration: \\GLYPHBOX.CFG not found ($WORK/empty/GLYPHBOX.CFG)" "$WORK/nocfg.log" &&
  grep -qF ": end: exit code 104" "$WORK/nocfg.log"
check $? "no GLYPHBOX.CFG: the log names the full path and the end"
if grep -qF "ZEPHYR" "$WORK/nocfg_h.err" "$WORK/nocfg_h.out"; then
  fail "no GLYPHBOX.CFG headless: more than the message was written"
fi
rm -f "$WORK/nocfg.log"
[ -z "$(ls -A "$WORK/empty")" ]
check $? "no GLYPHBOX.CFG: nothing was created in the folder"

# The configuration is read before the switches, so its message comes before a switch error.
term_case nocfgX "$WORK/empty" 104 -- X
grep -qF '\GLYPHBOX.CFG not found' "$WORK/nocfgX.screen"
check $? "no GLYPHBOX.CFG and a bad switch: the configuration message comes first"

# ---- long options are no DOS switches; -h alone asks for the help too ----
while IFS='|' read -r args code out err; do
  # shellcheck disable=SC2086
  headless "long" "$WORK/empty" -- $args
  [ "$HEADLESS_RC" = "$code" ] && { [ -z "$out" ] || grep -qF -- "$out" "$WORK/long.out"; } &&
    { [ -z "$err" ] || grep -qF -- "$err" "$WORK/long.err"; } &&
    [ -z "$(ls -A "$WORK/empty")" ]
  check $? "glyphbox $args: exit $code, \"$out\" on stdout (got $HEADLESS_RC)"
done <<EOF
--help|0|Read next: man glyphbox|
-h|0|glyphbox --check|
--version|0|glyphbox 1.0 (GlyphBox v1.o, ZEPHYR 2.67)|
--check|4|GLYPHBOX.CFG not found: $WORK/empty/GLYPHBOX.CFG|
--helpme|1||unknown option --helpme (see glyphbox --help)
-L --help|1||--help stands alone
EOF
# Among DOS switches -h is the letter H, ignored as before.
door_start hdos "$DOORDIR" ZEPHYR_CLOCK=x1 -- -L -h
expect_screen hdos "$BOTTOM" 15
send hdos Escape
expect_exit hdos 0 10

[ "$(tree_digest "$DOORDIR")" = "$before" ]
check $? "the door folder is unchanged"

e2e_finish
