#!/usr/bin/env bash
# Whole-process figures of the glyphbox binary, each beside a baseline measured in the same
# run on the same machine:
#   1. CPU of a door idle in its menu key wait over 30 s (terminal and headless), from
#      /proc/<pid>/schedstat (and /proc/<pid>/stat), against `sleep`;  target < 0.1 %.
#   2. Start to first drawn screen in an 80x25 tmux pane, against a program that only
#      prints the same text, and headless `glyphbox -?` against /bin/true; target < 200 ms.
#   3. Peak resident memory (VmHWM) after the menu and every slot, against `sleep`;
#      target < 8 MB.
# Usage: bench/process_bench.sh [BIN_DIR] [SRC_DIR]   (defaults: build/bin and the repo)
# IDLE_SECONDS and START_RUNS shorten or lengthen the run. Not a test: it reports figures.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="${2:-$(cd "$here/.." && pwd)}"
bin="${1:-$src/build/bin}"
source "$src/tests/e2e/lib.sh"
e2e_init "$bin" "$src"
if ! command -v tmux >/dev/null 2>&1; then
  echo "process_bench: tmux is needed" >&2
  exit 1
fi

SAMPLE="$SRC_DIR/share/glyphbox"
[ -f "$SAMPLE/GLYPHBOX.CFG" ] || die "no sample configuration in $SAMPLE"
IDLE_SECONDS="${IDLE_SECONDS:-30}"
START_RUNS="${START_RUNS:-15}"
BAR_TEXT="[ Using ZEPHYR Version 2.67 ]"
BOTTOM="       \`$(printf -- '-%.0s' {1..64})'"

# stat_ticks PID: utime + stime in clock ticks.
stat_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }

echo "process_bench: $DOOR"
echo "machine: $(nproc) cores, $(uname -sr)"
echo

# ---- 1 and 3: idle CPU and memory ----
echo "== idle key wait, ${IDLE_SECONDS} s =="
door_start idle "$SAMPLE" --
wait_for idle "$BOTTOM" 15 || die "the door did not reach its menu" idle
term_pid="$(door_pid idle)" || die "no door process found"
program_start base "$SAMPLE" -- sleep $((IDLE_SECONDS + 60))
base_pid="$(door_pid base sleep)" || die "no baseline process found"
(
  cd "$SAMPLE" && exec env ZEPHYR_CONSOLE=none "$DOOR"
) </dev/null >/dev/null 2>&1 &
head_pid=$!
sleep 1
kill -0 "$head_pid" 2>/dev/null || die "the headless door ended at once"

declare -A c0 t0 w0
for p in "$term_pid" "$head_pid" "$base_pid"; do
  c0[$p]="$(cpu_ns "$p")"
  t0[$p]="$(stat_ticks "$p")"
  w0[$p]="$(wakeups "$p")"
done
start_us=$(now_us)
sleep "$IDLE_SECONDS"
span_us=$(($(now_us) - start_us))

idle_line() {
  local label=$1 p=$2 c t w pct
  c=$(($(cpu_ns "$p") - c0[$p]))
  t=$(($(stat_ticks "$p") - t0[$p]))
  w=$(($(wakeups "$p") - w0[$p]))
  pct="$(awk -v c="$c" -v s="$span_us" 'BEGIN { printf "%.4f", c / (s * 1000) * 100 }')"
  printf '  %-22s cpu %9.3f ms = %s %% of one core (stat: %d ticks)  wakeups/s %.1f\n' \
    "$label" "$(awk -v c="$c" 'BEGIN { print c / 1e6 }')" "$pct" "$t" \
    "$(awk -v w="$w" -v s="$span_us" 'BEGIN { print w / (s / 1e6) }')"
  echo "$pct" >"$WORK/pct.$label"
}
idle_line "door (terminal)" "$term_pid"
idle_line "door (headless)" "$head_pid"
idle_line "baseline sleep" "$base_pid"
tp="$(cat "$WORK/pct.door (terminal)")"
hp="$(cat "$WORK/pct.door (headless)")"
bp="$(cat "$WORK/pct.baseline sleep")"
echo "  terminal door: $tp % ($(verdict "$tp" 0.1) < 0.1 %), headless door: $hp % ($(verdict "$hp" 0.1)), sleep: $bp %"
echo

echo "== peak resident memory =="
# Visit every slot, so the figure includes showing the art.
for k in 1 2 3 4 5 6 7 8; do
  send idle "$k"
  wait_for idle " Press any key to resume to GlyphBox!" 10 || echo "  (slot $k: no prompt)"
  send idle Space
  wait_for idle "$BOTTOM" 10 || echo "  (slot $k: menu did not come back)"
