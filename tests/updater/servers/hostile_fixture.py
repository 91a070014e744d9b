#!/usr/bin/env python3
"""A scripted update server that misbehaves on purpose, for the updater's tests of what it
takes from a server it cannot trust.

  hostile_fixture.py start SOURCE_DIR BINARY_DIR
  hostile_fixture.py stop SOURCE_DIR BINARY_DIR
  hostile_fixture.py serve WORK_DIR            (the server itself, started by "start")

One process, one port per scenario, under BINARY_DIR/updater_hostile:
  18680 "amplify"    every answer deflated whether asked for or not: the update-url service
                     answers 8 KB that inflate to eight million empty lines; getlist and
                     getdiff announce 0xFFFFFFFF records and send about half a MB that inflates
                     to 100 MB of them
  18681 "big"        a package announced as 2 GB (HEAD and GET); the GET sends 64 KB and
                     drops; the revision's manifest is signed and small
  18682 "bigunsigned" the same without a manifest (an older server)
  18683 "dropfirst"  a package whose first GET sends its head and drops before the first
                     byte; later GETs send it whole. The package's file name is
                     "victim.txt"; its records bring the pack entry first.txt and the file
                     second.dat, both in the signed manifest
  18684 "devices"    a list without manifest whose files beside the program are named CON,
                     nul.txt, COM1.log, lpt9, sub\\aux.dat, "name." and "name " and good.txt;
                     checkout answers every requested one
Every request is logged to requests.log as one JSON line (port, method, path, range, and for
a checkout the names asked for). keys/publisher.b64 is the public key of the manifests.
"""

import http.server
import json
import os
import socket
import socketserver
import struct
import subprocess
import sys
import threading
import zlib
from pathlib import Path
from urllib.parse import unquote_to_bytes

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "support"))
from fixture_tools import start_detached, stop_pid_file, wait_port  # noqa: E402

PORTS = {"amplify": 18680, "big": 18681, "bigunsigned": 18682, "dropfirst": 18683,
         "devices": 18684}
BIG = 2147480000
DROPPED_BYTES = 65536
DEVICE_NAMES = [b"CON", b"nul.txt", b"COM1.log", b"lpt9", b"sub\\aux.dat", b"name.", b"name ",
                b"good.txt"]
PACKAGE_FILES = [(1, b"first.txt", b"the first entry\n" * 40),
                 (2, b"second.dat", bytes(range(256)) * 50)]


def u32(value):
    return struct.pack("<I", value)


def record(type_, name, revision, data):
    import hashlib
    parts = [hashlib.md5(data[i:i + 1048576]).hexdigest().encode()
             for i in range(0, len(data), 1048576)]
    return (u32(type_) + name.ljust(250, b"\0") + u32(revision) + u32(len(data)) +
            u32(len(parts)) + b"".join(p.ljust(32, b"\0") for p in parts))


def package_bytes():
    packer = zlib.compressobj()
    out = b""
    for type_, name, data in PACKAGE_FILES:
        out += packer.compress(u32(type_) + bytes([len(name)]) + name + u32(len(data)) + data)
    return out + packer.flush()


def manifest_text(files):
    import hashlib
    lines = [b"manifest=1", b"revision=1"]
    for type_, name, data in sorted(files):
        lines.append(b"resource=%d:%d:%s:" % (type_, len(data),
                                               hashlib.sha256(data).hexdigest().encode()) + name)
    return b"\n".join(lines) + b"\n"


