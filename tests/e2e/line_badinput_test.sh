#!/usr/bin/env bash
# Bad input on a remote line, for the UART driver and the FOSSIL driver.
#  - A caller sending NUL bytes, 0xFF (raw on a plain line, IAC IAC and lone IACs at packet
#    ends on a telnet line), broken subnegotiations (IAC SB without SE, IAC SB ... IAC SB,
#    an SB that never ends), ESC [ with 100 KB of digits and 1 MB without a pause, at the
#    menu and (telnet) during the 1 MB display: the door keeps running, a later "1" still
#    shows slot 1, Esc ends it with exit 0, and its peak memory stays under 16 MB. Keys
#    typed ahead (200 in one packet, then "1") are answered within 2 s.
#  - A caller that connects and hangs up at once: exit 99, records written back.
#  - Malformed ZEPHYR_COMn values: one line naming the setting, exit 255, nothing started.
#  - A door-info port number outside 1..8: "Failed to open port...", "Error code: 202".
#  - PortIrq 1 in the configuration record: no IRQ override, the call works on IRQ 4.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/line_lib.sh"
e2e_init "$@"
e2e_require_tmux
line_init

# Peak resident memory allowed to the door, in KB.
HWM_LIMIT_KB=16384
# A sanitizer build keeps shadow memory and quarantines freed blocks: allow it more; the
# checks that memory does not grow with the data stay the same.
if ldd "$BIN_DIR/glyphbox" 2>/dev/null | grep -q 'libasan'; then HWM_LIMIT_KB=65536; fi
# Longest wait for any one answer of the door before the caller gives up, in seconds.
GIVEUP_S="$(awk -v f="$E2E_TIME_SCALE" 'BEGIN { printf "%d", 30 * f }')"
# Longest time from "1" to slot 1 after 200 keys typed ahead, in ms.
TYPEAHEAD_MS="$(awk -v f="$E2E_TIME_SCALE" 'BEGIN { printf "%d", 2000 * f }')"

# hwm_kb PID: peak resident memory of a process in KB (empty once it has gone).
hwm_kb() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status" 2>/dev/null; }

