#!/usr/bin/env python3
"""An update-url service behind Basic authentication, for the login tests.

  auth_service.py PORT DATA_DIR

Answers `GET /updateurl.cgi?getupdateurl&server=NAME` (and HEAD) like the reference service (names from
DATA_DIR/names.json: name -> [url, revision]) only to requests whose Authorization is
"Basic" for the user "player" and the password in DATA_DIR/password (re-read on every
request, so a test can change it); every other request gets 401 with the challenge
`Basic realm="Kestrelon test"`. Each request is appended to DATA_DIR/requests.log as one
JSON line: the path, whether credentials came, the user they named, whether they were right,
and the status sent.
"""

import base64
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

USER = "player"
REALM = "Kestrelon test"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    data = "."

    def log_message(self, *args):
        pass

    def record(self, entry):
        with open(os.path.join(self.data, "requests.log"), "a", encoding="ascii") as f:
            f.write(json.dumps(entry) + "\n")

    def credentials(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Basic "):
            return None, None
        try:
            user, _, password = base64.b64decode(header[6:]).decode("latin-1").partition(":")
        except ValueError:
            return "", ""
        return user, password

    def send(self, status, body, extra=()):
        raw = body.encode("latin-1")
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(raw)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(raw)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        with open(os.path.join(self.data, "password"), encoding="ascii") as f:
            password = f.read().strip()
        user, given = self.credentials()
        right = user == USER and given == password
        entry = {"method": self.command, "path": self.path, "authorization": user is not None,
                 "user": user, "right": right}
        if not right:
            entry["status"] = 401
            self.record(entry)
            self.send(401, "login required\n",
                      [("WWW-Authenticate", f'Basic realm="{REALM}"')])
            return
        query = urlsplit(self.path).query
        if not query.startswith("getupdateurl"):
            # A request without a command asks whether the service is there.
            entry["status"] = 200
            self.record(entry)
            self.send(200, "update-url service\n")
            return
        name = parse_qs(query).get("server", [""])[0]
        with open(os.path.join(self.data, "names.json"), encoding="ascii") as f:
            names = json.load(f)
        if name not in names:
            entry["status"] = 404
            self.record(entry)
            self.send(404, f"error=unknown server name '{name}'\r\n")
            return
        url, revision = names[name]
        entry["status"] = 200
        self.record(entry)
        self.send(200, f"url={url}\r\nrevision={revision}\r\n")


def main():
    port, data = int(sys.argv[1]), sys.argv[2]
    Handler.data = data
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
