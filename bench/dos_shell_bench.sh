#!/usr/bin/env bash
# Whole-process figures of the sysop's DOS shell (Alt-J), the real door in a detached 80x25
# tmux session with a telnet caller on COM1, each beside a baseline measured in the same run:
#   1. Alt-J to the shell's prompt, and EXIT (its Enter) back to the redrawn door screen
#      (the round's own "Thnx for waiting." after the redraw, which repaints the earlier
#      rounds' copies first), with EMS (target < 100 ms each) and with a swap file on
#      local disk, ZEPHYR_EMS=0 ZEPHYR_XMS=0 (target < 300 ms each; the swap file is
#      written without a sync, so its figures are the page cache's, not the disk's), against
#      a stand-in that does only what is not the door's: on the same key it runs the same
#      shell with the same prompt, and after EXIT clears the screen and shows the message.
#   2. The image size (the swap file's) and the swap rate in MB/s (the file written, then
#      read back), against a plain `cp` of a file of that size in the same folder (and
#      `/bin/true`, the part of cp's time that is its start).
#   3. The door's peak resident memory (VmHWM) with EMS and XMS at their defaults, after
#      every round trip, against `sleep`; target < 8 MB.
# How it is timed: tmux samples its pane too coarsely for these figures, so the pane runs a
# relay (write_pty_relay) that owns the program's terminal: it passes keys and output
# through unchanged and logs every chunk with a monotonic time as it is passed on. A figure
# runs from the key's chunk (written to the program's terminal) to the output chunk that
# completes the marker (the prompt's path and ">", or "Thnx for waiting."). The swap file's
# moves are timed from the door's /proc/PID/io, sampled in a tight loop. Beside them, for
# reference, the same round trips as seen through tmux (send-keys to capture-pane showing
# it, polled every 2 ms).
# Usage: bench/dos_shell_bench.sh [BIN_DIR] [SRC_DIR]   (defaults: build/bin and the repo)
# ROUNDS (20) sets the round trips per configuration; SWAP_DIR the swap file's folder (a
# folder in the run's scratch folder under TMPDIR or /tmp). Not a test: it reports figures.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="${2:-$(cd "$here/.." && pwd)}"
bin="${1:-$src/build/bin}"
source "$src/tests/e2e/lib.sh"
source "$src/tests/e2e/line_lib.sh"
e2e_init "$bin" "$src"
command -v tmux >/dev/null 2>&1 || die "dos_shell_bench: tmux is needed"
line_init
ROUNDS="${ROUNDS:-20}"
SWAP_DIR="${SWAP_DIR:-$WORK/swap}"
mkdir -p "$SWAP_DIR"
SWAP_DIR="$(cd "$SWAP_DIR" && pwd)"
PROMPT_TEXT='Type "EXIT" to return to ZEPHYR Version 2.67'
BACK_TEXT="Thnx for waiting."

write_pty_relay "$WORK/relay.py"

# The relay's log: per round, microseconds from the Alt-J chunk to the prompt marker and
# from the Enter after "exit" to the return marker ("PROMPT_US BACK_US" lines).
cat >"$WORK/analyse.py" <<'PY'
import struct, sys
log, prompt, back = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
# Copies of the return message on the screen before each round: the door's redraw after
# EXIT sends them again before the round's own message, so the round's marker is the
# occurrence after them (an earlier round's message cannot complete it).
seen = [int(x) for x in open(sys.argv[4]).read().split()]
d = open(log, 'rb').read()
keys, out, i = [], [], 0
while i + 13 <= len(d):
    kind, (t, n) = d[i:i + 1], struct.unpack('<QI', d[i + 1:i + 13])
    (keys if kind == b'K' else out).append((t, d[i + 13:i + 13 + n]))
    i += 13 + n
def marker_after(t0, mark, copies=0):
    buf = b''
    for t, data in out:
        if t < t0:
            continue
        buf += data
        if buf.count(mark) > copies:
            return (t - t0) // 1000
    return -1
alt = [t for t, k in keys if b'\x1bj' in k]
enter = [t for t, k in keys if b'\r' in k]
for r, a in enumerate(alt):
    e = next((t for t in enter if t > a), None)
    copies = seen[r] if r < len(seen) else 0
    print(marker_after(a, prompt), marker_after(e, back, copies) if e is not None else -1)
PY