write_bad_caller() {
  cat >"$1" <<'PY'
# The bad caller: HOST PORT telnet|plain PHASES GIVEUP_S LOG. PHASES (typeahead, menu,
# display) run in order, each ending with "1", slot 1, a key and the menu; then Esc and EOF.
# The log has "response PHASE MS" for the time from "1" to the slot's first line.
import os, select, socket, sys, time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ACCEPT = (0, 1, 3)  # BINARY ECHO SGA

class Caller:
    """A caller on a TCP line that sends bytes exactly as given (no IAC doubling) while it
    keeps reading; with telnet it answers negotiations and strips commands from what it keeps."""

    def __init__(self, host, port, telnet, log):
        self.telnet, self.log = telnet, log
        until = time.time() + 15
        while True:
            try:
                self.s = socket.create_connection((host, port), timeout=1)
                break
            except OSError:
                if time.time() > until:
                    raise
                time.sleep(0.05)
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.s.setblocking(False)
        self.out = bytearray()
        self.data = bytearray()
        self.state, self.eof = 0, False

    def note(self, msg):
        self.log.write('%.3f %s\n' % (time.time(), msg))
        self.log.flush()

    def feed(self, chunk):
        if not self.telnet:
            self.data += chunk
            return
        for b in chunk:
            st = self.state
            if st == 0:
                if b == IAC: self.state = 1
                else: self.data.append(b)
            elif st == 1:
                if b == IAC: self.data.append(b); self.state = 0
                elif b in (WILL, WONT, DO, DONT): self.verb, self.state = b, 2
                elif b == SB: self.state = 3
                else: self.state = 0
            elif st == 2:
                if self.verb == WILL: self.out += bytes([IAC, DO if b in ACCEPT else DONT, b])
                elif self.verb == DO: self.out += bytes([IAC, WILL if b in ACCEPT else WONT, b])
                self.state = 0
            elif st == 3:
                if b == IAC: self.state = 4
            elif st == 4:
                self.state = 0 if b == SE else 3

    def pump(self, seconds):
        """Reads and writes for up to `seconds` (returns early once nothing is left to write
        and seconds is 0)."""
        until = time.time() + seconds
        while True:
            left = until - time.time()
            w = [self.s] if self.out else []
            r, wr, _ = select.select([self.s] if not self.eof else [], w, [], max(0, min(left, 0.05)))
            if r:
                try:
                    chunk = self.s.recv(65536)
                except (BlockingIOError, InterruptedError):
                    chunk = None
                except OSError:
                    chunk = b''
                if chunk == b'':
                    if not self.eof:
                        self.note('eof')
                    self.eof = True
                elif chunk:
                    self.feed(chunk)
            if wr and self.out:
                try:
                    n = self.s.send(self.out[:65536])
                    del self.out[:n]
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError as e:
                    raise SystemExit('send failed: %s' % e)
            if time.time() >= until and (not self.out or seconds == 0):
                return
            if self.eof and not self.out:
                return
            if self.eof and self.out:
                raise SystemExit('the door closed the line with %d bytes unsent' % len(self.out))

    def packet(self, data, pause=0.05):
        """Sends data as one packet of its own: what was queued goes first, then a pause."""
        self.drain()
        self.out += data
        self.drain()
        self.pump(pause)

    def drain(self, limit=60):
        until = time.time() + limit
        while self.out:
            if time.time() > until:
                raise SystemExit('could not send %d bytes within %d s' % (len(self.out), limit))
            self.pump(0.05)

    def wait(self, text, limit, start=0):
        until = time.time() + limit
        while True:
            k = self.data.find(text, start)
            if k >= 0:
                return k + len(text)
            if self.eof or time.time() > until:
                tail = bytes(self.data[-300:])
                raise SystemExit('waited %.1f s for %r (%s); %d bytes received, last: %r' % (
                    limit, text, 'EOF' if self.eof else 'timeout', len(self.data), tail))
            self.pump(0.05)


def battery(telnet):
    """The bad input, row by row: (what it is, packets sent one after the other)."""
    junk = bytes(b for b in range(256) if b != 0x1B and not (0x31 <= b <= 0x38))
    mb = (junk * (1024 * 1024 // len(junk) + 1))[:1024 * 1024]
    rows = [('NUL bytes', [b'\x00' * 256])]
    if telnet:
        rows += [
            ('0xFF escaped as IAC IAC', [b'\xff\xff' * 256]),
            ('raw 0xFF before a byte that is no command', [b'\xff\x01z\xffz']),
            ('lone IAC at the end of a packet, IAC in the next', [b'zz\xff', b'\xff']),
            ('lone IAC at the end of a packet, plain byte in the next', [b'zz\xff', b'z']),
            ('IAC SB without SE, then a whole IAC SB ... IAC SE',
             [b'\xff\xfa\x1f\x00\x50\x00', b'\xff\xfa\x18\x00ANSI\xff\xf0']),
            ('IAC SB ... IAC SB ... and no SE', [b'\xff\xfa\x18\x00AN\xff\xfa\x1f\x00\x50']),
            ('IAC SB and 40 KB without SE', [b'\xff\xfa\x7f' + b'z' * 40000]),
        ]
        mb = mb.replace(b'\xff', b'\xff\xff')
    else:
        rows += [
            ('raw 0xFF', [b'\xff' * 256]),
            ('telnet commands on a plain line', [b'\xff\xfa\x1f\x00\x50\x00', b'zz\xff', b'\xff\xfb\x01']),
        ]
    rows += [
        ('ESC [ and 100 KB of digits', [b'\x1b[' + b'0' * 102400]),
        ('1 MB without a pause', [mb]),
    ]
    return rows



def main():
    host, port, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    phases, giveup = sys.argv[4].split(','), float(sys.argv[5])
    log = open(sys.argv[6], 'w')
    telnet = mode == 'telnet'
    c = Caller(host, port, telnet, log)
    border = b'`' + b'-' * 64 + b"'"
    pos = c.wait(border, giveup)
    c.note('menu')
    for phase in phases:
        if phase == 'typeahead':
            # Keys typed ahead: 200 that the menu ignores, then the slot digit.
            c.packet(b'z' * 200)
        else:
            if phase == 'display':
                c.packet(b'2')
                pos = c.wait(b'0000100 ', giveup, pos)
                c.note('display started')
            for what, packets in battery(telnet):
                for i, p in enumerate(packets):
                    c.packet(p, 0.3 if i + 1 < len(packets) else 0.05)
                c.note('%s: sent %s' % (phase, what))
            if phase == 'display':
                # The first bad byte after the file answers the prompt: the menu comes back.
                pos = c.wait(b'BIG-END-MARK', giveup, pos)
                pos = c.wait(border, giveup, pos)
                c.note('display ended, menu back')
        c.drain()
        t0 = time.time()
        c.packet(b'1', 0)
        pos = c.wait(b'ZEPHYR-ART-TOP', giveup, pos)
        c.note('response %s %d' % (phase, (time.time() - t0) * 1000))
        pos = c.wait(b' Press any key to resume to ', giveup, pos)
        c.packet(b'x')
        pos = c.wait(border, giveup, pos)
        c.note('%s: menu back after the prompt' % phase)
    c.packet(b'\x1b')
    c.wait(b' - art viewer for HARBOR', giveup, pos)
    c.note('farewell')
    until = time.time() + giveup
    while not c.eof and time.time() < until:
        c.pump(0.05)
    if not c.eof:
        raise SystemExit('the door did not close the line after the farewell')
    c.note('done')


if __name__ == '__main__':
    main()
PY
}
write_bad_caller "$WORK/bad_caller.py"

# ---- bad bytes from the caller ----
# Per driver: a telnet line (every row, at the menu and during the display) and a plain
# line (raw 0xFF and telnet commands as plain keys, at the menu).
for drv in "${LINE_DRIVERS[@]}"; do
  name="$(driver_name "$drv")"
  for mode in telnet plain; do
    note "---- $name (CommDriver $drv): bad bytes on a $mode line ----"
    node_files "$drv" 60
    s="bad$mode$drv"
    PORT="$(free_port)"
    setting="listen:127.0.0.1:$PORT"
    phases=typeahead,menu
    if [ "$mode" = telnet ]; then
      setting="$setting,telnet"
      phases=typeahead,menu,display
    fi
    door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=$setting" ZEPHYR_CLOCK=x1 -- -N1
    pid="$(door_pid "$s")" || die "$name: the door of $s did not start" "$s"
    python3 "$WORK/bad_caller.py" 127.0.0.1 "$PORT" "$mode" "$phases" "$GIVEUP_S" \
      "$WORK/$s.log" 2>"$WORK/$s.err" &
    caller=$!
    # Peak memory: VmHWM only grows, so its last reading before the door ends is the peak.
    hwm=""
    while kill -0 "$caller" 2>/dev/null; do
      h="$(hwm_kb "$pid")"
      [ -n "$h" ] && hwm=$h
      sleep 0.1
    done
    wait "$caller"
    crc=$?
    [ "$crc" = 0 ]
    check $? "$name/$mode: the caller got every answer: $(tr '\n' ' ' <"$WORK/$s.err")"
    if [ "$crc" != 0 ]; then
      sed 's/^/    caller log| /' "$WORK/$s.log" >&2
      if still_running "$s"; then note "the door is still running; the test ends it"; fi
    fi
    while read -r _ _ phase ms; do
      if [ "$phase" = typeahead ]; then
        [ "$ms" -le "$TYPEAHEAD_MS" ]
        check $? "$name/$mode: 200 keys typed ahead, then \"1\": slot 1 after $ms ms (limit $TYPEAHEAD_MS)"
      else
        pass "$name/$mode: after the bad bytes ($phase), \"1\" showed slot 1 ($ms ms)"
      fi
    done < <(grep '^[0-9.]* response ' "$WORK/$s.log")
    if [ "$crc" = 0 ]; then
      expect_exit "$s" 0 10
    else
      # The caller gave up and closed the line: still running, or ended for carrier (99).
      code="$(wait_exit "$s" 2)"
      { [ "$code" = timeout ] || [ "$code" = 99 ]; } && ! screen "$s" | grep -qi "runtime error"
      check $? "$name/$mode: the door did not crash on the bad bytes (exit $code after the caller gave up)"
    fi
    [ -n "$hwm" ] && [ "$hwm" -lt "$HWM_LIMIT_KB" ]
    check $? "$name/$mode: door's peak memory ${hwm:-?} KB (limit $HWM_LIMIT_KB)"
    tm kill-session -t "$s" 2>/dev/null
  done
done

# ---- the caller connects and hangs up at once ----
# The line is down before the door's first carrier check (at the open, or at the first
# key wait if the peer's close is read later): exit 99 either way, never 0, since the
# caller got nothing; the records are written back on that exit as on every other.
for drv in "${LINE_DRIVERS[@]}"; do
  name="$(driver_name "$drv")"
  node_files "$drv" 60
  touch -d '2001-01-01 00:00' "$BBS/HRBDOOR.DA1"
  s="gone$drv"
  PORT="$(free_port)"
  door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" -- -N1
  python3 - "$PORT" <<'PY'
import socket, sys, time
until = time.time() + 15
while True:
    try:
        s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=1)
        break
    except OSError:
        if time.time() > until:
            sys.exit('the door never listened')
        time.sleep(0.05)
s.close()
PY
  expect_exit "$s" 99 10
  wait_for "$s" "No carrier..." 10
  check $? "$name: the local screen says \"No carrier...\""
  [ "$(stat -c %Y "$BBS/HRBDOOR.DA1")" -gt "$(date -d '2001-01-02' +%s)" ]
  check $? "$name: the door-info record was written back"
  left="$(record_field MinutesLeft)"
  [ "$left" = 60 ] || [ "$left" = 59 ]
  check $? "$name: the written-back record keeps its minutes ($left)"
  tm kill-session -t "$s" 2>/dev/null
done

# ---- malformed line settings ----
node_files 0 60
before="$(tree_digest "$BBS")"
PORT="$(free_port)"
# VARIABLE=VALUE of each row; the message must name the variable.
bad_settings=(
  "ZEPHYR_COM1=listen:"
  "ZEPHYR_COM1=listen:99999"
  "ZEPHYR_COM1=connect:nohost"
  "ZEPHYR_COM1=fd:abc"
  "ZEPHYR_COM1=tty:"
  "ZEPHYR_COM1=bogus"
  "ZEPHYR_COM1=listen:$PORT,uart=9999"
  "ZEPHYR_COM3=listen:127.0.0.1:$PORT,irq=1"
)
for row in "${bad_settings[@]}"; do
  var="${row%%=*}"
  HEADLESS_LIMIT=5 headless badset "$DOORDIR" HARBOR="$BBS" "$row" -- -N1
  lines="$(grep -c '' "$WORK/badset.err")"
  [ "$HEADLESS_RC" = 255 ] && [ "$lines" = 1 ] && grep -qF "$var=" "$WORK/badset.err" &&
    [ ! -s "$WORK/badset.out" ]
  check $? "$row: exit 255 (got $HEADLESS_RC), one line naming $var: $(head -c 200 "$WORK/badset.err")"
done
[ "$(tree_digest "$BBS")" = "$before" ]
check $? "malformed settings: the node's records were not touched"
listening "$PORT"
[ $? -ne 0 ]
check $? "malformed settings: nothing listens on port $PORT"

# A malformed later port is refused before an earlier one waits for a caller.
HEADLESS_LIMIT=5 headless badlater "$DOORDIR" HARBOR="$BBS" \
  "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" ZEPHYR_COM2=bogus -- -N1
[ "$HEADLESS_RC" = 255 ] && grep -qF "ZEPHYR_COM2=" "$WORK/badlater.err"
check $? "COM1 listening and ZEPHYR_COM2=bogus: exit 255 at once, naming ZEPHYR_COM2 (got $HEADLESS_RC: $(head -c 200 "$WORK/badlater.err" | tr '\n' ' '))"

# ---- door-info port number outside 1..8 ----
# The line is a connect to a closed port: port 1 opens without carrier (99), so 202 can
# only come from the number.
closed="$(free_port)"
for row in "0 0 202" "0 9 202" "0 1 99" "3 0 202" "3 9 202" "3 1 99"; do
  read -r drv num want <<<"$row"
  name="$(driver_name "$drv")"
  node_files "$drv" 60
  "$DROP" make doorinfo "$BBS/HRBDOOR.DA1" LocalLogon=0 "ComPortNumber=$num" "CommDriver=$drv" \
    MinutesLeft=60 ScreenLength=0 AnsiGraphics=1 || die "zephyr-drop could not make HRBDOOR.DA1"
  HEADLESS_LIMIT=15 headless port$num "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=connect:127.0.0.1:$closed" -- -N1
  text="Failed to open port..."
  [ "$want" = 99 ] && text="No carrier..."
  [ "$HEADLESS_RC" = "$want" ] && grep -qF "$text" "$WORK/port$num.err" &&
    grep -qxF "Error code: $want" <(tr -d '\r\a' <"$WORK/port$num.err")
  check $? "$name: ComPortNumber=$num: \"$text\", \"Error code: $want\", exit $want (got $HEADLESS_RC)"
done

# ---- PortIrq 1 with the standard base: the call runs on IRQ 4 ----
for drv in "${LINE_DRIVERS[@]}"; do
  name="$(driver_name "$drv")"
  node_files "$drv" 60
  "$DROP" make bbsconfig "$BBS/HARBOR.CF1" PortIrq=1 PortBase=0x3F8 ||
    die "zephyr-drop could not make HARBOR.CF1"
  s="irq1$drv"
  PORT="$(free_port)"
  door_start "$s" "$DOORDIR" HARBOR="$BBS" "ZEPHYR_COM1=listen:127.0.0.1:$PORT,telnet" \
    ZEPHYR_CLOCK=x1 -- -N1
  caller_start "$s" --connect "127.0.0.1:$PORT" --telnet <<EOF
wait $BOTTOM
send 3
wait Third plain line
wait $PROMPT
send x
wait $BOTTOM
send \e
wait GlyphBox v1.o
eof
EOF
  expect_caller "$s" 30 "$name: PortIrq 1: menu, slot 3, key, menu, Esc, farewell"
  expect_exit "$s" 0 10
  tm kill-session -t "$s" 2>/dev/null
done

e2e_finish
