#!/usr/bin/env bash
# Bad input gets a clear outcome and nothing is lost: odd GLYPHBOX.CFG files, slot files
# that are missing, empty, folders, unreadable or with very long names, screen files with
# odd bytes and escape sequences, and a terminal made too small during the run. Each run
# must reach its menu, show every slot, end with Esc and exit code 0, and leave the sysop's
# files exactly as they were.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux

# capture-pane drops trailing spaces, so the prompt's last space is not part of the match.
PROMPT=" Press any key to resume to GlyphBox!"

# make_case NAME: a fresh door folder $WORK/NAME; prints its path.
make_case() {
  mkdir -p "$WORK/$1"
  echo "$WORK/$1"
}

# run_case NAME DIR SLOTS...: menu, each slot with the prompt and a key back, Esc, exit 0,
# files unchanged. Leaves the last slot screen of each slot in $WORK/NAME.slotK.
run_case() {
  local name=$1 dir=$2 k
  shift 2
  local before
  before="$(tree_digest "$dir")"
  door_start "$name" "$dir" ZEPHYR_CLOCK=x1 --
  if ! wait_for "$name" "$BOTTOM" 15; then
    fail "$name: no menu"
    show_screen "$name" >&2
    tm kill-session -t "$name" 2>/dev/null
    return
  fi
  screen "$name" >"$WORK/$name.menu"
  for k in "$@"; do
    send "$name" "$k"
    if ! wait_for "$name" "$PROMPT" 15; then
      fail "$name: slot $k shows no prompt"
      show_screen "$name" >&2
      break
    fi
    screen "$name" >"$WORK/$name.slot$k"
    send "$name" Space
    if ! wait_for "$name" "$BOTTOM" 15; then
      fail "$name: slot $k: a key did not bring the menu back"
      show_screen "$name" >&2
      break
    fi
  done
  send "$name" Escape
  local rc
  rc="$(wait_exit "$name" 10)"
  [ "$rc" = 0 ]
  check $? "$name: slots $* shown, Esc ends with exit code 0 (got $rc)"
  [ "$(tree_digest "$dir")" = "$before" ]
  check $? "$name: the door folder is unchanged"
  tm kill-session -t "$name" 2>/dev/null
}

# ---- GLYPHBOX.CFG ----
# More than 18 lines: lines 19 on are ignored.
d="$(make_case cfg_long_file)"
python3 - "$d" <<'PY'
import sys
d = sys.argv[1]
lines = ['unused', 'unused']
for k in range(1, 9):
    lines += [f'S{k}', f'Caption {k}']
lines += [f'EXTRA-LINE-{i}' for i in range(19, 41)]
open(f'{d}/GLYPHBOX.CFG', 'w', newline='').write('\r\n'.join(lines) + '\r\n')
for k in range(1, 9):
    open(f'{d}/S{k}.ANS', 'w', newline='').write(f'art of slot {k}\r\n')
PY
run_case cfg_long_file "$d" 1 8
grep -qF "EXTRA-LINE" "$WORK/cfg_long_file.menu"
[ $? -ne 0 ]
check $? "cfg_long_file: lines after 18 are not shown"
grep -qF "Caption 8" "$WORK/cfg_long_file.menu"
check $? "cfg_long_file: caption 8 (line 18) is shown"
grep -qF "art of slot 8" "$WORK/cfg_long_file.slot8" 2>/dev/null
check $? "cfg_long_file: slot 8 shows its file"

# Lines of 300 characters: file name and caption cut at 255, no crash.
d="$(make_case cfg_long_lines)"
python3 - "$d" <<'PY'
import sys
d = sys.argv[1]
cap = ''.join(chr(65 + i % 26) for i in range(300))
lines = ['x' * 300, 'y' * 300, 'F' * 300, cap, 'S2', 'B' * 300]
open(f'{d}/GLYPHBOX.CFG', 'w', newline='').write('\r\n'.join(lines) + '\r\n')
open(f'{d}/S2.ANS', 'w', newline='').write('art of slot 2\r\n')
PY
run_case cfg_long_lines "$d" 1 2
grep -qF "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ" "$WORK/cfg_long_lines.menu"
check $? "cfg_long_lines: the long caption is shown"
grep -qF "art of slot 2" "$WORK/cfg_long_lines.slot2" 2>/dev/null
check $? "cfg_long_lines: the slot after the long lines still works"

# Binary junk: any bytes, including NUL, ESC, Ctrl-Z and 0xFF.
d="$(make_case cfg_binary)"
python3 - "$d" <<'PY'
import random, sys
r = random.Random(1234)
data = bytes(r.randrange(256) for _ in range(4096))
open(f'{sys.argv[1]}/GLYPHBOX.CFG', 'wb').write(data)
PY
run_case cfg_binary "$d" 1 2 3 4 5 6 7 8