# The stand-in: on Alt-J (two bytes) the shell as the door runs it, in the same folder with
# the same prompt; after it ends, a cleared screen and the message. (bash drops PS1 from
# the environment of a shell that is not interactive: it comes as STAND_IN_PS1.)
# shellcheck disable=SC2016 # expanded by the stand-in
STAND_IN='export PS1="$STAND_IN_PS1"
while read -rsn2 _; do /bin/sh -i; printf "\033[H\033[2J%s" "Thnx for waiting."; done'

# The door's file traffic: /proc/PID/io sampled as fast as Python can, every change of
# rchar or wchar kept as "NS_BEFORE NS_AFTER RCHAR WCHAR" (the last sample that did not
# show it, the first that did), until SIGTERM or the door's end. The last line holds the
# sample count and the span in ns, to state the sampling interval.
cat >"$WORK/io_watch.py" <<'PY'
import os, signal, sys, time
pid, outfile = sys.argv[1], sys.argv[2]
stop = []
signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
fd = os.open('/proc/%s/io' % pid, os.O_RDONLY)
def sample():
    f = dict(l.split(': ') for l in os.pread(fd, 4096, 0).decode().splitlines())
    return int(f['rchar']), int(f['wchar'])
changes, last, before, n = [], sample(), time.monotonic_ns(), 0
start = before
open(outfile + '.ready', 'w').close()
while not stop:
    try:
        now_value = sample()
    except (OSError, ValueError):
        break
    now = time.monotonic_ns()
    n += 1
    if now_value != last:
        changes.append('%d %d %d %d' % (before, now, now_value[0], now_value[1]))
        last = now_value
    before = now
with open(outfile, 'w') as out:
    out.write('\n'.join(changes + ['%d %d' % (n, before - start)]) + '\n')
PY

