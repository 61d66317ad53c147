#!/usr/bin/env python3
"""A loopback web site for the navigation smoke test: answers every GET or POST
with a small page whose script tries the program's command bridge, and writes
the path of every request it receives to the record file, one line each. A
request on /bridge/... is the foreign page telling what the bridge gave it.
Usage: foreign_site.py <record file>; it takes a free port and prints its
number as the first line on standard output."""
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGE = b"""<!doctype html><title>Pelu</title><p>a foreign page</p><script>
const tell = (what) => fetch("/bridge/" + encodeURIComponent(what)).catch(() => {});
tell("loaded");
const handlers = window.webkit && window.webkit.messageHandlers;
if (handlers && handlers.pelu) {
  tell("handler");
  for (const cmd of ["echo", "get_secure_token", "plugin:app|version"]) {
    handlers.pelu.postMessage(JSON.stringify({ id: 7, cmd, args: {} }));
  }
}
window.__PELU__ = { _reply: (id, ok, value) => tell("reply " + JSON.stringify(value)),
                    _event: (event) => tell("event " + event) };
</script>"""


class Handler(BaseHTTPRequestHandler):
    def answer(self):
        with open(sys.argv[1], "a", encoding="utf-8") as record:
            record.write(self.path + "\n")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    do_GET = answer
    do_POST = answer

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
