#!/usr/bin/env bash
# What the web console (zephyr-console web) costs, each figure beside a baseline measured
# in the same run on the same machine:
#   1. DOORS (100) doors idle in their menu key wait, their console sockets under one
#      folder, over IDLE_SECONDS (30): the server's CPU, and the doors' CPU (median) without
#      the server and then with it and a page open (bench/web_pages.js): idle watched doors
#      should cost what unwatched ones do, the idle server next to nothing.
#   2. A telnet caller's rate for the 1 MB slot (MB/s, median of RUNS (3) x 2 displays each
#      way, taking turns): without pages, and with PAGES (10) pages watching the door.
#   3. A key from a page to the caller's first answer byte (chat: the sysop's letter is
#      echoed to the caller), KEYS (100) keys: median and p99 in ms.
# Usage: bench/web_bench.sh [BIN_DIR] [SRC_DIR]   (defaults: build/bin and the repo)
# Not a test: it reports figures.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="${2:-$(cd "$here/.." && pwd)}"
bin="${1:-$src/build/bin}"
source "$src/tests/e2e/lib.sh"
source "$src/tests/e2e/line_lib.sh"
e2e_init "$bin" "$src"
line_init
CONSOLE="$BIN_DIR/zephyr-console"
PAGES_JS="$src/bench/web_pages.js"
node --experimental-websocket -e 'if (typeof WebSocket !== "function") process.exit(1)' 2>/dev/null ||
  die "web_bench: a node with --experimental-websocket is needed"
IDLE_SECONDS="${IDLE_SECONDS:-30}"
DOORS="${DOORS:-100}"
RUNS="${RUNS:-3}"
PAGES="${PAGES:-10}"
KEYS="${KEYS:-100}"
SAMPLE="$SRC_DIR/share/glyphbox"
PIDS=()
trap bench_cleanup EXIT
# web_start DIR: the web console on DIR; its process in WEB_PID, its URL in URL.
web_start() {
  "$CONSOLE" web "$1" --listen 127.0.0.1:0 >"$WORK/web.out" 2>&1 &
  WEB_PID=$!
  PIDS+=("$WEB_PID")
  local until
  until="$(deadline 10)"
  until grep -q "?token=" "$WORK/web.out" || expired "$until"; do sleep 0.05; done
  URL="$(sed -n 's/.* on \(http:[^ ]*\)$/\1/p' "$WORK/web.out")"
  [ -n "$URL" ] || die "the web console did not start: $(cat "$WORK/web.out")"
}
# idle_pct PIDS...: each process's CPU over IDLE_SECONDS in % of a core, one a line.
idle_pct() {
  local p start span
  declare -A c0
  for p in "$@"; do c0[$p]="$(cpu_ns "$p")"; done
  start=$(now_us)
  sleep "$IDLE_SECONDS"
  span=$(($(now_us) - start))
  for p in "$@"; do
    awk -v c="$(($(cpu_ns "$p") - c0[$p]))" -v s="$span" 'BEGIN { printf "%.4f\n", c / (s * 1000) * 100 }'
  done
}

echo "web_bench: $CONSOLE"
echo "machine: $(nproc) cores, $(uname -sr)"
echo

# ---- 1: idle ----
echo "== $DOORS idle doors, ${IDLE_SECONDS} s =="
mkdir -m 700 "$WORK/nodes"
DOOR_LIST=()
for ((i = 1; i <= DOORS; i++)); do
  door_bg "idle$i" "$SAMPLE" "ZEPHYR_CONSOLE=socket:$WORK/nodes/idle$i.sock"
  PIDS+=("$DOOR_PID")
  DOOR_LIST+=("$DOOR_PID")
