#!/usr/bin/env python3
"""The flood benchmark's caller end of a telnet connection: a TCP socket whose receive buffer is
set small before it connects (Node cannot set it), so the window it offers the door is small.
Until SIGUSR1 it relays bytes between its stdin/stdout (the terminal) and the socket; from then
on it never reads the socket again and sends FLOOD_HEX's bytes over and over, as fast as the
socket takes them, until the socket fails or SIGTERM comes; it then prints how many it sent.

    flood_caller.py HOST PORT FLOOD_HEX
"""
import os
import select
import signal
import socket
import sys

host, port, pattern = sys.argv[1], int(sys.argv[2]), bytes.fromhex(sys.argv[3])
flooding = False


def start_flood(_signum, _frame):
    global flooding
    flooding = True


sent = 0


def hang_up(_signum, _frame):
    # How much of the flood the door's side took, for the benchmark's table.
    os.write(sys.stderr.fileno(), b"sent %d\n" % sent)
    os._exit(0)


signal.signal(signal.SIGUSR1, start_flood)
signal.signal(signal.SIGTERM, hang_up)

sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
sock.connect((host, port))
sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
stdin, stdout = sys.stdin.fileno(), sys.stdout.fileno()

while not flooding:
    try:
        ready, _, _ = select.select([stdin, sock], [], [], 0.1)
    except InterruptedError:
        continue
    if stdin in ready:
        data = os.read(stdin, 65536)
        if not data:
            os._exit(0)
        sock.sendall(data)
    if sock in ready and not flooding:
        data = sock.recv(65536)
        if not data:
            os._exit(0)
        os.write(stdout, data)

block = pattern * max(1, 16384 // len(pattern))
sock.setblocking(True)
try:
    while True:
        sent += sock.send(block)
except OSError:
    hang_up(None, None)
