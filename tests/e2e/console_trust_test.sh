#!/usr/bin/env bash
# Which doors zephyr-console talks to. As the superuser, with two throwaway users made by
# the test: stand-in doors (tests/support/fake_console_door.py) serve sockets of a chosen
# owner, from a process of a chosen user, in folders of a chosen owner and mode, and
# attach (as root or as a user) either reaches them or refuses them before it sends a
# thing; list calls the refused ones "untrusted". A trusted impostor's shell output, sent
# before its screen or after it without an Alt-J, never reaches the terminal.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_init "$@"
e2e_require_tmux
CONSOLE="$BIN_DIR/zephyr-console"
FAKE="$SRC_DIR/tests/support/fake_console_door.py"
[ -x "$CONSOLE" ] || die "$CONSOLE is missing (build the zephyr-console target)"
if [ "$(id -u)" != 0 ] || ! command -v useradd >/dev/null || ! command -v setpriv >/dev/null; then
  echo "SKIP: the trust table needs the superuser, useradd and setpriv"
  exit 0
fi

USER_A="zct$$a" USER_B="zct$$b"
FAKES=()
trust_cleanup() {
  local pid
  for pid in "${FAKES[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  userdel "$USER_A" 2>/dev/null
  userdel "$USER_B" 2>/dev/null
  e2e_cleanup
}
trap trust_cleanup EXIT
useradd -r -M -s /usr/sbin/nologin "$USER_A" && useradd -r -M -s /usr/sbin/nologin "$USER_B" ||
  die "the throwaway users could not be made"
A="$(id -u "$USER_A")" B="$(id -u "$USER_B")"
chmod 711 "$WORK"
ROOT_DIR="$WORK/trust"
mkdir -m 755 "$ROOT_DIR"

# uid NAME: the uid of root, a or b.
uid() { case "$1" in root) echo 0 ;; a) echo "$A" ;; b) echo "$B" ;; esac; }

# fake NAME FOLDER OWNER PEER [FLAGS...]: a stand-in door at FOLDER/NAME.sock; waits until
# it listens.
fake() {
  local name=$1 folder=$2 owner=$3 peer=$4 until
  shift 4
  : >"$WORK/$name.fake"
  python3 "$FAKE" "$folder/$name.sock" --owner "$owner" --peer "$peer" --log "$WORK/$name.fake" \
    --name "$name" "$@" 2>"$WORK/$name.fake.err" &
  FAKES+=($!)
  until="$(deadline 10)"
  until grep -q listening "$WORK/$name.fake" || expired "$until"; do sleep 0.03; done
  grep -q listening "$WORK/$name.fake" || die "the stand-in door $name did not start: $(cat "$WORK/$name.fake.err")"
}

# client SESSION USER PATH: zephyr-console attach PATH as USER in a pane.
client() {
  if [ "$2" = root ]; then
    program_start "$1" "$WORK" -- "$CONSOLE" attach "$3"
  else
    program_start "$1" "$WORK" -- setpriv --reuid="$(uid "$2")" --regid="$(uid "$2")" \
      --clear-groups "$CONSOLE" attach "$3"
  fi
}

joined() { tm capture-pane -p -J -t "$1:0" 2>/dev/null | tr -d '\n'; }

# name client owner peer folder-owner folder-mode -> attached, or the exit code and a
# piece of the message
while read -r name who owner peer fowner fmode want text; do
  folder="$ROOT_DIR/$name"
  mkdir "$folder" && chown "$(uid "$fowner")" "$folder" && chmod "$fmode" "$folder"
  fake "$name" "$folder" "$(uid "$owner")" "$(uid "$peer")"
  client "$name" "$who" "$folder/$name.sock"
  label="$who attaches to a socket of $owner served by $peer in a folder of $fowner, mode $fmode"
  if [ "$want" = attached ]; then
    wait_for "$name" "SCREEN-OF-$name" 10 && grep -q "got 0x41" "$WORK/$name.fake"
    check $? "$label: attached"
    send "$name" 'C-]'
    expect_exit "$name" 0 10
  else
    code="$(wait_exit "$name" 10)"
    [ "$code" = "$want" ] && joined "$name" | grep -qF -- "${text//_/ }" &&
      ! grep -q "got " "$WORK/$name.fake"
    check $? "$label: refused with $code before sending anything: $(joined "$name" | cut -c1-160)"
  fi
done <<'TABLE'
own      root a    a    a    700  attached
rootdoor root root root root 755  attached
rootdir  root a    a    root 755  attached
tmp      root a    a    root 1777 6 in_a_private_folder
shared   root a    a    root 777  6 can_be_written_to_by_other_users
grpw     root a    a    a    770  6 can_be_written_to_by_other_users
otherdir root a    a    b    755  6 belongs_to_uid
impostor root a    b    a    700  6 not_of_the_socket's_owner
rootpeer root a    root a    700  6 not_of_the_socket's_owner
user     a    a    a    a    700  attached
userpeer a    a    b    a    700  2 another_user
TABLE

# list: the same rule, the refused ones shown as untrusted.
"$CONSOLE" list "$ROOT_DIR" >"$WORK/list" 2>&1
grep -qE "/tmp/tmp\.sock +- +- +untrusted" "$WORK/list" &&
  grep -qE "/impostor/impostor\.sock +- +- +untrusted" "$WORK/list" &&
  grep -qE "/own/own\.sock +1 +[0-9]+ +free +own" "$WORK/list"
check $? "list shows refused sockets as untrusted, trusted ones as doors: $(tr '\n' '|' <"$WORK/list")"
! grep -q "got " "$WORK/tmp.fake"
check $? "and sends nothing to an untrusted one"

# A trusted door that plays tricks: its shell output never reaches the terminal unasked.
mkdir -m 700 "$ROOT_DIR/tricks" && chown "$A" "$ROOT_DIR/tricks"
fake early "$ROOT_DIR/tricks" "$A" "$A" --shell-first
fake late "$ROOT_DIR/tricks" "$A" "$A" --shell-after
client early root "$ROOT_DIR/tricks/early.sock"
code="$(wait_exit early 10)"
[ "$code" = 2 ] && joined early | grep -qF "the door sent a message before its screen"
check $? "shell output before the screen ends the attach (exit $code): $(joined early | cut -c1-120)"
client late root "$ROOT_DIR/tricks/late.sock"
wait_for late "SCREEN-OF-late" 10
check $? "a screen before the tricks is shown"
wait_for late "AFTER-TRICK-late" 10
check $? "and the screen after them"
for s in early late; do
  ! screen "$s" | grep -qF "FAKE-PROMPT" && ! tm display-message -p -t "$s:0" '#{pane_title}' | grep -qF PWNED
  check $? "$s: no fake prompt and no title change reached the terminal (title $(tm display-message -p -t "$s:0" '#{pane_title}'))"
done
send late 'C-]'
expect_exit late 0 10

e2e_finish
