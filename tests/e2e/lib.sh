# Shared helpers for the end-to-end tests: the real door in a detached tmux session of
# exactly 80x25, keys sent with send-keys, the screen read with capture-pane, and the exit
# code read from a file that a wrapper script writes. Source it, then call e2e_init.
#
# Every wait is a bounded poll loop; a failure prints what was on the screen.

# e2e_init BIN_DIR SRC_DIR: sets BIN_DIR, SRC_DIR, DOOR, WORK (a fresh scratch folder)
# and a private tmux server; skips the test when tmux is missing.
e2e_init() {
  set -uo pipefail
  BIN_DIR="$(cd "${1:?usage: $0 BIN_DIR SRC_DIR}" && pwd)"
  SRC_DIR="$(cd "${2:?usage: $0 BIN_DIR SRC_DIR}" && pwd)"
  DOOR="$BIN_DIR/glyphbox"
  E2E_NAME="$(basename "$0" .sh)"
  E2E_FAILED=0
  E2E_CHECKS=0
  if [ ! -x "$DOOR" ]; then
    echo "FAIL: $DOOR is missing (build the glyphbox target first)" >&2
    exit 1
  fi
  if ! command -v python3 >/dev/null 2>&1; then
    echo "FAIL: python3 is needed by the end-to-end helpers" >&2
    exit 1
  fi
  WORK="$(mktemp -d "${TMPDIR:-/tmp}/glyphbox-e2e.XXXXXX")"
  TMUX_SOCKET="$WORK/tmux.sock"
  # No status line (the pane is the whole 80x25), bells recorded on windows.
  printf '%s\n' 'set -g status off' 'set -g monitor-bell on' 'set -g bell-action any' \
    'set -g visual-bell off' 'set -g escape-time 0' >"$WORK/tmux.conf"
  trap e2e_cleanup EXIT
  # Scale every wait when the machine is slow or loaded (E2E_TIME_SCALE=2 doubles them).
  E2E_TIME_SCALE="${E2E_TIME_SCALE:-1}"
  # The bottom border of the viewer's menu: the menu is whole once it shows.
  BOTTOM="       \`$(printf -- '-%.0s' {1..64})'"
}

# e2e_require_drop: sets DROP (the zephyr-drop tool, which must be built) and SAMPLE (the
# bundled sample node).
e2e_require_drop() {
  DROP="$BIN_DIR/zephyr-drop"
  [ -x "$DROP" ] || die "$DROP is missing (build the zephyr-drop target)"
  SAMPLE="$SRC_DIR/share/glyphbox/bbs"
}

# e2e_require_tmux: prints SKIP and ends the test successfully when tmux is missing.
e2e_require_tmux() {
  if ! command -v tmux >/dev/null 2>&1; then
    echo "SKIP: tmux is not installed"
    exit 0
  fi
}

e2e_cleanup() {
  if [ -n "${TMUX_SOCKET:-}" ] && [ -S "$TMUX_SOCKET" ]; then
    tmux -S "$TMUX_SOCKET" kill-server >/dev/null 2>&1 || true
  fi
  if [ -n "${WORK:-}" ] && [ -d "$WORK" ]; then
    chmod -R u+rwX "$WORK" 2>/dev/null || true
    rm -rf "$WORK"
  fi
}

# bench_cleanup: for a bench that starts processes of its own and lists their PIDs in the
# array PIDS: kills each by PID, then cleans up as e2e_cleanup (trap bench_cleanup EXIT).
bench_cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null; done
  e2e_cleanup
}

# tm ARGS...: tmux on this test's private server with the test's own configuration.
tm() { tmux -S "$TMUX_SOCKET" -f "$WORK/tmux.conf" "$@"; }

# note MSG: progress line on stdout (ctest shows it on failure).
note() { printf '  .. %s\n' "$*"; }

# fail MSG: records a failed check (the test goes on; e2e_finish sets the exit code).
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  E2E_FAILED=$((E2E_FAILED + 1))
}

# die MSG [SESSION]: a failure after which the test cannot go on; shows the screen.
die() {
  printf 'FAIL: %s\n' "$1" >&2
  if [ -n "${2:-}" ]; then show_screen "$2" >&2; fi
  exit 1
}

# pass MSG: counts a check that held.
pass() {
  E2E_CHECKS=$((E2E_CHECKS + 1))
  printf '  ok %s\n' "$*"
}

# check COND_RESULT MSG: pass or fail by the exit status of the preceding command.
check() {
  local status=$1
  shift
  if [ "$status" -eq 0 ]; then pass "$*"; else fail "$*"; fi
}