done
until="$(deadline 30)"
until [ "$(find "$WORK/nodes" -type s | wc -l)" -ge "$DOORS" ] || expired "$until"; do sleep 0.1; done
sleep 1
idle_pct "${DOOR_LIST[@]}" >"$WORK/unwatched"
web_start "$WORK/nodes"
node --experimental-websocket "$PAGES_JS" pages "$URL" 1 $((IDLE_SECONDS + 5)) >"$WORK/page1.out" 2>&1 &
PAGE_PID=$!
sleep 3
idle_pct "${DOOR_LIST[@]}" "$WEB_PID" >"$WORK/watched"
wait "$PAGE_PID"
server_pct="$(tail -1 "$WORK/watched")"
head -n "$DOORS" "$WORK/watched" >"$WORK/watched.doors"
unwatched="$(median <"$WORK/unwatched")"
watched="$(median <"$WORK/watched.doors")"
printf '  doors unwatched            %s %% of one core (median)\n' "$unwatched"
printf '  doors watched by the web   %s %% of one core (median)   ratio %s\n' "$watched" "$(ratio "$watched" "$unwatched")"
printf '  the web console, one page  %s %% of one core   (%s)\n' "$server_pct" "$(cat "$WORK/page1.out")"
kill -TERM "$WEB_PID" 2>/dev/null
for p in "${DOOR_LIST[@]}"; do kill -TERM "$p" 2>/dev/null; done
echo

# ---- 2: the caller's rate with and without pages ----
echo "== a telnet caller's 1 MB display, median of $((2 * RUNS)) each way, $PAGES pages =="
node_files 0 600
mkdir -m 700 "$WORK/rate"
rate_run() {
  local pages=$1 port pid i
  port="$(free_port)"
  rm -f "$WORK/rate/node1.sock"
  door_bg rate "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$port,telnet" \
    "ZEPHYR_CONSOLE=socket:$WORK/rate/node1.sock" -- -N1
  pid="$DOOR_PID"
  PIDS+=("$pid")
  {
    echo "timeout 60000"
    echo "wait $BOTTOM"
    echo "waitfile $WORK/rate.go"
    for ((i = 0; i < 2; i++)); do
      echo "send 2" && echo "mark start$i" && echo "wait $PROMPT" && echo "mark end$i"
      echo "send x" && echo "wait $BOTTOM"
    done
    echo 'send \e'
    echo "eof"
  } | caller_start rate --connect "127.0.0.1:$port" --telnet
  local ppid=""
  if [ "$pages" -gt 0 ]; then
    web_start "$WORK/rate"
    node --experimental-websocket "$PAGES_JS" pages "$URL" "$pages" 120 >/dev/null 2>&1 &
    ppid=$!
    sleep 2
  fi
  touch "$WORK/rate.go"
  caller_wait rate 120 >/dev/null
  for ((i = 0; i < 2; i++)); do
    awk -v b="$(stat -c %s "$DOORDIR/BIG.ANS")" -v s="$(caller_mark rate "start$i")" \
      -v e="$(caller_mark rate "end$i")" 'BEGIN { if (e > s) printf "%.2f\n", b / (e - s) }' >>"$WORK/rates.$pages"
  done
  [ -n "$ppid" ] && kill "$ppid" 2>/dev/null
  [ "$pages" -gt 0 ] && kill -TERM "$WEB_PID" 2>/dev/null
  rm -f "$WORK/rate.go"
  kill -TERM "$pid" 2>/dev/null
  wait_exit rate 10 >/dev/null
}
: >"$WORK/rates.0" && : >"$WORK/rates.$PAGES"
for ((r = 0; r < RUNS; r++)); do
  rate_run 0
  rate_run "$PAGES"
done
alone="$(median <"$WORK/rates.0")"
watched="$(median <"$WORK/rates.$PAGES")"
printf '  no page                %8s MB/s\n' "$alone"
printf '  %3s pages watching     %8s MB/s  ratio %s (target at least 0.9)\n' "$PAGES" "$watched" "$(ratio "$watched" "$alone")"
echo

# ---- 3: a page's key to the caller ----
echo "== a key from a page to the caller's first byte, $KEYS keys (chat) =="
port="$(free_port)"
rm -f "$WORK/rate/node1.sock"
door_bg keys "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$port" \
  "ZEPHYR_CONSOLE=socket:$WORK/rate/node1.sock" -- -N1
PIDS+=("$DOOR_PID")
until="$(deadline 10)"
until [ -S "$WORK/rate/node1.sock" ] || expired "$until"; do sleep 0.05; done
web_start "$WORK/rate"
printf '  %s ms (target: p99 under 20 ms)\n' \
  "$(node --experimental-websocket "$PAGES_JS" keys "$URL" 1 "$port" "$KEYS" 2>&1)"
