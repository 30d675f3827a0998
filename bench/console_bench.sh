#!/usr/bin/env bash
# What the sysop's console socket (ZEPHYR_CONSOLE=socket:PATH) costs, each figure beside a
# baseline measured in the same run on the same machine:
#   1. CPU of a door idle in its menu key wait over IDLE_SECONDS (20), the median of DOORS
#      (3) doors of each kind running at once: headless (ZEPHYR_CONSOLE=none, the
#      baseline), serving its socket with nobody attached, and with zephyr-console attached
#      in a tmux pane (the door and the client apart); `sleep` as the floor. The socket with
#      nobody attached should cost what headless does.
#   2. A telnet caller's rate for the 1 MB slot (MB/s, median of 2 x RUNS (5) displays,
#      the kinds taking turns): headless (the baseline), with a console attached and
#      reading, and with the attached console stopped (SIGSTOP; measured once the door has
#      logged that it takes nothing, after six unmeasured displays): a console never slows
#      the caller.
# Usage: bench/console_bench.sh [BIN_DIR] [SRC_DIR]   (defaults: build/bin and the repo)
# Not a test: it reports figures.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="${2:-$(cd "$here/.." && pwd)}"
bin="${1:-$src/build/bin}"
source "$src/tests/e2e/lib.sh"
source "$src/tests/e2e/line_lib.sh"
e2e_init "$bin" "$src"
command -v tmux >/dev/null 2>&1 || { echo "console_bench: tmux is needed" >&2; exit 1; }
line_init
CONSOLE="$BIN_DIR/zephyr-console"
[ -x "$CONSOLE" ] || die "$CONSOLE is missing"
IDLE_SECONDS="${IDLE_SECONDS:-20}"
RUNS="${RUNS:-5}"
DOORS="${DOORS:-3}"
SAMPLE="$SRC_DIR/share/glyphbox"
PIDS=()
trap bench_cleanup EXIT

# wait_socket PATH: until a door serves PATH.
wait_socket() {
  local until
  until="$(deadline 10)"
  until "$CONSOLE" list "$(dirname "$1")" 2>/dev/null | grep -qF "$1 "; do
    expired "$until" && die "no door served $1"
    sleep 0.05
  done
}

echo "console_bench: $DOOR"
echo "machine: $(nproc) cores, $(uname -sr)"
echo

# ---- 1: idle CPU ----
echo "== idle menu key wait, ${IDLE_SECONDS} s, median of $DOORS doors of each kind =="
declare -A KIND_PIDS=()
for ((i = 1; i <= DOORS; i++)); do
  door_bg "headless$i" "$SAMPLE" ZEPHYR_CONSOLE=none
  PIDS+=("$DOOR_PID")
  KIND_PIDS[headless]+="$DOOR_PID "
  door_bg "free$i" "$SAMPLE" "ZEPHYR_CONSOLE=socket:$WORK/free$i.sock"
  PIDS+=("$DOOR_PID")
  KIND_PIDS[free]+="$DOOR_PID "
  door_bg "attached$i" "$SAMPLE" "ZEPHYR_CONSOLE=socket:$WORK/attached$i.sock"
  PIDS+=("$DOOR_PID")
  KIND_PIDS[attached]+="$DOOR_PID "
  wait_socket "$WORK/free$i.sock"
  wait_socket "$WORK/attached$i.sock"
  program_start "client$i" "$WORK" -- "$CONSOLE" attach "$WORK/attached$i.sock"
  wait_for "client$i" "$BOTTOM" 10 || die "the client never showed the menu" "client$i"
  KIND_PIDS[client]+="$(door_pid "client$i" zephyr-console) "
done
program_start base "$WORK" -- sleep $((IDLE_SECONDS + 60))
KIND_PIDS[sleep]="$(door_pid base sleep) "
sleep 1
declare -A c0 w0
for kind in headless free attached client sleep; do
  for p in ${KIND_PIDS[$kind]}; do
    kill -0 "$p" 2>/dev/null || die "a $kind process ($p) has ended"
    c0[$p]="$(cpu_ns "$p")"
    w0[$p]="$(wakeups "$p")"
  done
done
start_us=$(now_us)
sleep "$IDLE_SECONDS"
span_us=$(($(now_us) - start_us))
declare -A pct
for kind in headless free attached client sleep; do
  : >"$WORK/pct" && : >"$WORK/wak"
  for p in ${KIND_PIDS[$kind]}; do
    awk -v c="$(($(cpu_ns "$p") - c0[$p]))" -v s="$span_us" 'BEGIN { printf "%.4f\n", c / (s * 1000) * 100 }' >>"$WORK/pct"
    awk -v w="$(($(wakeups "$p") - w0[$p]))" -v s="$span_us" 'BEGIN { printf "%.1f\n", w / (s / 1e6) }' >>"$WORK/wak"
  done
  pct[$kind]="$(median <"$WORK/pct")"
  case $kind in
    headless) label="headless" ;;
    free) label="socket, nobody attached" ;;
    attached) label="socket, console attached" ;;
    client) label="zephyr-console (attached)" ;;
    sleep) label="baseline sleep" ;;
  esac
  printf '  %-26s %s %% of one core (each: %s)   wakeups/s %s\n' "$label" "${pct[$kind]}" \
    "$(tr '\n' ' ' <"$WORK/pct" | sed 's/ $//')" "$(median <"$WORK/wak")"