def amplified_records(count_field, prefix=b""):
    """A list answer announcing `count_field` records and carrying 100 MB of them, deflated to
    a few hundred KB."""
    one = record(1, b"x", 1, b"")
    packer = zlib.compressobj(9)
    out = packer.compress(prefix + u32(count_field))
    block = one * 4000
    for _ in range(100 * 1024 * 1024 // len(block)):
        out += packer.compress(block)
    return out + packer.flush()


class Scenario:
    def __init__(self, name, port, work):
        self.name, self.port, self.work = name, port, work
        self.lock = threading.Lock()
        self.package_gets = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    @property
    def scenario(self):
        return self.server.scenario

    def note(self, **extra):
        entry = {"port": self.scenario.port, "method": self.command, "path": self.path,
                 "range": self.headers.get("Range", "")}
        entry.update(extra)
        with self.scenario.lock, open(self.scenario.work / "requests.log", "a") as log:
            log.write(json.dumps(entry) + "\n")

    def answer(self, body, content_type="application/octet-stream", status=200, headers=(),
               length=None, send_body=True):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        if send_body and self.command != "HEAD":
            self.wfile.write(body)

    def drop(self):
        """Ends the connection at once, as a broken line would."""
        self.wfile.flush()
        self.connection.shutdown(socket.SHUT_RDWR)
        self.close_connection = True

    def query(self):
        query = self.path.split("?", 1)[1] if "?" in self.path else ""
        word, params = None, {}
        for item in query.split("&"):
            if "=" in item:
                key, value = item.split("=", 1)
                params[key] = unquote_to_bytes(value)
            elif item and word is None:
                word = item
        return params.get("cmd", b"").decode() or word or "", params

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.note()
        command, _ = self.query()
        if not command and self.path.startswith("/master.cgi"):
            # the client's proxy probe: a HEAD of the program without a query
            return self.answer(b"hostile update server\n", "text/plain")
        handler = getattr(self, "get_" + self.scenario.name)
        handler()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        command, _ = self.query()
        if command == "checkout" and self.scenario.name == "devices":
            return self.checkout(body)
        self.note()
        self.answer(b"no\n", "text/plain", 400)

    # ---- scenarios ----

    def deflated(self, raw, original=None):
        self.answer(raw, headers=[("Content-Encoding", "deflate"),
                                  ("Original-Length", str(original or 0))])

    def get_amplify(self):
        if self.path.startswith("/updateurl.cgi"):
            return self.deflated(zlib.compress(b"\n" * 8000000, 9), 8000000)
        command, _ = self.query()
        if command == "getlist":
            return self.deflated(self.server.amplified_list)
        if command == "getdiff":
            return self.deflated(self.server.amplified_diff)
        self.answer(b"", "text/plain", 404)

    def common(self, package_url=None, signed=True):
        """getlist (no program), getdiff (a package), getresource (the manifest)."""
        command, params = self.query()
        if command == "getlist":
            return self.answer(u32(0))
        if command == "getdiff":
            text = b"status=found\r\nrevision=1\r\nurl=" + package_url.encode() + b"\r\n"
            return self.answer(text, headers=[("Update-Method", "package")])
        if command == "getresource" and signed:
            name = params.get("name", b"")
            if name == b":manifest":
                return self.answer(u32(len(self.server.manifest)) + self.server.manifest)
            if name == b":manifest.sig":
                return self.answer(u32(len(self.server.signature)) + self.server.signature)
        self.answer(b"not found\n", "text/plain", 404)

    def get_big(self):
        if self.path.startswith("/packages/"):
            self.answer(b"\0" * DROPPED_BYTES, length=BIG, send_body=False)
            if self.command == "GET":
                self.wfile.write(b"\0" * DROPPED_BYTES)
                self.drop()
            return
        self.common(f"http://127.0.0.1:{self.scenario.port}/packages/big.pak")

    def get_bigunsigned(self):
        if self.path.startswith("/packages/"):
            return self.get_big()
        self.common(f"http://127.0.0.1:{self.scenario.port}/packages/big.pak", signed=False)

    def get_dropfirst(self):
        if self.path.startswith("/packages/"):
            package = self.server.package
            if self.command == "GET":
                with self.scenario.lock:
                    self.scenario.package_gets += 1
                    first = self.scenario.package_gets == 1
                if first:
                    self.answer(package, send_body=False)
                    return self.drop()
            return self.answer(package)
        self.common(f"http://127.0.0.1:{self.scenario.port}/packages/victim.txt")

    def get_devices(self):
        command, _ = self.query()
        if command == "getlist":
            return self.answer(u32(0))
        if command == "getdiff":
            body = u32(1) + u32(len(DEVICE_NAMES)) + b"".join(
                record(2, name, 1, self.device_data(name)) for name in DEVICE_NAMES)
            return self.answer(body)
        self.answer(b"not found\n", "text/plain", 404)

    @staticmethod
    def device_data(name):
        return b"written as " + name + b"\n"

    def checkout(self, body):
        count, = struct.unpack_from("<I", body, 0)
        at, names, out = 4, [], b""
        for _ in range(count):
            n = body[at + 4]
            name = body[at + 5:at + 5 + n]
            at += 5 + n + 12
            k, = struct.unpack_from("<I", body, at - 4)
            at += 4 * k
            names.append(name.decode("cp1251"))
            out += self.device_data(name)
        self.note(names=names)
        self.answer(out)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(work):
    signature = (work / "manifest.sig").read_bytes()
    manifest = (work / "manifest.txt").read_bytes()
    small_manifest = (work / "small.txt").read_bytes()
    small_signature = (work / "small.sig").read_bytes()
    amplified_list = amplified_records(0xFFFFFFFF)
    amplified_diff = amplified_records(0xFFFFFFFF, u32(1))
    package = package_bytes()
    for name, port in PORTS.items():
        server = Server(("127.0.0.1", port), Handler)
        server.scenario = Scenario(name, port, work)
        server.manifest = manifest if name == "dropfirst" else small_manifest
        server.signature = signature if name == "dropfirst" else small_signature
        server.amplified_list, server.amplified_diff = amplified_list, amplified_diff
        server.package = package
        threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Event().wait()


def run(cmd):
    result = subprocess.run([str(c) for c in cmd], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{cmd[:3]} failed: {result.stdout}{result.stderr}")
    return result.stdout


def sign(key, text, path):
    source = path.with_suffix(".txt")
    source.write_bytes(text)
    run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", source, "-out",
         path.with_suffix(".sig")])


def start(source, work):
    stop(source, work)
    if work.exists():
        import shutil
        shutil.rmtree(work)
    (work / "keys").mkdir(parents=True)
    key = work / "keys" / "publisher.pem"
    out = run([sys.executable, source / "update-server" / "publish.py", "keygen", key])
    line = next(l for l in out.splitlines() if l.startswith("raw public key (base64):"))
    (work / "keys" / "publisher.b64").write_text(line.split(":", 1)[1].strip())
    sign(key, manifest_text(PACKAGE_FILES), work / "manifest")
    sign(key, manifest_text([(1, b"small.txt", b"small\n")]), work / "small")
    start_detached([sys.executable, str(Path(__file__).resolve()), "serve", str(work)],
                   str(work / "server.pid"), str(work / "server.log"))
    for port in PORTS.values():
        if not wait_port(port, 60):
            raise RuntimeError(f"nothing listens on {port}")


def stop(source, work):
    stop_pid_file(str(work / "server.pid"))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "serve":
        return serve(Path(sys.argv[2]))
    if len(sys.argv) < 4 or sys.argv[1] not in ("start", "stop"):
        raise SystemExit("usage: hostile_fixture.py start|stop SOURCE_DIR BINARY_DIR")
    source, work = Path(sys.argv[2]), Path(sys.argv[3]) / "updater_hostile"
    (start if sys.argv[1] == "start" else stop)(source, work)


if __name__ == "__main__":
    main()
