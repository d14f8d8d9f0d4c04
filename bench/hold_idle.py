#!/usr/bin/env python3
"""Opens N keep-alive connections, makes one request on each, then holds them idle until killed."""
import resource
import socket
import sys
import time

host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
request = f"GET /api/state HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n".encode()
held = []
for _ in range(count):
    s = socket.create_connection((host, port))
    s.sendall(request)
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(4096)
    head, _, rest = data.partition(b"\r\n\r\n")
    length = int([l.split(b":")[1] for l in head.split(b"\r\n") if l.lower().startswith(b"content-length")][0])
    while len(rest) < length:
        rest += s.recv(4096)
    held.append(s)
print(f"{len(held)} connections idle", flush=True)
while True:
    time.sleep(3600)