# Swap moves in the door's file traffic: in every burst of changes (gaps under 20 ms) the
# shortest window that moved at least SIZE bytes, timed from the sample before its first
# change to the first sample after its last (so never shorter than the move). Prints
# "OUT_US IN_US" per swap (writes, then reads, paired in order) and, last, the mean
# sampling interval in us.
cat >"$WORK/swaps.py" <<'PY'
import sys
size = int(sys.argv[1])
rows = [list(map(int, l.split())) for l in open(sys.argv[2]) if l.strip()]
samples, span = rows[-1]
rows = rows[:-1]
def moves(col):
    events, prev = [], None
    for r in rows:
        if prev is not None and r[col] != prev:
            events.append((r[0], r[1], r[col] - prev))
        prev = r[col]
    bursts, cur = [], []
    for e in events:
        if cur and e[0] - cur[-1][1] > 20_000_000:
            bursts.append(cur)
            cur = []
        cur.append(e)
    if cur:
        bursts.append(cur)
    found = []
    for b in bursts:
        best, j, total = None, 0, 0
        for i in range(len(b)):
            while j < len(b) and total < size:
                total += b[j][2]
                j += 1
            if total < size:
                break
            d = b[j - 1][1] - b[i][0]
            best = d if best is None or d < best else best
            total -= b[i][2]
        if best is not None:
            found.append(best // 1000)
    return found
out, inn = moves(3), moves(2)
for k in range(max(len(out), len(inn))):
    print(out[k] if k < len(out) else -1, inn[k] if k < len(inn) else -1)
print('interval %.1f' % (span / max(samples, 1) / 1000))
PY

# stats [DECIMALS]: microsecond figures on standard input as "MEDIAN P90 MAX" in ms.
stats() { sort -n | awk -v d="${1:-1}" '{ a[NR] = $1 } END { if (NR == 0) { print "n/a n/a n/a"; exit }
  m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
  k = int(NR * 0.9 + 0.999); if (k < 1) k = 1; if (k > NR) k = NR
  f = "%." d "f %." d "f %." d "f\n"; printf f, m / 1000, a[k] / 1000, a[NR] / 1000 }'; }
mbps() { awk -v b="$1" -v us="$2" 'BEGIN { if (us > 0) printf "%.1f", b / us; else print "n/a" }'; }
col() { awk -v c="$1" '$c >= 0 { print $c }'; }

# pane_wait SESSION START_US: polls the pane every 2 ms until the check command in the
# rest of the arguments holds; prints microseconds since START_US (-1 after 10 s).
pane_wait() {
  local s=$1 start=$2 until
  shift 2
  until="$(deadline 10)"
  while ! "$@" "$s"; do
    expired "$until" && { echo -1; return; }
    sleep 0.002
  done
  echo $(($(now_us) - start))
}
at_prompt() { screen "$1" | grep -qF -- "$DOORDIR>"; }
back_in_door() {
  local text
  text="$(screen "$1")"
  grep -qF -- "$BACK_TEXT" <<<"$text" && ! grep -qF -- "$PROMPT_TEXT" <<<"$text"
}

# run_config LABEL [VAR=VALUE...]: ROUNDS round trips through the shell, in the door (or,
# for LABEL alone, the stand-in); leaves $WORK/LABEL.times (relay), .pane (tmux), .hwm
# (the door's VmHWM) and, with a swap file, .sizes and .swaps.
run_config() {
  local label=$1 s="bench$1" pid i t up down watcher=""
  shift
  local relay=(PTY_LOG="$WORK/$s.tty" PTY_PID="$WORK/$s.pid")
  if [ "$label" = alone ]; then
    # shellcheck disable=SC2016 # the prompt is expanded by the shell it is for
    program_start "$s" "$DOORDIR" "${relay[@]}" \
      $'ZEPHYR_PROMPT_1=Type "EXIT" to return to ZEPHYR Version 2.67\n' ZEPHYR_PROMPT_2='>' \
      'STAND_IN_PS1=${ZEPHYR_PROMPT_1}${PWD}${ZEPHYR_PROMPT_2}' -- python3 "$WORK/relay.py" bash -c "$STAND_IN"
    local until
    until="$(deadline 15)"
    until [ -f "$WORK/$s.pid" ]; do
      expired "$until" && die "$label: the stand-in shell never started" "$s"
      sleep 0.01
    done
  else
    node_files 0 600
    PORT="$(free_port)"
    program_start "$s" "$DOORDIR" "${relay[@]}" HARBOR="$BBS" "TMP=$SWAP_DIR" \
      "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" "$@" -- python3 "$WORK/relay.py" "$DOOR" -N1
    caller_start "$s" --connect "127.0.0.1:$PORT" --telnet <<EOF
timeout 600000
wait $BOTTOM
waitfile $WORK/$s.done
send \e
eof
EOF
    wait_for "$s" "$BOTTOM" 15 || die "$label: the door did not reach its menu" "$s"
  fi
  pid="$(cat "$WORK/$s.pid")"
  if [ "$label" = file ]; then
    python3 "$WORK/io_watch.py" "$pid" "$WORK/$s.io" 2>"$WORK/$s.watch.err" &
    watcher=$!
    until [ -f "$WORK/$s.io.ready" ]; do
      kill -0 "$watcher" 2>/dev/null || die "the door's I/O sampler did not start: $(cat "$WORK/$s.watch.err")"
      sleep 0.01
    done
  fi
  : >"$WORK/$label.pane"
  : >"$WORK/$label.sizes"
  : >"$WORK/$label.seen"
  for ((i = 0; i < ROUNDS; i++)); do
    sleep 0.3 # idle in its key wait again
    # The earlier rounds' return messages on the screen now (the stand-in clears its
    # screen before its message, so none of them comes again there).
    if [ "$label" = alone ]; then
      echo 0 >>"$WORK/$label.seen"
    else
      screen "$s" | grep -oF -- "$BACK_TEXT" | wc -l >>"$WORK/$label.seen"
    fi
    t=$(now_us)
    send "$s" M-j
    up="$(pane_wait "$s" "$t" at_prompt)"
    [ "$up" -ge 0 ] || die "$label: no shell prompt in round $i" "$s"
    # The swap file while the shell runs: its size is the image's. It has a name in the
    # folder, or is open in the door with its name already gone.
    {
      find "$SWAP_DIR" -maxdepth 1 -type f -printf '%s\n'
      for fd in /proc/"$pid"/fd/*; do
        case "$(readlink "$fd" 2>/dev/null)" in "$SWAP_DIR"/*" (deleted)") stat -L -c %s "$fd" ;; esac
      done
    } >>"$WORK/$label.sizes"
    send_text "$s" "exit"
    sleep 0.05
    t=$(now_us)
    send "$s" Enter
    down="$(pane_wait "$s" "$t" back_in_door)"
    [ "$down" -ge 0 ] || die "$label: no return from the shell in round $i" "$s"
    echo "$up $down" >>"$WORK/$label.pane"
  done
  still_running "$s" || die "$label: the program ended during the round trips" "$s"
  if [ "$label" != alone ]; then
    # (The menu's bottom border may have scrolled away: each round trip adds the two
    # messages after the menu's prompt.)
    status_kb "$pid" VmHWM >"$WORK/$label.hwm"
    touch "$WORK/$s.done"
    expect_caller "$s" 30 "$label: the caller's call went on to its end" >/dev/null
    [ "$(wait_exit "$s" 15)" = 0 ] || echo "  ($label: the door did not end with 0)"
  fi
  if [ -n "$watcher" ]; then
    kill "$watcher" 2>/dev/null
    wait "$watcher" 2>/dev/null
    local size
    size="$(sort -n "$WORK/$label.sizes" | tail -1)"
    [ -n "$size" ] && python3 "$WORK/swaps.py" "$size" "$WORK/$s.io" >"$WORK/$label.swaps"
  fi
  python3 "$WORK/analyse.py" "$WORK/$s.tty" "$DOORDIR>" "$BACK_TEXT" "$WORK/$label.seen" >"$WORK/$label.times"
  tm kill-session -t "$s" 2>/dev/null
}

echo "dos_shell_bench: $DOOR"
echo "machine: $(nproc) cores, $(uname -sr); swap folder $SWAP_DIR ($(stat -f -c %T "$SWAP_DIR"))"
echo "$ROUNDS round trips per configuration (Alt-J, prompt, exit, door redrawn)"
echo

run_config ems
run_config file ZEPHYR_EMS=0 ZEPHYR_XMS=0
leftover="$(ls -A "$SWAP_DIR")"
run_config alone
program_start base "$DOORDIR" -- sleep 600
base_hwm="$(status_kb "$(door_pid base sleep)" VmHWM)"
tm kill-session -t base 2>/dev/null

read -r ap_med ap_p90 ap_max < <(col 1 <"$WORK/alone.times" | stats)
read -r ab_med ab_p90 ab_max < <(col 2 <"$WORK/alone.times" | stats)
echo "== round trip, at the program's terminal (relay times: median / p90 / max ms) =="
for label in ems file; do
  target=100
  [ "$label" = file ] && target=300
  read -r p_med p_p90 p_max < <(col 1 <"$WORK/$label.times" | stats)
  read -r b_med b_p90 b_max < <(col 2 <"$WORK/$label.times" | stats)
  printf '  %-8s Alt-J to prompt  %6s / %6s / %6s   ratio to stand-in %5s  (%s < %d ms)\n' \
    "$label" "$p_med" "$p_p90" "$p_max" "$(ratio "$p_med" "$ap_med")" "$(verdict "$p_max" "$target")" "$target"
  printf '  %-8s EXIT to redrawn  %6s / %6s / %6s   ratio to stand-in %5s  (%s < %d ms)\n' \
    "$label" "$b_med" "$b_p90" "$b_max" "$(ratio "$b_med" "$ab_med")" "$(verdict "$b_max" "$target")" "$target"
done
printf '  %-8s Alt-J to prompt  %6s / %6s / %6s   (the same shell, no door)\n' \
  stand-in "$ap_med" "$ap_p90" "$ap_max"
printf '  %-8s EXIT to cleared  %6s / %6s / %6s\n' stand-in "$ab_med" "$ab_p90" "$ab_max"
for label in ems file alone; do
  bad="$(awk '$1 < 0 || $2 < 0' "$WORK/$label.times" | wc -l)"
  [ "$bad" -eq 0 ] || echo "  ($label: $bad rounds without a marker in the relay's log)"
done
echo
echo "== the same through tmux (send-keys to capture-pane, 2 ms polls: median / max ms) =="
for label in ems file alone; do
  read -r p_med _ p_max < <(col 1 <"$WORK/$label.pane" | stats)
  read -r b_med _ b_max < <(col 2 <"$WORK/$label.pane" | stats)
  name=$label
  [ "$label" = alone ] && name=stand-in
  printf '  %-8s Alt-J to prompt %6s / %6s   EXIT to redrawn %6s / %6s\n' "$name" "$p_med" "$p_max" "$b_med" "$b_max"
done
echo

echo "== swap file: image size and swap rate =="
echo "  (written and read back through the page cache, with no sync: these are the door's"
echo "   own costs and memory speed, not the disk's; cp below is timed the same way)"
size="$(sort -n "$WORK/file.sizes" | tail -1)"
seen="$(grep -c . "$WORK/file.sizes")"
if [ -n "$size" ] && [ -s "$WORK/file.swaps" ]; then
  interval="$(sed -n 's/^interval //p' "$WORK/file.swaps")"
  grep -v '^interval' "$WORK/file.swaps" >"$WORK/file.moves"
  read -r w_med _ w_max < <(col 1 <"$WORK/file.moves" | stats 3)
  read -r r_med _ r_max < <(col 2 <"$WORK/file.moves" | stats 3)
  # cp of a file of the image's size, in the same folder, median of ROUNDS copies.
  head -c "$size" /dev/urandom >"$SWAP_DIR/cp.src"
  cp "$SWAP_DIR/cp.src" "$SWAP_DIR/cp.dst" && rm -f "$SWAP_DIR/cp.dst"
  # /bin/true beside it: how much of cp's time is its own start.
  : >"$WORK/cp.times"
  : >"$WORK/true.times"
  for ((i = 0; i < ROUNDS; i++)); do
    t=$(now_us)
    cp "$SWAP_DIR/cp.src" "$SWAP_DIR/cp.dst"
    echo $(($(now_us) - t)) >>"$WORK/cp.times"
    rm -f "$SWAP_DIR/cp.dst"
    t=$(now_us)
    /bin/true
    echo $(($(now_us) - t)) >>"$WORK/true.times"
  done
  rm -f "$SWAP_DIR/cp.src"
  read -r c_med _ c_max < <(stats 3 <"$WORK/cp.times")
  read -r t_med _ _ < <(stats 3 <"$WORK/true.times")
  copy_med="$(awk -v c="$c_med" -v t="$t_med" 'BEGIN { printf "%.3f", c - t }')"
  us() { awk -v m="$1" 'BEGIN { print m * 1000 }'; }
  printf '  image size %d bytes (%.0f KB): the swap file, seen in %d of %d shells\n' "$size" \
    "$(awk -v s="$size" 'BEGIN { print s / 1024 }')" "$seen" "$ROUNDS"
  printf '  swap out (file written)   %7s ms median, %7s max  %8s MB/s\n' "$w_med" "$w_max" "$(mbps "$size" "$(us "$w_med")")"
  printf '  swap in (file read back)  %7s ms median, %7s max  %8s MB/s\n' "$r_med" "$r_max" "$(mbps "$size" "$(us "$r_med")")"
  printf '  cp of a file that size    %7s ms median, %7s max  %8s MB/s (the whole cp process)\n' "$c_med" "$c_max" "$(mbps "$size" "$(us "$c_med")")"
  printf '  cp less a /bin/true start %7s ms median            %8s MB/s (/bin/true %s ms)\n' "$copy_med" "$(mbps "$size" "$(us "$copy_med")")" "$t_med"
  printf '  time ratio to cp: swap out %s, swap in %s, both %s\n' "$(ratio "$w_med" "$c_med")" \
    "$(ratio "$r_med" "$c_med")" "$(ratio "$(awk -v a="$w_med" -v b="$r_med" 'BEGIN { print a + b }')" "$c_med")"
  echo "  (moves timed from the door's /proc/PID/io, sampled every ${interval} us on average;"
  echo "   each time spans the move at least, so the rates are lower bounds)"
  echo "  (with EMS the same image moves within the door's memory, with no file traffic to"
  echo "   time from outside: it is inside the EMS round trip above)"
else
  echo "  no swap file was seen in $SWAP_DIR"
fi
[ -z "$leftover" ] || echo "  (left in the swap folder after the door ended: $leftover)"
echo

echo "== peak resident memory (VmHWM after all round trips) =="
ems_hwm="$(cat "$WORK/ems.hwm")"
file_hwm="$(cat "$WORK/file.hwm")"
printf '  door, EMS and XMS at their defaults  %6s kB  ratio to sleep %s  (%s < 8 MB)\n' \
  "$ems_hwm" "$(ratio "$ems_hwm" "$base_hwm")" "$(verdict "$ems_hwm" 8192)"
printf '  door, no EMS or XMS (swap file)      %6s kB  ratio to sleep %s\n' \
  "$file_hwm" "$(ratio "$file_hwm" "$base_hwm")"
printf '  baseline sleep                       %6s kB\n' "$base_hwm"