# LF-only line ends: read as lines.
d="$(make_case cfg_lf)"
printf 'unused\nunused\nLF1\nLF caption one\nLF2\nLF caption two\n' >"$d/GLYPHBOX.CFG"
printf 'art of LF slot\r\n' >"$d/LF2.ANS"
run_case cfg_lf "$d" 1 2
[ "$(sed -n 16p "$WORK/cfg_lf.menu" | cut -c15-28)" = "LF caption one" ]
check $? "cfg_lf: caption 1 read from an LF-only file"
grep -qF "art of LF slot" "$WORK/cfg_lf.slot2" 2>/dev/null
check $? "cfg_lf: slot 2 file found from an LF-only file"

# CR-only line ends.
d="$(make_case cfg_cr)"
printf 'unused\runused\rCR1\rCR caption one\rCR2\rCR caption two\r' >"$d/GLYPHBOX.CFG"
printf 'art of CR slot\r\n' >"$d/CR2.ANS"
run_case cfg_cr "$d" 1 2

# An empty configuration file: eight empty slots.
d="$(make_case cfg_empty)"
: >"$d/GLYPHBOX.CFG"
run_case cfg_empty "$d" 1 8

# ---- slot files ----
d="$(make_case slots)"
long_existing="$(printf 'L%.0s' {1..90})"
long_missing="$(printf 'M%.0s' {1..300})"
mkdir "$d/AFOLDER" "$d/ART"
: >"$d/EMPTY.ANS"
printf 'locked art\r\n' >"$d/LOCKED.ANS"
chmod 000 "$d/LOCKED.ANS"
printf 'long name art\r\n' >"$d/$long_existing.ANS"
printf 'nested art\r\n' >"$d/ART/Nested.ans"
{
  printf 'unused\r\nunused\r\n'
  printf 'NOPE\r\nmissing file\r\n'
  printf 'EMPTY\r\nempty file\r\n'
  printf 'AFOLDER\r\na folder\r\n'
  printf 'LOCKED\r\nunreadable file\r\n'
  printf '%s\r\n80+ character name, present\r\n' "$long_existing"
  printf '%s\r\n300 character name, missing\r\n' "$long_missing"
  printf 'art\\NESTED\r\nnested, any case\r\n'
  printf '\r\nno file name\r\n'
} >"$d/GLYPHBOX.CFG"
run_case slots "$d" 1 2 3 4 5 6 7 8
grep -qF "nested art" "$WORK/slots.slot7" 2>/dev/null
check $? "slots: art\\NESTED finds ART/Nested.ans"
for k in 1 2 3 6 8; do
  # Only the prompt remains on the screen below the bar.
  others="$(sed -n '3,$p' "$WORK/slots.slot$k" 2>/dev/null | grep -v '^[[:space:]]*$' | grep -vF "$PROMPT")"
  [ -z "$others" ]
  check $? "slots: slot $k (no usable file) shows only the prompt"
done

# An unreadable slot file: shows nothing, the next slot still works. Root reads any file,
# so as root the door runs as the unprivileged user "nobody" for this case.
d="$(make_case unreadable)"
printf 'unused\r\nunused\r\nLOCKED\r\nunreadable\r\nOPEN\r\nreadable\r\n' >"$d/GLYPHBOX.CFG"
printf 'locked art\r\n' >"$d/LOCKED.ANS"
printf 'open art\r\n' >"$d/OPEN.ANS"
chmod 000 "$d/LOCKED.ANS"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$d"
  chmod 711 "$WORK"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  if ! command -v setpriv >/dev/null 2>&1 || ! "${as_user[@]}" test -x "$DOOR" ||
    "${as_user[@]}" test -r "$d/LOCKED.ANS"; then
    as_user=(skip)
  fi
fi
if [ "${as_user[0]:-}" = skip ]; then
  echo "  (cannot run the door as an unprivileged user here: unreadable-file case skipped)"
else
  before="$(tree_digest "$d")"
  program_start unreadable "$d" ZEPHYR_CLOCK=x1 -- "${as_user[@]}" "$DOOR"
  if wait_for unreadable "$BOTTOM" 15; then
    send unreadable 1
    wait_for unreadable "$PROMPT" 10
    check $? "unreadable: slot 1 shows the prompt"
    screen unreadable | grep -qF "locked art"
    [ $? -ne 0 ]
    check $? "unreadable: the unreadable file shows nothing"
    send unreadable Space
    wait_for unreadable "$BOTTOM" 10
    send unreadable 2
    wait_for unreadable "open art" 10
    check $? "unreadable: the next slot's file is shown"
    send unreadable Space
    wait_for unreadable "$BOTTOM" 10
    send unreadable Escape
    expect_exit unreadable 0 10
  else
    fail "unreadable: no menu"
    show_screen unreadable >&2
  fi
  [ "$(tree_digest "$d")" = "$before" ]
  check $? "unreadable: the door folder is unchanged"
