#!/usr/bin/env bash
# What the sysop's console socket (ZEPHYR_CONSOLE=socket:PATH) costs, each figure beside a
# baseline measured in the same run on the same machine:
#   1. CPU of a door idle in its menu key wait over IDLE_SECONDS (20): headless
#      (ZEPHYR_CONSOLE=none, the baseline), serving its socket with nobody attached, and
#      with zephyr-console attached in a tmux pane (the door and the client apart); `sleep`
#      as the floor. The socket with nobody attached should cost what headless does.
#   2. A telnet caller's rate for the 1 MB slot (MB/s, median of RUNS (5) displays): headless
#      (the baseline), with a console attached and reading, and with the attached console
#      stopped (SIGSTOP): a console never slows the caller.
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
SAMPLE="$SRC_DIR/share/glyphbox"
PIDS=()
bench_cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null; done
  e2e_cleanup
}
trap bench_cleanup EXIT

cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
wakeups() { awk '$1 == "voluntary_ctxt_switches:" { print $2 }' "/proc/$1/status"; }
median() { sort -n | awk '{ a[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "inf"; else printf "%.2f", a / b }'; }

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
echo "== idle menu key wait, ${IDLE_SECONDS} s =="
door_bg headless "$SAMPLE" ZEPHYR_CONSOLE=none
PIDS+=("$DOOR_PID")
door_bg free "$SAMPLE" "ZEPHYR_CONSOLE=socket:$WORK/free.sock"
PIDS+=("$DOOR_PID")
door_bg attached "$SAMPLE" "ZEPHYR_CONSOLE=socket:$WORK/attached.sock"
PIDS+=("$DOOR_PID")
wait_socket "$WORK/free.sock"
wait_socket "$WORK/attached.sock"
program_start client "$WORK" -- "$CONSOLE" attach "$WORK/attached.sock"
wait_for client "$BOTTOM" 10 || die "the client never showed the menu" client
client_pid="$(door_pid client zephyr-console)" || die "no client process"
program_start base "$WORK" -- sleep $((IDLE_SECONDS + 60))
base_pid="$(door_pid base sleep)" || die "no baseline process"
sleep 1
declare -A c0 w0
procs=("headless:$(cat "$WORK/headless.pid")" "socket, nobody attached:$(cat "$WORK/free.pid")"
  "socket, attached:$(cat "$WORK/attached.pid")" "zephyr-console client:$client_pid"
  "baseline sleep:$base_pid")
for entry in "${procs[@]}"; do
  p=${entry##*:}
  kill -0 "$p" 2>/dev/null || die "process ${entry%:*} ($p) has ended"
  c0[$p]="$(cpu_ns "$p")"
  w0[$p]="$(wakeups "$p")"
done
start_us=$(now_us)
sleep "$IDLE_SECONDS"
span_us=$(($(now_us) - start_us))
declare -A pct
for entry in "${procs[@]}"; do
  label=${entry%:*} p=${entry##*:}
  c=$(($(cpu_ns "$p") - c0[$p]))
  w=$(($(wakeups "$p") - w0[$p]))
  pct[$label]="$(awk -v c="$c" -v s="$span_us" 'BEGIN { printf "%.4f", c / (s * 1000) * 100 }')"
  printf '  %-26s cpu %8.3f ms = %s %% of one core   wakeups/s %5.1f\n' "$label" \
    "$(awk -v c="$c" 'BEGIN { print c / 1e6 }')" "${pct[$label]}" \
    "$(awk -v w="$w" -v s="$span_us" 'BEGIN { print w / (s / 1e6) }')"
done
printf '  socket with nobody attached / headless: %s   attached / headless: %s\n' \
  "$(ratio "${pct[socket, nobody attached]}" "${pct[headless]}")" \
  "$(ratio "${pct[socket, attached]}" "${pct[headless]}")"
for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null; done
tm kill-session -t client 2>/dev/null
tm kill-session -t base 2>/dev/null
PIDS=()
echo

# ---- 2: the caller's rate ----
echo "== a telnet caller's 1 MB display, median of $RUNS (UART driver) =="
node_files 0 600
# rate_run LABEL SETUP: RUNS displays to a caller; SETUP attaches (and stops) a console.
rate_run() {
  local label=$1 setup=$2 port i sock="$WORK/rate.sock" pid cpid=""
  : >"$WORK/rates"
  port="$(free_port)"
  rm -f "$sock"
  local envs=(HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$port,telnet")
  [ "$setup" != none ] && envs+=("ZEPHYR_CONSOLE=socket:$sock")
  door_bg rate "$DOORDIR" "${envs[@]}" -- -N1
  pid="$DOOR_PID"
  PIDS+=("$pid")
  {
    echo "timeout 30000"
    echo "wait $BOTTOM"
    echo "waitfile $WORK/rate.go"
    for ((i = 0; i < RUNS; i++)); do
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
  touch "$WORK/rate.go"
  caller_wait rate 120 >/dev/null
  for ((i = 0; i < RUNS; i++)); do
    awk -v b="$(stat -c %s "$DOORDIR/BIG.ANS")" -v s="$(caller_mark rate "start$i")" \
      -v e="$(caller_mark rate "end$i")" 'BEGIN { if (e > s) printf "%.2f\n", b / (e - s) }' >>"$WORK/rates"
  done
  [ -n "$cpid" ] && kill -CONT "$cpid" 2>/dev/null
  tm kill-session -t rc 2>/dev/null
  rm -f "$WORK/rate.go"
  kill -TERM "$pid" 2>/dev/null
  wait_exit rate 10 >/dev/null
  median <"$WORK/rates"
}
headless_rate="$(rate_run headless none)"
reading_rate="$(rate_run "attached, reading" reading)"
stopped_rate="$(rate_run "attached, stopped" stopped)"
printf '  headless                  %8s MB/s\n' "$headless_rate"
printf '  console attached, reading %8s MB/s  ratio to headless %s\n' "$reading_rate" \
  "$(ratio "$reading_rate" "$headless_rate")"
printf '  console attached, stopped %8s MB/s  ratio to headless %s\n' "$stopped_rate" \
  "$(ratio "$stopped_rate" "$headless_rate")"
