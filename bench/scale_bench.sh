#!/usr/bin/env bash
# Many doors on two cores: N doors (COUNTS, "1 25 100") with a telnet caller each on a
# loopback TCP connection the door inherits (fd:N,telnet, UART driver), every door and
# the callers' driver pinned to cores 0 and 1, all started at the same moment. Per N:
#   - exec to the menu's first byte at the caller, and the door's CPU by then (median,
#     max; targets: under 15 ms and under 10 ms of CPU alone);
#   - total CPU of all doors idle in their menu key wait over IDLE_SECONDS (30);
#   - PSS per door (mean of /proc/PID/smaps_rollup);
#   - key latency with every caller pressing a slot key at once, KEY_ROUNDS (20) times:
#     key to the first byte of the answer, median and p99 over all doors and rounds;
#   - one caller's 1 MB display while the others idle (MB/s);
#   - DelayMs(1000) in N copies of bench's delay_probe started at once on the same two
#     cores (the kit's start-up calibration, then the delay; target within 5 %);
# each beside N = 1 as a ratio. Not a test, not run by CI: it reports figures.
# Usage: bench/scale_bench.sh BIN_DIR   (the build's bin folder)
# COUNTS, IDLE_SECONDS, KEY_ROUNDS change the run; CORES (0,1) the cores.
set -uo pipefail
BIN="$(cd "${1:?usage: $0 BIN_DIR}" && pwd)"
DOOR="$BIN/glyphbox" DROP="$BIN/zephyr-drop" PROBE="$BIN/delay_probe"
for p in "$DOOR" "$DROP" "$PROBE"; do [ -x "$p" ] || { echo "missing $p" >&2; exit 1; }; done
command -v taskset >/dev/null || { echo "scale_bench: taskset is needed" >&2; exit 1; }
COUNTS="${COUNTS:-1 25 100}"
IDLE_SECONDS="${IDLE_SECONDS:-30}"
KEY_ROUNDS="${KEY_ROUNDS:-20}"
CORES="${CORES:-0,1}"
W="$(mktemp -d "${TMPDIR:-/tmp}/scale-bench.XXXXXX")"
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/door"
ulimit -n 4096 2>/dev/null

# The 1 MB file (as bench/remote_bench.sh has it) and the short slot for the key rounds.
python3 - "$W/door/BIG.ANS" <<'PY'
import sys
out, i = bytearray(), 0
while len(out) < 1024 * 1024 - 100:
    out += b'\x1b[%dm' % (31 + i % 7) + ('%07d ' % i).encode() + bytes([0xB0 + i % 3]) * 20 \
        + b' \xff\xfe ' + b'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn'[: 40 - i % 7] + b'\r\n'
    i += 1
out += b'\x1b[0mBIG-END-MARK\r\n'
open(sys.argv[1], 'wb').write(out)
PY
printf '\033[0;36mSMALL-MARK\r\n' >"$W/door/SMALL.ANS"
printf 'unused\r\nunused\r\nBIG\r\nBig\r\nSMALL\r\nSmall\r\n' >"$W/door/GLYPHBOX.CFG"
MAXN=0
for n in $COUNTS; do [ "$n" -gt "$MAXN" ] && MAXN=$n; done
for ((i = 1; i <= MAXN; i++)); do
  mkdir -p "$W/bbs$i"
  "$DROP" make doorinfo "$W/bbs$i/HRBDOOR.DA1" LocalLogon=0 ComPortNumber=1 CommDriver=0 \
    MinutesLeft=600 ScreenLength=0 AnsiGraphics=1 BaudRate=38400 >/dev/null &&
    "$DROP" make bbsconfig "$W/bbs$i/HARBOR.CF1" >/dev/null || { echo "zephyr-drop failed" >&2; exit 1; }
done

cat >"$W/scale.py" <<'PY'
import os, selectors, socket, statistics, subprocess, sys, time
door, probe, work, n, idle_s, rounds, cores = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), \
    float(sys.argv[5]), int(sys.argv[6]), sys.argv[7]
os.sched_setaffinity(0, {int(c) for c in cores.split(',')})
BOTTOM = ("       `" + "-" * 64 + "'").encode()
HZ = os.sysconf('SC_CLK_TCK')

