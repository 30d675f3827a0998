#!/usr/bin/env bash
# The door as a sysop sees it, with the bundled sample: the about bar, the menu with its
# frame and captions, a slot and its prompt, ignored keys, Esc, the farewell and exit
# code 0; then the headless screen dump of the same start against the terminal's screen.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux

SAMPLE="$SRC_DIR/share/glyphbox"
CFG="$SAMPLE/GLYPHBOX.CFG"
[ -f "$CFG" ] || die "the bundled sample configuration $CFG is missing"
before="$(tree_digest "$SAMPLE")"

mapfile -t CAPTIONS < <(cfg_captions "$CFG")
[ "${#CAPTIONS[@]}" -eq 8 ] || die "expected 8 captions from $CFG, got ${#CAPTIONS[@]}"


# check_menu SESSION: the menu as it must look below the bar (caller row r = screen row r+2).
check_menu() {
  local s=$1 k r line want
  r=$(screen "$s" | sed -n 24p)
  [ "$r" = "$BOTTOM" ]
  check $? "row 24 is the frame's bottom border"
  line="$(row "$s" 15)"
  [[ "$line" == *"v1.o"* ]]
  check $? "row 15 (top border) carries v1.o"
  for k in 1 2 3 4 5 6 7 8; do
    line="$(row "$s" $((15 + k)))"
    want="       | [$k] ["
    if [ "${line:0:14}" != "$want" ]; then
      fail "row $((15 + k)): slot frame \"${line:0:14}\", expected \"$want\""
      continue
    fi
    local cap="${CAPTIONS[$((k - 1))]}"
    if [ "${line:14:${#cap}}" != "$cap" ]; then
      fail "row $((15 + k)): caption from column 15 is \"${line:14:${#cap}}\", expected \"$cap\""
      continue
    fi
    if [ "${#cap}" -le 56 ] && [ "${line:70:3}" != "] |" ]; then
      fail "row $((15 + k)): frame's right side \"${line:70:3}\", expected \"] |\""
      continue
    fi
    pass "slot $k frame and caption \"$cap\" at column 15"
  done
}

# ---- the bundled sample in a terminal ----
note "starting the door in $SAMPLE"
door_start menu "$SAMPLE" ZEPHYR_CLOCK=x1
expect_screen menu "$BOTTOM" 15

bar2="$(row menu 2)"
[[ "$bar2" == " ──[ Using ZEPHYR Version 2.67 ]──"* ]]
check $? "row 2 is the kit's about line (got \"$bar2\")"
bar1="$(row menu 1)"
[[ "$bar1" == *GlyphBox*v1.o* ]]
check $? "row 1 is the door title (got \"$bar1\")"
check_menu menu

# The captions are cyan unless their own codes say otherwise: look at one without codes.
for k in 1 2 3 4 5 6 7 8; do
  rawcap="$(sed -n "$((2 * k + 2))p" "$CFG" | tr -d '\r')"
  if [ -n "$rawcap" ] && [[ "$rawcap" != *"|"* && "$rawcap" != *"@"* ]]; then
    coloured="$(tm capture-pane -e -p -t menu:0 | sed -n "$((15 + k))p")"
    [[ "$coloured" == *$'\e[36m'* || "$coloured" == *$'\e[38;5;6m'* || "$coloured" == *$'\e[96m'* ]]
    check $? "caption $k is drawn in cyan"
    break
  fi
done

menu_screen="$(screen menu)"
menu_cursor="$(cursor menu)"

# Keys that are not Esc or 1..8 are ignored without any output.
for key in a Z 9 0 Up Enter Space x; do
  send menu "$key"
done
sleep 0.7
[ "$(screen menu)" = "$menu_screen" ] && [ "$(cursor menu)" = "$menu_cursor" ]
check $? "letters, 9, 0, Up, Enter and Space change nothing on the screen"
still_running menu
check $? "the door is still running after ignored keys"

# capture-pane drops trailing spaces, so the prompt's last space is not part of the match.
PROMPT=" Press any key to resume to GlyphBox!"
for k in 1 2 3 4 5 6 7 8; do
  send menu "$k"
  if ! wait_for menu "$PROMPT" 10; then
    fail "slot $k: no prompt \"$PROMPT\""
    show_screen menu >&2
    break
  fi
  pass "slot $k shows its file and the prompt"
  send menu q
  if ! wait_for menu "$BOTTOM" 10; then
    fail "slot $k: a key did not bring the menu back"
    show_screen menu >&2
    break
  fi
  wait_gone menu "$PROMPT" 5
  check $? "slot $k: the prompt is gone once the menu is back"
done
check_menu menu

send menu Escape
expect_exit menu 0 10
after_screen="$(screen menu)"
[[ "$after_screen" == *"GlyphBox "*"v1.o"* ]]
check $? "the farewell credit stays readable on the terminal after exit"

# ---- the same start headless: its screen dump against the terminal's screen ----
# With a fast clock and no keys the headless door ends by inactivity at the menu; the rows
# that the inactivity messages do not touch must equal what the terminal showed.
note "headless run of the sample with a screen dump"
HEADLESS_LIMIT=30 headless dump "$SAMPLE" ZEPHYR_CLOCK=12:00x60 ZEPHYR_SCREEN_DUMP="$WORK/dump.txt"
[ "$HEADLESS_RC" = 0 ]
check $? "headless run ends by inactivity with exit code 0 (got $HEADLESS_RC)"
if [ -f "$WORK/dump.txt" ]; then
  printf '%s\n' "$menu_screen" >"$WORK/menu_screen.txt"
  python3 - "$WORK/dump.txt" "$WORK/menu_screen.txt" <<'PY'
import sys
dump = open(sys.argv[1], encoding='utf-8', errors='replace').read().split('\n')
live = open(sys.argv[2], encoding='utf-8').read().split('\n')
dump = [l.rstrip() for l in dump]
live = [l.rstrip() for l in live]
while dump and dump[-1] == '': dump.pop()
while live and live[-1] == '': live.pop()
if len(dump) > 25:
    print(f'FAIL: dump has {len(dump)} rows, more than the screen\'s 25'); sys.exit(1)
dump += [''] * (25 - len(dump)); live += [''] * (25 - len(live))
# Rows the inactivity end wrote to: the warning's row (and the next one when the warning
# wrapped at column 80) and the closing line.
warning = 'Warning: Inactivity timeout in 60 sec.'
touched = set()
for i, d in enumerate(dump):
    if 'Inactivity occured at' in d:
        touched.add(i)
    at = d.find('Warning: Inactivity')
    if at >= 0:
        touched.add(i)
        shown = d[at:]
        if not warning.startswith(shown) and shown != warning:
            continue
        rest = warning[len(shown):]
        if rest and i + 1 < len(dump) and dump[i + 1].startswith(rest):
            touched.add(i + 1)
bad = []
for i, (d, l) in enumerate(zip(dump, live), 1):
    if d == l or (i - 1) in touched: continue
    bad.append((i, d, l))
if bad:
    for i, d, l in bad:
        print(f'FAIL: row {i}: dump   "{d}"\n             screen "{l}"')
    sys.exit(1)
if not any('Inactivity occured at' in d for d in dump):
    print('FAIL: dump lacks the inactivity line'); sys.exit(1)
PY
  check $? "headless screen dump equals the terminal's menu screen (apart from the inactivity lines)"
else
  fail "headless run wrote no screen dump"
fi

[ "$(tree_digest "$SAMPLE")" = "$before" ]
check $? "the sample folder is unchanged"

e2e_finish
