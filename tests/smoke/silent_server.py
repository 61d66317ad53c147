#!/usr/bin/env python3
"""A loopback server that never answers: it takes each connection, reads what
comes, writes one line per connection that sent something to the record file,
and keeps the connection open without a reply, so that a request to it stays
in flight. Usage: silent_server.py <record file>; it takes a free port and
prints its number as the first line on standard output."""
import socket
import sys
import threading

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
held = []


def hold(connection):
    recorded = False
    while True:
        data = connection.recv(65536)
        if not data:
            break
        if not recorded:
            recorded = True
            with open(sys.argv[1], "a", encoding="utf-8") as record:
                record.write(data.split(b"\r\n", 1)[0].decode("latin-1") + "\n")
    connection.close()


while True:
    connection, _ = listener.accept()
    held.append(connection)
    threading.Thread(target=hold, args=(connection,), daemon=True).start()
