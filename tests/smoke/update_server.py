#!/usr/bin/env python3
"""A loopback update host: answers every GET with a release manifest of a
version far above any installed one, and writes the path of each request to
the record file. Usage: update_server.py <record file>; it takes a free port
and prints its number as the first line on standard output."""
import http.server
import json
import sys

MANIFEST = json.dumps({
    "version": "99.0.0",
    "notes": "A newer release.",
    "url": "http://127.0.0.1:9/pelu-99.0.0",
    "signature": "dW51c2Vk",
}).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[1], "a", encoding="utf-8") as record:
            record.write(self.path + "\n")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(MANIFEST)))
        self.end_headers()
        self.wfile.write(MANIFEST)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