done
printf '  socket with nobody attached / headless: %s   attached / headless: %s\n' \
  "$(ratio "${pct[free]}" "${pct[headless]}")" "$(ratio "${pct[attached]}" "${pct[headless]}")"
for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null; done
for ((i = 1; i <= DOORS; i++)); do tm kill-session -t "client$i" 2>/dev/null; done
tm kill-session -t base 2>/dev/null
PIDS=()
echo

# ---- 2: the caller's rate ----
echo "== a telnet caller's 1 MB display, median of $((2 * RUNS)) (UART driver) =="
node_files 0 600
# rate_run LABEL SETUP: two displays to a caller of a door of its own, their rates added to
# $WORK/rates.SETUP; SETUP (none, reading, stopped) attaches a console and stops it.
rate_run() {
  local label=$1 setup=$2 port i sock="$WORK/rate.sock" pid cpid="" displays=2
  port="$(free_port)"
  rm -f "$sock"
  local envs=(HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$port,telnet" "ZEPHYR_LOG=$WORK/rate.log")
  [ "$setup" != none ] && envs+=("ZEPHYR_CONSOLE=socket:$sock")
  rm -f "$WORK/rate.log"
  door_bg rate "$DOORDIR" "${envs[@]}" -- -N1
  pid="$DOOR_PID"
  PIDS+=("$pid")
  {
    echo "timeout 30000"
    echo "wait $BOTTOM"
    # Unmeasured displays first: for a stopped console they fill its socket.
    echo "waitfile $WORK/rate.fill"
    for ((i = 0; i < 6; i++)); do
      echo "send 2" && echo "wait $PROMPT" && echo "send x" && echo "wait $BOTTOM"
    done
    echo "waitfile $WORK/rate.go"
    for ((i = 0; i < displays; i++)); do
      echo "send 2"
      echo "mark start$i"
      echo "wait $PROMPT"
      echo "mark end$i"
      echo "send x"
      echo "wait $BOTTOM"
    done
    echo 'send \e'
    echo "eof"
  } | caller_start rate --connect "127.0.0.1:$port" --telnet
  if [ "$setup" != none ]; then
    wait_socket "$sock"
    program_start rc "$WORK" -- "$CONSOLE" attach "$sock"
    wait_for rc "$BOTTOM" 15 || die "$label: the client never showed the menu" rc
    cpid="$(door_pid rc zephyr-console)"
    [ "$setup" = stopped ] && kill -STOP "$cpid"
  fi
  touch "$WORK/rate.fill"
  # The measured displays begin once a stopped console really takes nothing.
  if [ "$setup" = stopped ]; then
    local until
    until="$(deadline 30)"
    until grep -qF "the console has taken nothing for a second" "$WORK/rate.log" 2>/dev/null; do
      expired "$until" && die "$label: the stopped console's socket never filled"
      sleep 0.05
    done
  fi
  touch "$WORK/rate.go"
  caller_wait rate 120 >/dev/null
  for ((i = 0; i < displays; i++)); do
    awk -v b="$(stat -c %s "$DOORDIR/BIG.ANS")" -v s="$(caller_mark rate "start$i")" \
      -v e="$(caller_mark rate "end$i")" 'BEGIN { if (e > s) printf "%.2f\n", b / (e - s) }' \
      >>"$WORK/rates.$setup"
  done
  [ -n "$cpid" ] && kill -CONT "$cpid" 2>/dev/null
  tm kill-session -t rc 2>/dev/null
  rm -f "$WORK/rate.go" "$WORK/rate.fill"
  kill -TERM "$pid" 2>/dev/null
  wait_exit rate 10 >/dev/null
}
# The three kinds in turn, so a change in the machine's load meets them all alike.
: >"$WORK/rates.none" && : >"$WORK/rates.reading" && : >"$WORK/rates.stopped"
for ((r = 0; r < RUNS; r++)); do
  rate_run headless none
  rate_run "attached, reading" reading
  rate_run "attached, stopped" stopped
done
headless_rate="$(median <"$WORK/rates.none")"
reading_rate="$(median <"$WORK/rates.reading")"
stopped_rate="$(median <"$WORK/rates.stopped")"
printf '  headless                  %8s MB/s\n' "$headless_rate"
printf '  console attached, reading %8s MB/s  ratio to headless %s\n' "$reading_rate" \
  "$(ratio "$reading_rate" "$headless_rate")"
printf '  console attached, stopped %8s MB/s  ratio to headless %s\n' "$stopped_rate" \
  "$(ratio "$stopped_rate" "$headless_rate")"
