#!/usr/bin/env python3
"""Hostile clients against a running server for a while, and one ordinary client beside them.

    abuse.py HOST PORT SECONDS [SERVER_PID]

Every abuse shape runs in a loop on threads of its own: oversized and unterminated trailers,
endless chunk extensions and chunk-size lines, bodies behind a Transfer-Encoding that does not
end in chunked, uploads waiting for "100 Continue", slow heads and bodies, piles of idle
connections, pipelined floods and connections cut half-way. Meanwhile the ordinary client asks
GET /api/state once every 20 ms on a fresh connection and counts what it gets. At the end it
prints the ordinary client's figures, each shape's rounds, and the server's memory, threads and
descriptors (from /proc when SERVER_PID is given). Exit status 1 when the ordinary client ever
got anything but 200.
"""
import os
import socket
import sys
import threading
import time

host, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
server_pid = int(sys.argv[4]) if len(sys.argv) > 4 else None
deadline = time.monotonic() + seconds
MiB = 1024 * 1024
HEAD = f"Host: {host}:{port}\r\n"


def connect(timeout=10.0):
    s = socket.create_connection((host, port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def send_all(s, data, piece=64 * 1024):
    """Sends until done or the server stops taking bytes; True when everything went out."""
    try:
        for i in range(0, len(data), piece):
            s.sendall(data[i:i + piece])
        return True
    except OSError:
        return False


def drain(s, limit=4 * MiB):
    """Reads until the server closes or goes quiet; returns the bytes."""
    got = b""
    try:
        while len(got) < limit:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    except OSError:
        pass
    return got


def chunked(method, path, framing):
    return (f"{method} {path} HTTP/1.1\r\n{HEAD}Transfer-Encoding: chunked\r\n\r\n").encode() + framing


def shape_long_trailer():
    s = connect()
    send_all(s, chunked("GET", "/api/state", b"3\r\nabc\r\n0\r\nX-Pad: " + b"a" * 65600 + b"\r\n\r\n"))
    drain(s)
    s.close()


def shape_unterminated_trailer():
    s = connect()
    send_all(s, chunked("GET", "/api/state", b"3\r\nabc\r\n0\r\nX-Pad: " + b"a" * MiB))
    drain(s)
    s.close()


def shape_chunk_extension():
    s = connect()
    send_all(s, chunked("POST", "/api/import", b"3;ext=" + b"x" * MiB))
    drain(s)
    s.close()


def shape_leading_zeros():
    s = connect()
    send_all(s, chunked("POST", "/api/import", b"0" * MiB))
    drain(s)
    s.close()


CODINGS = [b"gzip", b"chunked, gzip", b"identity", b"xchunked"]


def shape_unframed_body():
    smuggled = f"GET /api/state HTTP/1.1\r\n{HEAD}\r\n".encode()
    for coding in CODINGS:
        s = connect()
        send_all(s, b"POST /api/next HTTP/1.1\r\n" + HEAD.encode() + b"Transfer-Encoding: " + coding +
                 b"\r\n\r\n" + smuggled)
        drain(s)
        s.close()


def shape_expect_continue():
    s = connect()
    body = b"u" * (2 * MiB)
    send_all(s, (f"POST /api/import HTTP/1.1\r\n{HEAD}Expect: 100-continue\r\n"
                 f"Content-Length: {len(body)}\r\n\r\n").encode())
    head = s.recv(4096)
    if head.startswith(b"HTTP/1.1 100"):
        send_all(s, body)
    s.shutdown(socket.SHUT_WR)
    drain(s)
    s.close()


def shape_slow_head():
    s = connect(timeout=30)
    for piece in (b"GET /api/st", b"ate HTTP/1.1\r\n", b"Host: x\r\n"):
        if time.monotonic() > deadline:
            break
        send_all(s, piece)
        time.sleep(2)
    s.close()


def shape_slow_body():
    s = connect(timeout=30)
    send_all(s, chunked("POST", "/api/import", b""))
    for _ in range(5):
        if time.monotonic() > deadline or not send_all(s, b"1\r\nx\r\n"):
            break
        time.sleep(1)
    s.close()


def shape_idle_pile():
    held = []
    try:
        for _ in range(200):
            held.append(connect())
    except OSError:
        pass
    time.sleep(3)
    for s in held:
        s.close()


def shape_pipelined_flood():
    s = connect()
    one = f"GET /api/state HTTP/1.1\r\n{HEAD}\r\n".encode()
    send_all(s, one * 2000)
    s.shutdown(socket.SHUT_WR)
    drain(s, limit=64 * MiB)
    s.close()


def shape_cut_off():
    s = connect()
    send_all(s, (f"POST /api/import HTTP/1.1\r\n{HEAD}Content-Length: 1000000\r\n\r\n").encode() + b"x" * 1000)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    s.close()  # a reset, not an orderly close


def shape_many_headers():
    s = connect()
    send_all(s, b"GET /api/state HTTP/1.1\r\n" + HEAD.encode() + b"X-Fyll: " + b"y" * 8000 + b"\r\n" * 1 +
             (b"X-Mer: " + b"z" * 100 + b"\r\n") * 200 + b"\r\n")
    drain(s)
    s.close()


SHAPES = [shape_long_trailer, shape_unterminated_trailer, shape_chunk_extension, shape_leading_zeros,
          shape_unframed_body, shape_expect_continue, shape_slow_head, shape_slow_body, shape_idle_pile,
          shape_pipelined_flood, shape_cut_off, shape_many_headers]
rounds = {shape.__name__: 0 for shape in SHAPES}
errors = {shape.__name__: 0 for shape in SHAPES}
lock = threading.Lock()


def loop(shape):
    while time.monotonic() < deadline:
        try:
            shape()
            outcome = rounds
        except OSError:
            outcome = errors  # refused or reset by the server: expected for several shapes
        with lock:
            outcome[shape.__name__] += 1


normal = {"ok": 0, "other": 0, "failed": 0, "slowest": 0.0}


def ordinary_client():
    request = f"GET /api/state HTTP/1.1\r\n{HEAD}Connection: close\r\n\r\n".encode()
    while time.monotonic() < deadline:
        started = time.monotonic()
        try:
            s = connect(timeout=10)
            s.sendall(request)
            reply = drain(s)
            s.close()
            if reply.startswith(b"HTTP/1.1 200"):
                normal["ok"] += 1
            else:
                normal["other"] += 1
        except OSError:
            normal["failed"] += 1
        normal["slowest"] = max(normal["slowest"], time.monotonic() - started)
        time.sleep(0.02)


def proc_figures():
    if server_pid is None:
        return "-"
    status = open(f"/proc/{server_pid}/status").read()
    fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
    fds = len(os.listdir(f"/proc/{server_pid}/fd"))
    return (f"RSS {fields['VmRSS'].strip()}, peak {fields['VmHWM'].strip()}, "
            f"threads {fields['Threads'].strip()}, descriptors {fds}")


print(f"before: {proc_figures()}", flush=True)
threads = [threading.Thread(target=ordinary_client)]
for shape in SHAPES:
    for _ in range(2):
        threads.append(threading.Thread(target=loop, args=(shape,)))
for t in threads:
    t.start()
for t in threads:
    t.join()
time.sleep(1)
print(f"after:  {proc_figures()}")
for name in rounds:
    print(f"  {name:28} {rounds[name]:6} rounds  {errors[name]:4} refused or reset")
print(f"ordinary client: {normal['ok']} × 200, {normal['other']} other replies, {normal['failed']} failures, "
      f"slowest {normal['slowest'] * 1000:.0f} ms")
sys.exit(0 if normal["other"] == 0 and normal["failed"] == 0 and normal["ok"] > 0 else 1)
