#!/usr/bin/env bash
# Every art file shown by the real door in a terminal, eight slots at a time: the project's
# own art (share/glyphbox) always, and the shared corpus of real art when it is there beside
# the clone. Each ends with the prompt, the door keeps running, Esc ends it with exit code 0,
# and nothing after a file's Ctrl-Z (such as its SAUCE record) reaches the screen.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux

OWN="$SRC_DIR/share/glyphbox"
ART="$SRC_DIR/../shared/testdata/art"
shopt -s nullglob nocaseglob
own=("$OWN"/*.ans "$OWN"/*.asc "$OWN"/art/*.ans)
extra=("$ART"/*.ans "$ART"/*.asc)
shopt -u nocaseglob
[ "${#own[@]}" -gt 0 ] || die "no art of the project's own in $OWN"
if [ "${#extra[@]}" -eq 0 ]; then
  echo "NOTE: the extra art corpus at $ART is absent: only the project's own ${#own[@]} art files are shown"
else
  note "the project's own ${#own[@]} art files and ${#extra[@]} of the extra corpus at $ART"
fi

PROMPT=" Press any key to resume to GlyphBox!"

# A copy of the art in the scratch folder (the door folder must hold its files): the
# project's own under own/, the corpus under extra/, so no two names meet.
DOORDIR="$WORK/door"
mkdir -p "$DOORDIR/own" "$DOORDIR/extra"
cp "${own[@]}" "$DOORDIR/own/"
[ "${#extra[@]}" -gt 0 ] && cp "${extra[@]}" "$DOORDIR/extra/"
files=()
for f in "${own[@]}"; do files+=("own/$(basename "$f")"); done
for f in "${extra[@]}"; do files+=("extra/$(basename "$f")"); done
before="$(tree_digest "$DOORDIR")"

# after_eof FILE: a word that lies only after the file's first Ctrl-Z (in its SAUCE record,
# say), so it must not reach the screen; empty when there is none.
after_eof() {
  python3 - "$1" <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
at = data.find(b'\x1a')
if at < 0:
    sys.exit(0)
head, tail = data[:at], data[at + 1:]
# A run of letters and digits after the Ctrl-Z that the shown part does not contain.
for m in re.finditer(rb'[A-Za-z0-9]{6,}', tail):
    word = m.group(0)
    if word not in head:
        print(word.decode())
        break
PY
}

batch=0
for ((i = 0; i < ${#files[@]}; i += 8)); do
  batch=$((batch + 1))
  chunk=("${files[@]:i:8}")
  {
    printf 'art corpus batch %d\r\nunused\r\n' "$batch"
    for f in "${chunk[@]}"; do printf '%s\r\n%s\r\n' "$f" "$(basename "$f")"; done
  } >"$DOORDIR/GLYPHBOX.CFG"
  s="art$batch"
  door_start "$s" "$DOORDIR" ZEPHYR_CLOCK=x1 --
  if ! wait_for "$s" "$BOTTOM" 15; then
    fail "$s: no menu"
    show_screen "$s" >&2
    continue
  fi
  k=0
  for f in "${chunk[@]}"; do
    k=$((k + 1))
    name="$f"
    send "$s" "$k"
    if ! wait_for "$s" "$PROMPT" 30; then
      fail "$name: no prompt after the display (exit code file: $(cat "$WORK/$s.rc" 2>/dev/null || echo none))"
      show_screen "$s" >&2
      break
    fi
    hidden="$(after_eof "$DOORDIR/$f")"
    if [ -n "$hidden" ] && screen "$s" | grep -qF -- "$hidden"; then
      fail "$name: \"$hidden\" from after the Ctrl-Z is on the screen"
    else
      pass "$name displayed${hidden:+ (nothing after its Ctrl-Z shown)}"
    fi
    send "$s" Space
    if ! wait_for "$s" "$BOTTOM" 15; then
      fail "$name: a key did not bring the menu back"
      show_screen "$s" >&2
      break
    fi
  done
  send "$s" Escape
  expect_exit "$s" 0 10
  tm kill-session -t "$s" 2>/dev/null
done

rm -f "$DOORDIR/GLYPHBOX.CFG"
after="$(tree_digest "$DOORDIR")"
before_no_cfg="$(printf '%s\n' "$before" | grep -v 'GLYPHBOX.CFG$')"
[ "$(printf '%s\n' "$after" | grep -v 'GLYPHBOX.CFG$')" = "$before_no_cfg" ]
check $? "the art files are unchanged"

e2e_finish