done
door_hwm="$(status_kb "$term_pid" VmHWM)"
head_hwm="$(status_kb "$head_pid" VmHWM)"
base_hwm="$(status_kb "$base_pid" VmHWM)"
printf '  door (terminal, all slots shown) VmHWM %6d kB  ratio to sleep %s  (%s < 8 MB)\n' \
  "$door_hwm" "$(ratio "$door_hwm" "$base_hwm")" "$(verdict "$door_hwm" 8192)"
printf '  door (headless, menu)            VmHWM %6d kB  ratio to sleep %s  (%s < 8 MB)\n' \
  "$head_hwm" "$(ratio "$head_hwm" "$base_hwm")" "$(verdict "$head_hwm" 8192)"
printf '  baseline sleep                   VmHWM %6d kB\n' "$base_hwm"
send idle Escape
[ "$(wait_exit idle 10)" = 0 ] || echo "  (the door did not end with 0 after Esc)"
kill "$head_pid" 2>/dev/null
wait "$head_pid" 2>/dev/null
tm kill-session -t base 2>/dev/null
echo

# ---- 2: start to first drawn screen ----
echo "== start to first drawn screen, median of $START_RUNS runs in an 80x25 tmux pane =="
# time_to SESSION TEXT: microseconds from the wrapper's start stamp to TEXT on the screen.
time_to() {
  local s=$1 text=$2 until
  until="$(deadline 10)"
  while ! screen "$s" | grep -qF -- "$text"; do
    expired "$until" && { echo -1; return; }
    sleep 0.002
  done
  local seen started
  seen=$(now_us)
  started=$(($(cat "$WORK/$s.rc.start") / 1000))
  echo $((seen - started))
}
: >"$WORK/t.bar"; : >"$WORK/t.menu"; : >"$WORK/t.base"
for ((i = 0; i < START_RUNS; i++)); do
  door_start "st$i" "$SAMPLE" --
  time_to "st$i" "$BAR_TEXT" >>"$WORK/t.bar"
  time_to "st$i" "$BOTTOM" >>"$WORK/t.menu"
  send "st$i" Escape
  wait_exit "st$i" 10 >/dev/null
  tm kill-session -t "st$i" 2>/dev/null
  program_start "sb$i" "$SAMPLE" -- printf '%s\n' " ──$BAR_TEXT──"
  time_to "sb$i" "$BAR_TEXT" >>"$WORK/t.base"
  tm kill-session -t "sb$i" 2>/dev/null
done
bar_ms="$(median <"$WORK/t.bar" | awk '{ printf "%.1f", $1 / 1000 }')"
menu_ms="$(median <"$WORK/t.menu" | awk '{ printf "%.1f", $1 / 1000 }')"
base_ms="$(median <"$WORK/t.base" | awk '{ printf "%.1f", $1 / 1000 }')"
printf '  door: about bar on screen   %7s ms  ratio to baseline %s  (%s < 200 ms)\n' \
  "$bar_ms" "$(ratio "$bar_ms" "$base_ms")" "$(verdict "$bar_ms" 200)"
printf '  door: menu drawn            %7s ms  ratio to baseline %s\n' \
  "$menu_ms" "$(ratio "$menu_ms" "$base_ms")"
printf '  baseline: printf of the bar %7s ms  (the measuring cost: tmux and polling)\n' "$base_ms"

echo
echo "== headless start and end (glyphbox -? against /bin/true), median of $START_RUNS runs =="
: >"$WORK/t.help"; : >"$WORK/t.true"
for ((i = 0; i < START_RUNS; i++)); do
  a=$(now_us)
  (cd "$SAMPLE" && ZEPHYR_CONSOLE=none "$DOOR" -? </dev/null >/dev/null 2>&1)
  b=$(now_us)
  (cd "$SAMPLE" && /bin/true </dev/null >/dev/null 2>&1)
  c=$(now_us)
  echo $((b - a)) >>"$WORK/t.help"
  echo $((c - b)) >>"$WORK/t.true"
done
help_ms="$(median <"$WORK/t.help" | awk '{ printf "%.2f", $1 / 1000 }')"
true_ms="$(median <"$WORK/t.true" | awk '{ printf "%.2f", $1 / 1000 }')"
printf '  glyphbox -? headless %7s ms   /bin/true %7s ms   ratio %s\n' \
  "$help_ms" "$true_ms" "$(ratio "$help_ms" "$true_ms")"
