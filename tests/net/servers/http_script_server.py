#!/usr/bin/env python3
"""A scripted HTTP peer for the client's tests, where exact bytes matter.

Every request is appended, byte for byte (head and body as they came), to
RECORDS/<tag>.req, so that the tests can compare what the client sent. The first
path segment chooses the script:

  /echo/<tag>          200 with the body "ok" (any method)
  /via/<tag>           as echo, with a Via header (a proxy on the path)
  /auth/<tag>          Basic authentication for alice:secret, else 401 with a challenge;
                       /auth-digest/<tag> challenges with Digest only
  /raw/<name>/<tag>    a canned answer, often broken on purpose (see RAW below)
  /silent/<tag>        reads the request and never answers
  /cookie/<tag>        200 with a cookie, a token header and a Location with a password
  /deflate/<tag>       a deflated body (Content-Encoding: deflate, Original-Length)
  /inflate/<tag>       inflates the request body (deflate upload) and answers with its
                       length and MD5 as "length md5"

Requests through a proxy carry an absolute URI; its scheme and host are ignored.

The server is a tunnelling proxy as well: CONNECT host:port (any host name stands for
127.0.0.1, ports 18443-18599 only) is recorded as RECORDS/connect-<host>-<port>.req and
answered with 200 and a relay of the bytes both ways, or with 502 when nothing answers
there (403 for another port).

  http_script_server.py PORT RECORDS [CERT KEY]

With CERT and KEY (PEM files) the server speaks HTTPS: each connection is a TLS session
(TLS 1.2 at least) with that certificate, the same scripts behind it.
"""

import base64
import hashlib
import os
import select
import socket
import socketserver
import ssl
import sys
import threading
import time
import zlib

RECORDS = "."

SAMPLE = bytes((i * 7 + 3) % 256 for i in range(100000))