fi

# ---- screen file contents ----
d="$(make_case screens)"
python3 - "$d" <<'PY'
import sys
d = sys.argv[1]
files = {
    'LFONLY.ANS': b'first LF line\nsecond LF line\nthird LF line\n',
    'CTRLZ.ANS': b'\x1aHIDDEN-AFTER-EOF\r\n',
    'NULS.ANS': b'before\x00nul\x00\x00after-nul\r\n',
    'UNTERM.ANS': b'unterminated escape\r\n\x1b[1;3',
    'HUGE.ANS': (b'\x1b[99999999999A\x1b[99999999999B\x1b[99999999999C\x1b[99999999999D'
                 b'\x1b[99999999999;99999999999H\x1b[99999999999m\x1b[99999999999J'
                 b'\x1b[99999999999K\x1b[' + b'9' * 300 + b'm\x1b[1;2;3;4;5;6;7H'
                 b'\x1b[' + b';' * 300 + b'H\r\nhuge-params-survived\r\n'),
    'EOFMID.ANS': b'shown-part\r\n\x1ahidden-part\r\n',
    'ESCJUNK.ANS': bytes(b for b in range(256) if b != 0x1A) * 4,
    'BIGLINE.ANS': b'Z' * 5000 + b'\r\n',
}
for name, data in files.items():
    open(f'{d}/{name}', 'wb').write(data)
lines = ['unused', 'unused']
for name in files:
    lines += [name[:-4], name]
open(f'{d}/GLYPHBOX.CFG', 'w', newline='').write('\r\n'.join(lines) + '\r\n')
PY
run_case screens "$d" 1 2 3 4 5 6 7 8
grep -qF "third LF line" "$WORK/screens.slot1" 2>/dev/null
check $? "screens: a file with LF-only line ends is shown"
grep -qF "HIDDEN-AFTER-EOF" "$WORK/screens.slot2" 2>/dev/null
[ $? -ne 0 ]
check $? "screens: a Ctrl-Z at the start shows nothing after it"
grep -qF "after-nul" "$WORK/screens.slot3" 2>/dev/null
check $? "screens: text after NUL bytes is shown"
grep -qF "unterminated escape" "$WORK/screens.slot4" 2>/dev/null
check $? "screens: a file ending inside an escape sequence is shown"
grep -qF "huge-params-survived" "$WORK/screens.slot5" 2>/dev/null
check $? "screens: escape sequences with huge parameters are survived"
grep -qF "shown-part" "$WORK/screens.slot6" 2>/dev/null && ! grep -qF "hidden-part" "$WORK/screens.slot6"
check $? "screens: the display stops at a Ctrl-Z in the middle"

# ---- a terminal resized during the run ----
d="$(make_case resize)"
printf 'unused\r\nunused\r\nR1\r\nResize caption\r\n' >"$d/GLYPHBOX.CFG"
printf 'art shown after resize\r\n' >"$d/R1.ANS"
before="$(tree_digest "$d")"
door_start resize "$d" ZEPHYR_CLOCK=x1 --
expect_screen resize "$BOTTOM" 15
tm resize-window -t resize:0 -x 60 -y 20
sleep 0.5
# The message names the size needed and the size there is (it wraps at 60 columns).
small_ok=0
if wait_for resize "80x25" 5 && screen resize | grep -q "60x20"; then small_ok=1; fi
[ "$small_ok" = 1 ]
check $? "resize: a 60x20 terminal gets a message naming 80x25 and 60x20"
[ "$small_ok" = 1 ] || show_screen resize >&2
screen resize | grep -qF "| [1] ["
[ $? -ne 0 ]
check $? "resize: no garbled menu while the terminal is too small"
still_running resize
check $? "resize: the door keeps running while the terminal is too small"
tm resize-window -t resize:0 -x 80 -y 25
if wait_for resize "$BOTTOM" 10; then
  pass "resize: back at 80x25 the menu is drawn again"
  [ "$(row resize 16 | cut -c15-28)" = "Resize caption" ]
  check $? "resize: the caption is back at column 15"
else
  fail "resize: the menu did not come back at 80x25"
  show_screen resize >&2
fi
send resize 1
expect_screen resize "art shown after resize" 10
send resize Space
expect_screen resize "$BOTTOM" 10
# Small again, and Esc while small: the door still ends normally.
tm resize-window -t resize:0 -x 60 -y 20
sleep 0.3
send resize Escape
expect_exit resize 0 10
[ "$(tree_digest "$d")" = "$before" ]
check $? "resize: the door folder is unchanged"

e2e_finish
