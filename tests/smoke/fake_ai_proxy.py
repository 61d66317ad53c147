#!/usr/bin/env python3
"""A loopback stand-in for the hosted AI proxy: answers POST /functions/v1/ai-proxy
with a fixed answer per action (a screen batch's translation of each segment is its
text after "FR: "; a text to translate that starts with "long" gets a long
translation, one that starts with "longer" one longer than any window shows, one that
starts with "two" a two-word one, one that starts with "lines" 3,000 short lines, one that
starts with "huge" 2 MB of short lines, more than any real answer holds; one that starts with "hostile" fails
with status 400 and an error of 1 MB of URL words with ports; one that starts with "slow" is answered after 6 s,
and a line {"slow-end": ...} in the record then says whether the client had gone by then) and writes every request
it received, one JSON line each, to the record file. Usage: fake_ai_proxy.py <port> <record file>; with port 0 it takes a
free port and prints its number as the first line on standard output."""
import json
import select
import socket
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ANSWERS = {
    "translate": {
        "translation": "Bonjour les amis, ce petit cadeau est pour vous.",
        "detected_source_lang": "English",
        "hazard_level": "medium",
        "hazard_reason": "A gift at work can read as a favour asked in return.",
        "keywords": [{"word": "cadeau", "definition": "gift", "synonyms": ["présent"]}],
    },
    "explain": {"explanation": "### Meaning\n\n**Cadeau** means *gift*.", "keywords": []},
}
LONG_TRANSLATION = " ".join(["Ce texte est assez long pour remplir plusieurs lignes du panneau."] * 8)
LONGER_TRANSLATION = " ".join(["Ce texte est assez long pour remplir plusieurs lignes du panneau."] * 60)
MANY_LINES = "".join(f"Ligne {i}.\n" for i in range(3000))
HUGE_TRANSLATION = "Une ligne.\n" * (2 * 1024 * 1024 // 11)
HOSTILE_ERROR = "h://a:1 b " * (1024 * 1024 // 10)


SLOW_SECONDS = 6


def client_gone(connection):
    """Whether the client has closed its end of the connection."""
    readable, _, _ = select.select([connection], [], [], 0)
    if not readable:
        return False
    try:
        return connection.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = json.loads(self.rfile.read(length) or b"{}")
        with open(sys.argv[2], "a", encoding="utf-8") as record:
            record.write(json.dumps({"path": self.path, "apikey": self.headers.get("apikey"), "body": body}) + "\n")
        if self.path != "/functions/v1/ai-proxy":
            self.send_response(404)
            self.end_headers()
            return
        status = 200
        if body.get("action") == "translate-screen":
            answer = {"translations": [{"id": s.get("id"), "translation": "FR: " + str(s.get("text", ""))}
                                       for s in body.get("segments") or []]}
        else:
            answer = ANSWERS.get(body.get("action"), {"error": "unknown action"})
            text = str(body.get("text") or "")
            if body.get("action") == "translate" and text.startswith(("long", "two", "lines", "huge")):
                answer = {**answer, "hazard_level": "safe", "hazard_reason": "", "keywords": [],
                          "translation": LONGER_TRANSLATION if text.startswith("longer")
                          else LONG_TRANSLATION if text.startswith("long")
                          else MANY_LINES if text.startswith("lines")
                          else HUGE_TRANSLATION if text.startswith("huge") else "Deux mots."}
        if body.get("action") == "translate" and str(body.get("text") or "").startswith("slow"):
            time.sleep(SLOW_SECONDS)
            with open(sys.argv[2], "a", encoding="utf-8") as record:
                record.write(json.dumps({"slow-end": {"client_gone": client_gone(self.connection)}}) + "\n")
            answer = {**answer, "translation": "Lentement."}
        if body.get("action") == "translate" and str(body.get("text") or "").startswith("hostile"):
            status, payload = 400, json.dumps({"error": HOSTILE_ERROR}).encode()
        else:
            payload = json.dumps({"result": json.dumps(answer)}).encode()
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)
        except OSError:
            pass  # a client that went

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