# e2e_finish: summary line and exit code.
e2e_finish() {
  if [ "$E2E_FAILED" -ne 0 ]; then
    echo "$E2E_NAME: $E2E_CHECKS passed, $E2E_FAILED failed"
    exit 1
  fi
  echo "$E2E_NAME: $E2E_CHECKS passed, 0 failed"
  exit 0
}

# now_us: wall time in microseconds.
now_us() { local t=${EPOCHREALTIME/./}; echo "$((10#$t))"; }

# deadline SECONDS: the time in microseconds at which a wait of SECONDS (scaled by
# E2E_TIME_SCALE) runs out.
deadline() {
  local us
  us="$(awk -v s="$1" -v f="$E2E_TIME_SCALE" 'BEGIN { printf "%d", s * f * 1000000 }')"
  echo "$(($(now_us) + us))"
}

# expired DEADLINE: true once the deadline has passed.
expired() { [ "$(now_us)" -gt "$1" ]; }

# write_wrapper FILE DIR RCFILE [VAR=VALUE...] -- PROGRAM ARGS...: a script that starts
# PROGRAM in DIR with a clean set of door variables, writes its exit code to RCFILE and
# then keeps the pane open, so what the program left on the terminal can still be read.
write_wrapper() {
  local file=$1 dir=$2 rcfile=$3
  shift 3
  {
    echo '#!/usr/bin/env bash'
    echo 'for v in $(compgen -e); do case "$v" in ZEPHYR_*|HARBOR) unset "$v";; esac; done'
    printf 'cd -- %q || exit 97\n' "$dir"
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
      printf 'export %q\n' "$1"
      shift
    done
    [ "${1:-}" = "--" ] && shift
    printf 'date +%%s%%N > %q\n' "$rcfile.start"
    printf '%q ' "$@"
    echo
    printf 'echo $? > %q.tmp && mv %q.tmp %q\n' "$rcfile" "$rcfile" "$rcfile"
    echo 'exec sleep 100000'
  } >"$file"
  chmod +x "$file"
}

# door_start SESSION DIR [VAR=VALUE...] [-- ARGS...]: runs the door in a new detached
# tmux session of 80x25 in DIR. The exit code lands in $WORK/SESSION.rc.
door_start() {
  local session=$1 dir=$2
  shift 2
  local envs=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do envs+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  program_start "$session" "$dir" "${envs[@]}" -- "$DOOR" "$@"
}

# program_start SESSION DIR [VAR=VALUE...] -- PROGRAM ARGS...: as door_start, any program.
# E2E_SIZE=COLSxROWS gives the pane another size than 80x25.
program_start() {
  local session=$1 dir=$2
  shift 2
  local size=${E2E_SIZE:-80x25}
  rm -f "$WORK/$session.rc" "$WORK/$session.rc.start"
  write_wrapper "$WORK/$session.run" "$dir" "$WORK/$session.rc" "$@"
  LANG=C.UTF-8 LC_ALL=C.UTF-8 tm new-session -d -s "$session" -x "${size%x*}" -y "${size#*x}" \
    "$WORK/$session.run" ||
    die "tmux could not start session $session"
}

# screen SESSION: the visible pane, one line per row (trailing spaces removed).
screen() { tm capture-pane -p -t "$1:0" 2>/dev/null; }

# row SESSION N: screen row N (1-based).
row() { screen "$1" | sed -n "${2}p"; }

# show_screen SESSION: the screen framed, for failure reports.
show_screen() {
  echo "---- screen of $1 ----"
  screen "$1" | nl -ba -w2 -s'|'
  echo "---- end of screen ----"
}

# send SESSION KEYS...: tmux key names (Escape, Enter, Up) or literal text.
send() {
  local session=$1
  shift
  tm send-keys -t "$session:0" "$@"
}

# send_text SESSION TEXT: literal characters.
send_text() { tm send-keys -t "$1:0" -l "$2"; }

# wait_for SESSION TEXT [SECONDS]: polls the screen until TEXT (fixed string) shows.
wait_for() {
  local session=$1 text=$2 until
  until="$(deadline "${3:-10}")"
  while :; do
    if screen "$session" | grep -qF -- "$text"; then return 0; fi
    if [ -f "$WORK/$session.rc" ]; then
      # The program has ended: one last look, then give up at once.
      sleep 0.2
      screen "$session" | grep -qF -- "$text"
      return
    fi
    expired "$until" && return 1
    sleep 0.05
  done
}

# expect_screen SESSION TEXT [SECONDS]: wait_for, failing the test (with the screen) if not.
expect_screen() {
  if wait_for "$@"; then
    pass "screen shows \"$2\""
  else
    die "screen of $1 never showed \"$2\"" "$1"
  fi
}

