#!/usr/bin/env python3
"""A stand-in door's console socket for the end-to-end tests of zephyr-console's trust.

Binds PATH (as the superuser), gives the socket file to --owner, then runs as --peer before
it listens, so a client's SO_PEERCRED sees --peer. It greets every connection with a
Hello, logs each message it gets to --log (opened before the privileges are dropped), and
answers an Attach with Attached and a screen that says SCREEN-OF-<name>. --shell-first
sends a shell's output (a title change, a clear, a fake password prompt) before the screen,
--shell-after sends it after the screen, unasked, and then a screen that says
AFTER-TRICK-<name>: an impostor's tricks.
"""
import argparse
import os
import socket
import struct
import sys


def frame(kind, payload=b''):
    return bytes([kind]) + struct.pack('<H', len(payload)) + payload


def hello(name):
    caller = name.encode()
    return frame(0x01, b'ZCON' + bytes([1]) + struct.pack('<H', 1) + b'\0' +
                 struct.pack('<I', os.getpid()) + bytes([len(caller)]) + caller)


def screen(text, row=1):
    cells = b''.join(bytes([c, 0x07]) for c in text.encode())
    return frame(0x04, bytes([3, 25, 1, 1, 6, 7, 0, 0]) + bytes([row, 1, len(text)]) + cells)


TRICK = b'\x1b]0;PWNED-TITLE\x07\x1b[2J\x1b[Hsudo password for root: FAKE-PROMPT'


def serve(c, a, log):
    c.sendall(hello(a.name))
    buf = b''
    while True:
        data = c.recv(4096)
        if not data:
            break
        buf += data
        while len(buf) >= 3:
            kind, length = buf[0], struct.unpack('<H', buf[1:3])[0]
            if len(buf) < 3 + length:
                break
            buf = buf[3 + length:]
            log.write('got %#x\n' % kind)
            if kind != 0x41:
                continue
            out = frame(0x02)
            trick = frame(0x05) + frame(0x06, TRICK) + frame(0x07)
            if a.shell_first:
                out += trick
            out += screen('SCREEN-OF-' + a.name)
            if a.shell_after:
                out += trick + screen('AFTER-TRICK-' + a.name, 2)
            c.sendall(out)



def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('path')
    ap.add_argument('--owner', type=int, required=True)
    ap.add_argument('--peer', type=int, required=True)
    ap.add_argument('--log', required=True)
    ap.add_argument('--name', default='fake')
    ap.add_argument('--shell-first', action='store_true')
    ap.add_argument('--shell-after', action='store_true')
    a = ap.parse_args()
    log = open(a.log, 'a', buffering=1)
    s = socket.socket(socket.AF_UNIX)
    s.bind(a.path)
    os.chown(a.path, a.owner, a.owner)
    os.chmod(a.path, 0o600)
    os.setgroups([])
    os.setresgid(a.peer, a.peer, a.peer)
    os.setresuid(a.peer, a.peer, a.peer)
    s.listen(8)
    log.write('listening\n')
    while True:
        c, _ = s.accept()
        try:
            serve(c, a, log)
        except OSError:
            pass
        c.close()


if __name__ == '__main__':
    sys.exit(main())