def cpu_ns(pid):
    try:
        return int(open('/proc/%d/schedstat' % pid).read().split()[0])
    except OSError:
        return None

def pss_kb(pid):
    try:
        for line in open('/proc/%d/smaps_rollup' % pid):
            if line.startswith('Pss:'):
                return int(line.split()[1])
    except OSError:
        pass
    return None

def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, max(0, -(-len(v) * p // 100) - 1))] if v else float('nan')

listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(n)
doors = []
for i in range(n):
    caller = socket.create_connection(listener.getsockname())
    line, _ = listener.accept()
    caller.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    caller.setblocking(False)
    doors.append({'caller': caller, 'line': line, 'buf': b''})
# All started at once: every exec time is taken just before its own start.
for i, d in enumerate(doors):
    fd = d['line'].fileno()
    env = dict(os.environ, HARBOR='%s/bbs%d' % (work, i + 1), ZEPHYR_CONSOLE='none',
               ZEPHYR_COM1='fd:%d,telnet' % fd)
    env.pop('ZEPHYR_FOSSIL', None)
    d['t0'] = time.monotonic()
    d['proc'] = subprocess.Popen(['taskset', '-c', cores, door, '-N1'], cwd=work + '/door', env=env,
                                 pass_fds=(fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
for d in doors:
    d['line'].close()
    d['pid'] = None
sel = selectors.DefaultSelector()
for i, d in enumerate(doors):
    sel.register(d['caller'], selectors.EVENT_READ, i)

def pump(until, done, timeout=60):
    # Reads every caller until done(i) holds for all; calls until(i, now) on new bytes.
    end = time.monotonic() + timeout
    left = {i for i in range(n) if not done(i)}
    while left and time.monotonic() < end:
        for key, _ in sel.select(0.5):
            i = key.data
            try:
                data = doors[i]['caller'].recv(1 << 20)
            except BlockingIOError:
                continue
            if not data:
                left.discard(i)
                continue
            doors[i]['buf'] += data
            doors[i]['tail'] = (doors[i].get('tail', b'')[-16:] + data)
            until(i, time.monotonic())
            if done(i):
                left.discard(i)
    return not left

# The door's own process (taskset execs it, so the pid is the door's).
# The menu's first byte: its clear screen's ESC, after the telnet offers the line opens with.
first = {}
def at_first(i, now):
    if i not in first and b'\x1b' in doors[i]['buf']:
        first[i] = now
        doors[i]['cpu_first'] = cpu_ns(doors[i]['proc'].pid)
if not pump(at_first, lambda i: BOTTOM in doors[i]['buf']):
    print('error: not every door reached its menu'); sys.exit(1)
start_ms = [(first[i] - doors[i]['t0']) * 1000 for i in range(n)]
start_cpu = [doors[i]['cpu_first'] / 1e6 for i in range(n) if doors[i]['cpu_first'] is not None]

time.sleep(2)
for d in doors:
    d['buf'] = b''
a = [cpu_ns(d['proc'].pid) or 0 for d in doors]
time.sleep(idle_s)
b = [cpu_ns(d['proc'].pid) or 0 for d in doors]
idle_pct = sum(y - x for x, y in zip(a, b)) / 1e9 / idle_s * 100
pss = [pss_kb(d['proc'].pid) for d in doors]
pss = [p for p in pss if p is not None]

# Every caller presses "2" at once; the slot ends at its resume prompt, a space returns.
lat = []
for r in range(rounds):
    sent, got = {}, {}
    for i, d in enumerate(doors):
        d['buf'] = b''
        sent[i] = time.monotonic()
        d['caller'].send(b'2')
    def at_answer(i, now):
        if i not in got:
            got[i] = now
    if not pump(at_answer, lambda i: b'! ' in doors[i]['buf'].split(b'SMALL-MARK', 1)[-1]
                and b'SMALL-MARK' in doors[i]['buf']):
        print('error: a slot did not come in round %d' % r); sys.exit(1)
    lat += [(got[i] - sent[i]) * 1e6 for i in range(n)]
    for d in doors:
        d['buf'] = b''
        d['caller'].send(b' ')
    if not pump(lambda i, now: None, lambda i: BOTTOM in doors[i]['buf']):
        print('error: a menu did not come back in round %d' % r); sys.exit(1)

# One caller's 1 MB display while the others idle.
doors[0]['buf'] = b''
t = time.monotonic()
doors[0]['caller'].send(b'1')
doors[0]['tail'] = b''
def big_done(i):
    return i != 0 or b'BIG-END-MARK' in doors[0]['tail']
if not pump(lambda i, now: None, big_done):
    print('error: the display did not end'); sys.exit(1)
big_us = (time.monotonic() - t) * 1e6
size = os.path.getsize(work + '/door/BIG.ANS')

for d in doors:
    d['proc'].terminate()
for d in doors:
    try:
        d['proc'].wait(30)
    except subprocess.TimeoutExpired:
        d['proc'].kill()

# N delay probes started at once on the same cores.
probes = [subprocess.Popen(['taskset', '-c', cores, probe, '1000'], stdout=subprocess.PIPE, text=True)
          for _ in range(n)]
delay_ms, delay_cpu, calib_cpu, loops = [], [], [], []
for p in probes:
    out = p.communicate()[0].split()
    if len(out) == 5:
        calib_cpu.append(int(out[1]) / 1000)
        delay_ms.append(int(out[2]) / 1000)
        delay_cpu.append(int(out[3]) / 1000)
        loops.append(int(out[4]))
print('start_med %.2f' % statistics.median(start_ms))
print('start_max %.2f' % max(start_ms))
print('startcpu_med %.2f' % statistics.median(start_cpu))
print('startcpu_max %.2f' % max(start_cpu))
print('idle_pct %.3f' % idle_pct)
print('pss_kb %.0f' % (sum(pss) / len(pss)))
print('key_med %.0f' % statistics.median(lat))
print('key_p99 %.0f' % pct(lat, 99))
print('big_mbps %.2f' % (size / big_us))
print('delay_min %.1f' % min(delay_ms))
print('delay_max %.1f' % max(delay_ms))
print('delaycpu_med %.2f' % statistics.median(delay_cpu))
print('calibcpu_med %.2f' % statistics.median(calib_cpu))
print('loops %s' % ','.join(str(x) for x in sorted(set(loops))))
PY

echo "scale_bench: $DOOR on cores $CORES ($(nproc) on the machine, $(uname -sr))"
echo "idle over ${IDLE_SECONDS} s, $KEY_ROUNDS rounds of keys pressed at once"
declare -A R
for n in $COUNTS; do
  out="$(python3 "$W/scale.py" "$DOOR" "$PROBE" "$W" "$n" "$IDLE_SECONDS" "$KEY_ROUNDS" "$CORES")"
  if grep -q '^error' <<<"$out"; then
    echo "N=$n: $out"
    continue
  fi
  while read -r k v; do R[$n.$k]=$v; done <<<"$out"
done
first="${COUNTS%% *}"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
row() { # LABEL KEY UNIT
  local n line
  line="$(printf '  %-34s' "$1")"
  for n in $COUNTS; do
    line+="$(printf ' N=%-3s %9s %-3s' "$n" "${R[$n.$2]:-n/a}" "$3")"
    [ "$n" = "$first" ] || line+="$(printf '(x%s)' "$(ratio "${R[$n.$2]:-0}" "${R[$first.$2]:-0}")")"
  done
  echo "$line"
}
echo "== per N, with the ratio to N=$first =="
row "exec to first byte, median" start_med ms
row "exec to first byte, max" start_max ms
row "door CPU by then, median" startcpu_med ms
row "door CPU by then, max" startcpu_max ms
row "all doors idle, CPU" idle_pct "%"
row "PSS per door" pss_kb KB
row "key to answer, all at once, median" key_med us
row "key to answer, all at once, p99" key_p99 us
row "1 MB display, others idle" big_mbps MB/s
row "DelayMs(1000), shortest" delay_min ms
row "DelayMs(1000), longest" delay_max ms
row "CPU of DelayMs(1000), median" delaycpu_med ms
row "CPU of calibration, median" calibcpu_med ms
for n in $COUNTS; do echo "  N=$n: calibrated loops per ms ${R[$n.loops]:-n/a}"; done