# wait_gone SESSION TEXT [SECONDS]: polls until TEXT no longer shows.
wait_gone() {
  local session=$1 text=$2 until
  until="$(deadline "${3:-10}")"
  while screen "$session" | grep -qF -- "$text"; do
    expired "$until" && return 1
    sleep 0.05
  done
  return 0
}

# wait_exit SESSION [SECONDS]: waits for the program to end and prints its exit code;
# prints "timeout" when it is still running at the limit.
wait_exit() {
  local session=$1 until
  until="$(deadline "${2:-10}")"
  while [ ! -f "$WORK/$session.rc" ]; do
    if expired "$until"; then
      echo timeout
      return 0
    fi
    sleep 0.05
  done
  cat "$WORK/$session.rc"
}

# expect_exit SESSION CODE [SECONDS]: the program ends with CODE.
expect_exit() {
  local session=$1 want=$2 got
  got="$(wait_exit "$session" "${3:-10}")"
  if [ "$got" = "$want" ]; then
    pass "$session exits with $want"
  else
    fail "$session: exit code $got, expected $want"
    show_screen "$session" >&2
  fi
}

# at SESSION SECONDS: sleeps until SECONDS after the session's program started.
at() {
  local start_ns
  start_ns="$(cat "$WORK/$1.rc.start")"
  while [ $(($(date +%s%N) - start_ns)) -lt $(($2 * 1000000000)) ]; do sleep 0.02; done
}

# still_running SESSION: true while the program has not ended.
still_running() { [ ! -f "$WORK/$1.rc" ]; }

# door_pid SESSION [NAME]: process id of the program (command name NAME, default glyphbox)
# that the session's wrapper started.
door_pid() {
  local want=${2:-glyphbox} wrapper until child
  wrapper="$(tm display-message -p -t "$1:0" "#{pane_pid}")"
  until="$(deadline 5)"
  while ! expired "$until"; do
    for child in $(cat "/proc/$wrapper/task/$wrapper/children" 2>/dev/null); do
      if [ "$(cat "/proc/$child/comm" 2>/dev/null)" = "$want" ]; then
        echo "$child"
        return 0
      fi
    done
    sleep 0.02
  done
  return 1
}

# cursor SESSION: "x,y" of the pane's cursor, 0-based.
cursor() { tm display-message -p -t "$1:0" '#{cursor_x},#{cursor_y}'; }

# key_shows SESSION KEY TEXT [ROW]: sends a tmux key and waits until TEXT shows (on screen
# row ROW when given); a pass or a failure with the screen.
key_shows() {
  local s=$1 k=$2 text=$3 r=${4:-} until
  send "$s" "$k"
  until="$(deadline 5)"
  while :; do
    if [ -n "$r" ]; then
      [[ "$(row "$s" "$r")" == *"$text"* ]] && { pass "$k: row $r shows \"$text\""; return 0; }
    else
      screen "$s" | grep -qF -- "$text" && { pass "$k: screen shows \"$text\""; return 0; }
    fi
    if expired "$until"; then
      fail "$k: ${r:+row $r }never showed \"$text\""
      show_screen "$s" >&2
      return 1
    fi
    sleep 0.03
  done
}

