#!/usr/bin/env python3
"""A flood of hostile connections on a door's console socket, for the end-to-end tests.

console_flood.py PATH SECONDS [WORKERS]: WORKERS processes connect as fast as they can and
send a garbage frame each, while eight more keep connections that sent half a frame open
(opening a new one whenever the door drops one). Prints the connections made and the
holders the door dropped.
"""
import multiprocessing
import os
import select
import socket
import sys
import time


def garbage(path, until, out):
    made = 0
    while time.monotonic() < until:
        s = socket.socket(socket.AF_UNIX)
        s.setblocking(False)
        try:
            s.connect(path)
            s.send(b'\x99\x00\x10' + b'\xff' * 16)
            made += 1
        except OSError:
            pass
        s.close()
    out.put(made)


def holders(path, until, out):
    conns, dropped = [], 0
    while time.monotonic() < until:
        while len(conns) < 8:
            s = socket.socket(socket.AF_UNIX)
            try:
                s.connect(path)
                s.send(b'\x41\x05\x00\x01')
                conns.append(s)
            except OSError:
                s.close()
                break
        ready, _, _ = select.select(conns, [], [], 0.05)
        for s in ready:
            try:
                data = s.recv(4096)
            except OSError:
                data = b''
            if not data:
                dropped += 1
                conns.remove(s)
                s.close()
    out.put(dropped)


def main():
    path, seconds = sys.argv[1], float(sys.argv[2])
    workers = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    until = time.monotonic() + seconds
    made, dropped = multiprocessing.Queue(), multiprocessing.Queue()
    procs = [multiprocessing.Process(target=garbage, args=(path, until, made))
             for _ in range(workers)]
    procs.append(multiprocessing.Process(target=holders, args=(path, until, dropped)))
    for p in procs:
        p.start()
    total = sum(made.get() for _ in range(workers))
    gone = dropped.get()
    for p in procs:
        p.join()
    print('connections %d dropped-holders %d' % (total, gone))
    sys.stdout.flush()
    os._exit(0)


if __name__ == '__main__':
    main()