RAW = {
    "icy": [b"ICY 200 OK\r\n\r\n"],
    "status-2000": [b"HTTP/1.0 2000 X\r\nContent-Length: 0\r\n\r\n"],
    "status-204": [b"HTTP/1.1 204\r\n\r\n"],
    "status-404": [b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"],
    "empty": [b"\r\n"],
    "no-space": [b"HTTP/1.1\r\n\r\n"],
    "head-without-end": [b"HTTP/1.1 200 OK\r\nX-A: 1\r\n", "close"],
    "status-then-silence": [b"HTTP/1.1 200 OK\r\n", "hang"],
    "endless-line": [b"HTTP/1.1 200 OK\r\nX-Long: ", "endless-a"],
    "endless-head": [b"HTTP/1.1 200 OK\r\n", "endless-headers"],
    "huge-length": [b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nabc", "close"],
    "negative-length": [b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc", "close"],
    "junk-length": [b"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nabc", "close"],
    "bad-chunk": [b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"],
    "long-chunk-line": [b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "endless-1"],
    "chunk-extension": [b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n0\r\n\r\n"],
    "chunked-two": [b"HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n"
                    b"5\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-Trailer: t\r\n\r\n"],
    "cut-body": [b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"x" * 100, "close"],
    "cut-body-silent": [b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"x" * 100, "hang"],
    "cut-chunk": [b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" + b"y" * 10, "close"],
    "no-length": [b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + SAMPLE[:70000], "close"],
    "bad-deflate": [b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nContent-Encoding: deflate\r\n\r\n"
                    b"abcdef"],
    # Empty answers of a server that keeps the connection open for the next request.
    "empty-keep-alive": [b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n",
                         "hang"],
    "no-content-keep-alive": [b"HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\n\r\n", "hang"],
    # 40 bytes, one every quarter of a second: never silent for long, never done soon.
    "trickle": [b"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n", "trickle-40"],
    # A body without a length that ends with the TLS close notification (over TLS).
    "no-length-notified": [b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + SAMPLE[:70000],
                           "tls-close"],
}

TUNNEL_PORTS = range(18443, 18600)


def record(tag, data):
    with open(os.path.join(RECORDS, tag + ".req"), "ab") as f:
        f.write(data)


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.request.settimeout(30)
        self.buffer = b""

    def read_more(self):
        data = self.request.recv(65536)
        if not data:
            raise ConnectionError("closed")
        self.buffer += data

    def read_head(self):
        while b"\r\n\r\n" not in self.buffer:
            self.read_more()
        end = self.buffer.index(b"\r\n\r\n") + 4
        head, self.buffer = self.buffer[:end], self.buffer[end:]
        return head

    def read_exact(self, n):
        while len(self.buffer) < n:
            self.read_more()
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def read_line(self):
        while b"\r\n" not in self.buffer:
            self.read_more()
        end = self.buffer.index(b"\r\n") + 2
        line, self.buffer = self.buffer[:end], self.buffer[end:]
        return line

    # The body as it came over the wire, and its decoded bytes.
    def read_body(self, headers):
        if headers.get("transfer-encoding", "").lower() == "chunked":
            raw = b""
            decoded = b""
            while True:
                line = self.read_line()
                raw += line
                size = int(line.split(b" ")[0].split(b";")[0].strip(), 16)
                if size == 0:
                    raw += self.read_line()
                    return raw, decoded
                data = self.read_exact(size + 2)
                raw += data
                decoded += data[:-2]
        length = int(headers.get("content-length", "0"))
        data = self.read_exact(length)
        return data, data

    def handle(self):
        if isinstance(self.request, ssl.SSLSocket):
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError):
                # The client refused the certificate (or was no TLS client): nothing to answer.
                return
        try:
            head = self.read_head()
        except (ConnectionError, socket.timeout, OSError):
            return
        lines = head.decode("latin-1").split("\r\n")
        method, uri, _ = lines[0].split(" ", 2)
        if method == "CONNECT":
            self.tunnel(uri, head)
            return
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        if "://" in uri:
            uri = "/" + uri.split("://", 1)[1].split("/", 1)[1]
        path = uri.split("?", 1)[0]
        parts = [p for p in path.split("/") if p]
        script = parts[0] if parts else ""
        tag = parts[-1] if parts else "none"
        try:
            raw_body, body = self.read_body(headers) if method != "HEAD" else (b"", b"")
        except (ConnectionError, socket.timeout, OSError, ValueError):
            record(tag, head)
            return
        record(tag, head + raw_body)
        getattr(self, "script_" + script.replace("-", "_"), self.script_echo)(
            method, parts, headers, body)

    def answer(self, status, extra=b"", body=b"ok", method="GET"):
        head = b"HTTP/1.1 " + status + b"\r\nContent-Length: " + str(len(body)).encode() + \
            b"\r\nConnection: close\r\n" + extra + b"\r\n"
        self.request.sendall(head + (body if method != "HEAD" else b""))

    def script_echo(self, method, parts, headers, body):
        self.answer(b"200 OK", method=method)

    def script_via(self, method, parts, headers, body):
        self.answer(b"200 OK", b"Via: 1.1 squid\r\n", method=method)

    def script_auth(self, method, parts, headers, body):
        expected = "Basic " + base64.b64encode(b"alice:secret").decode()
        if headers.get("authorization") == expected:
            self.answer(b"200 OK", body=b"welcome", method=method)
        else:
            self.answer(b"401 Unauthorized", b'WWW-Authenticate: Basic realm="test zone"\r\n',
                        body=b"denied", method=method)

    def script_auth_digest(self, method, parts, headers, body):
        self.answer(b"401 Unauthorized", b'WWW-Authenticate: Digest realm="x", nonce="1"\r\n',
                    body=b"denied", method=method)

    def script_cookie(self, method, parts, headers, body):
        self.answer(b"200 OK", b"Set-Cookie: sid=c00k1e-5ecret; HttpOnly\r\n"
                    b"X-Auth-Token: t0ken-77\r\n"
                    b"Location: /next?user=bob&password=pw-991\r\n", method=method)

    def tunnel(self, target, head):
        host, _, port = target.rpartition(":")
        record("connect-%s-%s" % (host, port), head)
        if not port.isdigit() or int(port) not in TUNNEL_PORTS:
            self.request.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=5)
        except OSError:
            self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if self.buffer:
                upstream.sendall(self.buffer)
            self.relay(upstream)

    # Copies bytes both ways until both sides have closed; a side that closes is passed on
    # to the other as the end of its data.
    def relay(self, upstream):
        other = {self.request: upstream, upstream: self.request}
        reading = set(other)
        while reading:
            ready, _, _ = select.select(list(reading), [], [], 30)
            if not ready:
                return
            for side in ready:
                try:
                    data = side.recv(65536)
                except OSError:
                    data = b""
                try:
                    if data:
                        other[side].sendall(data)
                        continue
                    reading.discard(side)
                    other[side].shutdown(socket.SHUT_WR)
                except OSError:
                    return

    def script_silent(self, method, parts, headers, body):
        self.hang()

    def script_deflate(self, method, parts, headers, body):
        packed = zlib.compress(SAMPLE)
        self.answer(b"200 OK", b"Content-Encoding: deflate\r\nOriginal-Length: " +
                    str(len(SAMPLE)).encode() + b"\r\n", body=packed, method=method)

    def script_inflate(self, method, parts, headers, body):
        data = zlib.decompress(body) if headers.get("content-encoding") == "deflate" else body
        text = "%d %s" % (len(data), hashlib.md5(data).hexdigest())
        self.answer(b"200 OK", body=text.encode(), method=method)

    def script_raw(self, method, parts, headers, body):
        for step in RAW[parts[1]]:
            if isinstance(step, bytes):
                self.request.sendall(step)
            elif step == "close":
                return
            elif step == "hang":
                self.hang()
            elif step.startswith("endless-"):
                self.endless(step[len("endless-"):])
            elif step.startswith("trickle-"):
                self.trickle(int(step[len("trickle-"):]))
            elif step == "tls-close":
                self.tls_close()

    # Holds the connection open without a word until the client gives up.
    def hang(self):
        self.request.settimeout(120)
        try:
            while self.request.recv(4096):
                pass
        except OSError:
            pass

    # Sends one byte every quarter of a second, until n are sent or the client gives up.
    def trickle(self, n):
        try:
            for _ in range(n):
                self.request.sendall(b"t")
                time.sleep(0.25)
        except OSError:
            pass

    # Ends a TLS session properly: the close notification, then the client's in return.
    def tls_close(self):
        if isinstance(self.request, ssl.SSLSocket):
            try:
                self.request.unwrap()
            except (ssl.SSLError, OSError):
                pass

    # Streams the same bytes until the client closes the connection (at most 64 MiB).
    def endless(self, kind):
        piece = b"X-Filler: " + b"f" * 50 + b"\r\n" if kind == "headers" else kind.encode() * 4096
        try:
            for _ in range(64 * 1024 * 1024 // len(piece)):
                self.request.sendall(piece)
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True
    tls = None

    # The handshake runs in the connection's own thread (Handler.handle), so that a client
    # that never completes it holds up nobody else.
    def get_request(self):
        connection, address = super().get_request()
        if self.tls is not None:
            connection = self.tls.wrap_socket(connection, server_side=True,
                                              do_handshake_on_connect=False)
        return connection, address


def main():
    global RECORDS
    port = int(sys.argv[1])
    RECORDS = sys.argv[2]
    os.makedirs(RECORDS, exist_ok=True)
    with Server(("127.0.0.1", port), Handler) as server:
        if len(sys.argv) >= 5:
            server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            server.tls.minimum_version = ssl.TLSVersion.TLSv1_2
            server.tls.load_cert_chain(sys.argv[3], sys.argv[4])
        server.serve_forever()


if __name__ == "__main__":
    main()