# type_keys SESSION TEXT: one character at a time, each once the cursor moved for the one
# before (the key wait discards type-ahead after each key, as a PC's does, so a chat is
# typed, not pasted).
type_keys() {
  local s=$1 text=$2 i at until
  for ((i = 0; i < ${#text}; i++)); do
    at="$(cursor "$s")"
    send_text "$s" "${text:i:1}"
    until="$(deadline 5)"
    while [ "$(cursor "$s")" = "$at" ]; do
      if expired "$until"; then
        fail "typing \"$text\": \"${text:i:1}\" never moved the cursor"
        show_screen "$s" >&2
        return 1
      fi
      sleep 0.01
    done
  done
}

# headless NAME DIR [VAR=VALUE...] [-- ARGS...]: runs the door without a terminal
# (ZEPHYR_CONSOLE=none, no standard input) for at most 30 s. Leaves $WORK/NAME.out,
# $WORK/NAME.err and the exit code in HEADLESS_RC ("timeout" when it had to be killed).
headless() {
  local name=$1 dir=$2
  shift 2
  local envs=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do envs+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  local limit
  limit="$(awk -v s="${HEADLESS_LIMIT:-30}" -v f="$E2E_TIME_SCALE" 'BEGIN { printf "%d", s * f }')"
  (
    for v in $(compgen -e); do case "$v" in ZEPHYR_* | HARBOR) unset "$v" ;; esac; done
    cd -- "$dir" || exit 97
    exec env ZEPHYR_CONSOLE=none "${envs[@]}" timeout -s KILL "$limit" "$DOOR" "$@"
  ) </dev/null >"$WORK/$name.out" 2>"$WORK/$name.err"
  HEADLESS_RC=$?
  if [ "$HEADLESS_RC" -eq 137 ]; then HEADLESS_RC=timeout; fi
}

# tree_digest DIR: names, modes and sha256 of everything below DIR (to prove nothing changed).
tree_digest() {
  (cd "$1" && find . -print0 | sort -z | while IFS= read -r -d '' f; do
    if [ -f "$f" ] && [ -r "$f" ]; then
      printf '%s %s %s\n' "$(stat -c %a "$f")" "$(sha256sum <"$f" | cut -c1-64)" "$f"
    else
      printf '%s %s %s\n' "$(stat -c %a "$f")" "$(stat -c %F "$f")" "$f"
    fi
  done)
}

# cfg_captions FILE: the eight captions of a GLYPHBOX.CFG as the menu shows them, one per
# line (pipe codes then @X codes removed, cut before a remaining "@", cut at 66 columns).
cfg_captions() {
  python3 - "$1" <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
lines = re.split(rb'\r\n|\r|\n', data)
lines = [l[:255] for l in lines][:18]
lines += [b''] * (18 - len(lines))
for k in range(1, 9):
    cap = lines[2 * k + 1]
    cap = re.sub(rb'\|[0-5][0-9]', b'', cap)
    cap = re.sub(rb'@[Xx][0-9][0-9A-Fa-f]', b'', cap)
    if b'@' in cap:
        cap = cap[:cap.index(b'@')]
    text = cap.decode('cp437')[:66].rstrip()
    print(text)
PY
}

# free_port: a TCP port on the loopback address that is free right now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# listening PORT: true when something listens on the loopback port.
listening() {
  python3 -c 'import socket, sys
s = socket.socket()
s.settimeout(0.5)
sys.exit(0 if s.connect_ex(("127.0.0.1", int(sys.argv[1]))) == 0 else 1)' "$1"
}

# count_bells: every terminal bell in the tmux sessions started after this is counted in
# $WORK/bells; bells: the count so far.
count_bells() {
  printf '%s\n' "set-hook -g alert-bell 'run-shell \"echo bell >> $WORK/bells\"'" >>"$WORK/tmux.conf"
}
bells() { if [ -f "$WORK/bells" ]; then wc -l <"$WORK/bells"; else echo 0; fi; }

# cpu_ns PID: CPU time used so far in nanoseconds (schedstat; else utime+stime from stat).
cpu_ns() {
  if [ -r "/proc/$1/schedstat" ]; then
    awk '{ print $1 }' "/proc/$1/schedstat" 2>/dev/null
  else
    awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%d\n", ($12 + $13) * 1e9 / hz }' "/proc/$1/stat" 2>/dev/null
  fi
}

# wakeups PID: the voluntary context switches of PID so far (its wake-ups).
wakeups() { awk '$1 == "voluntary_ctxt_switches:" { print $2 }' "/proc/$1/status"; }

# median: the median of the numbers on standard input, one a line ("nan" for none).
median() { sort -n | awk '{ a[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# ratio A B [DIGITS]: A / B with DIGITS (2) decimals; "n/a" when either is n/a or B is 0.
ratio() { awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN { if (a == "n/a" || b == "n/a" || b == 0) print "n/a"; else printf "%.*f", d, a / b }'; }

# status_kb PID FIELD: a kB figure of /proc/PID/status (VmRSS, VmHWM ...).
status_kb() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status" 2>/dev/null; }

# verdict VALUE LIMIT: "meets" below the limit, "MISSES" at or above it, "n/a" for no value.
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { if (v == "n/a") print "n/a"; else print (v < t) ? "meets" : "MISSES" }'; }

# log_mark LOG EVENT: the time a zephyr-caller log gives for EVENT ("EVENT US" lines).
log_mark() { sed -n "s/^$2 //p" "$1" | head -1; }

# hold NAME FILE MODE: hold_file (the test program) holds FILE in the background in the
# DOS open mode MODE, as another node would; waits until it holds it. HOLD_PID is its PID.
hold() {
  local name=$1 until
  "${HOLD:-$BIN_DIR/hold_file}" "$2" "$3" >"$WORK/$name.hold" 2>&1 &
  HOLD_PID=$!
  until="$(deadline 5)"
  until grep -q held "$WORK/$name.hold"; do
    expired "$until" && die "hold_file could not hold $2: $(cat "$WORK/$name.hold")"
    sleep 0.02
  done
}
# unhold: ends the hold_file that hold started.
unhold() {
  kill "$HOLD_PID" 2>/dev/null
  wait "$HOLD_PID" 2>/dev/null
}
