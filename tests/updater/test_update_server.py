"""The reference update server under lighttpd, checked over real HTTP: two published
revisions of a small content folder, every command's answer byte for byte, byte ranges of
package files, the request log, the publishing commands, the program's signature, the signed
revision manifests, program versions and the limits on request bodies.

Run as: python3 test_update_server.py SOURCE_DIR BINARY_DIR
The server listens on the first free port from 18699 down to 18690.
"""

import configparser
import hashlib
import json
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request
import zlib
from pathlib import Path

MIB = 1024 * 1024
PASSWORD = "s3cret-Pa55word"


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, condition, detail=""):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL {name}" + (f": {detail}" if detail else ""))

    def equal(self, name, actual, expected):
        self.check(name, actual == expected, f"got {short(actual)!r}, expected {short(expected)!r}")


def short(value):
    if isinstance(value, (bytes, str)) and len(value) > 200:
        return value[:200] + (b"..." if isinstance(value, bytes) else "...")
    return value


def free_port():
    # the top ten ports of the updater's range, so that fixed fixtures lower down stay free
    for port in range(18699, 18689, -1):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port in 18690-18699")


class Http:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def request(self, path, data=None, method=None, headers=None):
        """(status, headers, body) without raising for HTTP errors."""
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers=headers or {})
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def command(self, word, params="", **kw):
        """A request as the launcher sends it: the query starts with the command word,
        then cmd=word, then the parameters."""
        query = f"{word}&cmd={word}" + (f"&{params}" if params else "")
        return self.request(f"/master.cgi?{query}", **kw)


def md5_parts(data):
    return [hashlib.md5(data[i:i + MIB]).hexdigest() for i in range(0, len(data), MIB)]


def parse_records(body, count, offset):
    """Resource records: type, 250-byte name, revision, number, part count, parts."""
    out = []
    if count > len(body) // 266:
        raise ValueError(f"record count {count} cannot fit into {len(body)} bytes")
    for _ in range(count):
        type_, = struct.unpack_from("<I", body, offset)
        name = body[offset + 4:offset + 254]
        revision, number, n = struct.unpack_from("<III", body, offset + 254)
        offset += 266
        if offset + 32 * n > len(body):
            raise ValueError(f"part count {n} runs past the body")
        parts = [body[offset + 32 * i:offset + 32 * (i + 1)] for i in range(n)]
        offset += 32 * n
        out.append({"type": type_, "name": name.rstrip(b"\0"), "field": name,
                    "revision": revision, "number": number, "parts": parts})
    return out, offset


def records_by_name(records):
    return {r["name"]: r for r in records}


def checkout_body(items):
    """items: (type, name, revision, number, chunk indexes)."""
    out = [struct.pack("<I", len(items))]
    for type_, name, revision, number, chunks in items:
        size = sum(min(MIB, number - i * MIB) for i in chunks)
        out.append(struct.pack("<I", type_) + bytes([len(name)]) + name +
                   struct.pack("<III", revision, size, len(chunks)) +
                   b"".join(struct.pack("<I", i) for i in chunks))
    return b"".join(out)


def commit_body(items, texts=None):
    out = []
    if texts:
        for text in texts:
            out.append(bytes([len(text)]) + text)
    out.append(struct.pack("<I", len(items)))
    for type_, name, revision, number, data in items:
        out.append(struct.pack("<I", type_) + name.ljust(250, b"\0") +
                   struct.pack("<III", revision, number, len(data)) + data)
    return b"".join(out)


def parse_package(raw):
    data = zlib.decompress(raw)
    records = {}
    pos = 0
    while pos < len(data):
        type_, = struct.unpack_from("<I", data, pos)
        n = data[pos + 4]
        name = data[pos + 5:pos + 5 + n]
        length, = struct.unpack_from("<I", data, pos + 5 + n)
        pos += 9 + n
        records[name] = (type_, data[pos:pos + length])
        pos += length
    return records


def text_values(body):
    values = {}
    for line in body.decode("latin-1").splitlines():
        if "=" in line:
            k, v = line.split("=", 1)
            values[k] = v
    return values


def read_log(data_dir):
    path = data_dir / "log" / "requests.log"
    return [json.loads(line) for line in path.read_text().splitlines()] if path.exists() else []


def set_server_option(data_dir, **values):
    parser = configparser.ConfigParser()
    parser.read(data_dir / "server.ini")
    for k, v in values.items():
        parser["server"][k] = str(v)
    with open(data_dir / "server.ini", "w") as f:
        parser.write(f)


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def run(cmd, **kw):
    return subprocess.run([str(c) for c in cmd], capture_output=True, text=True, **kw)


class Fixture:
    def __init__(self, source_dir, work):
        self.server_dir = source_dir / "update-server"
        self.publish_py = self.server_dir / "publish.py"
        self.work = work
        self.data = work / "data"
        self.content = work / "content"
        self.key = work / "keys" / "publisher.pem"
        rnd = random.Random(5)
        self.big1 = rnd.randbytes(3 * MIB)
        middle = bytearray(self.big1)
        middle[MIB + 1000:MIB + 1010] = b"0123456789"
        self.big2 = bytes(middle)
        self.movie = rnd.randbytes(70000)
        self.old = b"to be removed\n"
        self.dll = rnd.randbytes(1500)
        self.exe1 = b"MZ" + rnd.randbytes(5000)
        self.exe2 = b"MZ" + rnd.randbytes(6000)
        self.new = "новый файл\n".encode("cp1251")

    def publish(self, *extra):
        return run([sys.executable, self.publish_py, "publish", self.data, self.content,
                    *extra])

    def revision1(self):
        c = self.content
        write(c / "pack" / "img" / "big.swf", self.big1)
        write(c / "pack" / "movie.swf", self.movie)
        write(c / "pack" / "old.txt", self.old)
        write(c / "files" / "plugins" / "game.dll", self.dll)
        write(c / "program" / "launcher.exe", self.exe1)

    def revision2(self):
        c = self.content
        write(c / "pack" / "img" / "big.swf", self.big2)
        (c / "pack" / "old.txt").unlink()
        write(c / "pack" / "новый.txt", self.new)
        write(c / "program" / "launcher.exe", self.exe2)


def test_publish_command(t, f):
    """The publish command: signing key, two revisions, refusals."""
    f.key.parent.mkdir()
    r = run([sys.executable, f.publish_py, "keygen", f.key])
    t.equal("keygen exits 0", r.returncode, 0)
    t.check("keygen prints the public key", "BEGIN PUBLIC KEY" in r.stdout, r.stdout)
    f.revision1()
    r = f.publish("--message", "first")
    t.equal("a program without --key is refused", r.returncode, 2)
    t.check("the refusal says why", "--key" in r.stderr, r.stderr)
    r = f.publish("--key", f.key, "--message", "first")
    t.equal("revision 1 published", (r.returncode, r.stdout.splitlines()[:1]),
            (0, ["published revision 1: 5 changed, 0 removed, 5 resources"]))
    r = f.publish("--key", f.key)
    t.check("an unchanged folder publishes nothing", r.returncode == 0 and
            "revision stays 1" in r.stdout, r.stdout + r.stderr)
    other_key = f.work / "keys" / "other.pem"
    run([sys.executable, f.publish_py, "keygen", other_key])
    f.revision2()
    r = f.publish("--key", other_key)
    t.check("a key other than the data folder's publisher key is refused",
            r.returncode == 2 and "does not match" in r.stderr, r.stderr)
    escape = f.content / "files" / "sub" / "a:b.dll"
    write(escape, b"x")
    r = f.publish("--key", f.key)
    t.check("a name with a drive-like colon is refused", r.returncode == 2 and
            "colon" in r.stderr, r.stderr)
    escape.unlink()
    escape.parent.rmdir()
    r = f.publish("--key", f.key, "--message", "second")
    t.equal("revision 2 published", (r.returncode, r.stdout.splitlines()[:1]),
            (0, ["published revision 2: 3 changed, 1 removed, 5 resources"]))
    t.equal("current revision file", (f.data / "current").read_text().strip(), "2")


def test_update_url(t, http):
    status, headers, body = http.request("/updateurl.cgi?getupdateurl&server=global")
    values = text_values(body)
    t.equal("getupdateurl status", status, 200)
    t.equal("getupdateurl url", values.get("url"), f"{http.base}/master.cgi")
    t.equal("getupdateurl revision follows the published revision", values.get("revision"), "2")
    t.check("getupdateurl lines end with CR LF", body.endswith(b"\r\n"), body)
    status, _, body = http.request("/updateurl.cgi?getupdateurl&server=nosuch")
    t.check("an unknown server name answers without url", status == 200 and
            "url" not in text_values(body), body)
    status, _, _ = http.request("/updateurl.cgi", method="HEAD")
    t.equal("proxy probe of the update-url service", status, 200)


def test_getlist(t, http, f):
    status, headers, body = http.request("/master.cgi", method="HEAD")
    t.equal("proxy probe (HEAD without query)", status, 200)
    status, _, body = http.command("getlist", "revision=0&owner=0&name=launcher.exe",
                                   headers={"Session-Key": ""})
    count, = struct.unpack_from("<I", body)
    records, end = parse_records(body, count, 4)
    t.equal("getlist of the program: one record", (status, count, end), (200, 1, len(body)))
    rec = records[0]
    t.equal("program record", (rec["type"], rec["name"], rec["revision"], rec["number"]),
            (0, b"launcher.exe", 2, len(f.exe2)))
    t.equal("program parts", rec["parts"], [p.encode() for p in md5_parts(f.exe2)])
    t.equal("name field is NUL-padded to 250 bytes", rec["field"],
            b"launcher.exe".ljust(250, b"\0"))
    _, _, body = http.command("getlist", "revision=0&owner=0&name=LAUNCHER.EXE")
    t.equal("the program's name matches in any letter case",
            parse_records(body, struct.unpack_from("<I", body)[0], 4)[0][0]["name"],
            b"launcher.exe")
    _, _, body = http.command("getlist", "revision=0&owner=0&name=nothing.exe")
    t.equal("getlist of an unknown name is empty", body, struct.pack("<I", 0))
    _, _, body = http.command("getlist", "revision=1&owner=0")
    records, end = parse_records(body, struct.unpack_from("<I", body)[0], 4)
    t.equal("getlist at revision 1", sorted(r["name"] for r in records),
            [b"img\\big.swf", b"launcher.exe", b"movie.swf", b"old.txt", b"plugins\\game.dll"])
    big = records_by_name(records)[b"img\\big.swf"]
    t.equal("3 MiB resource has three parts", big["parts"],
            [p.encode() for p in md5_parts(f.big1)])
    _, _, body = http.command("getlist", "revision=0&owner=0&type=2")
    records, _ = parse_records(body, struct.unpack_from("<I", body)[0], 4)
    t.equal("getlist type filter", [(r["type"], r["name"]) for r in records],
            [(2, b"plugins\\game.dll")])


def test_getdiff(t, http, f):
    status, headers, body = http.command("getdiff", "revision=1")
    t.equal("getdiff content type", headers.get("Content-Type"), "application/octet-stream")
    t.check("list mode has no Update-Method", headers.get("Update-Method") is None)
    revision, count = struct.unpack_from("<II", body)
    records, end = parse_records(body, count, 8)
    t.equal("getdiff 1->2 header and length", (revision, count, end), (2, 4, len(body)))
    by = records_by_name(records)
    new_name = "новый.txt".encode("cp1251")
    t.equal("getdiff 1->2 names", sorted(by),
            sorted([b"img\\big.swf", b"launcher.exe", new_name, b"old.txt"]))
    big = by[b"img\\big.swf"]
    t.equal("changed resource record", (big["type"], big["revision"], big["number"]),
            (1, 2, 3 * MIB))
    old_parts, new_parts = md5_parts(f.big1), md5_parts(f.big2)
    t.equal("only the second MiB's digest changed",
            [a == b for a, b in zip(old_parts, new_parts)], [True, False, True])
    t.equal("changed resource parts", big["parts"], [p.encode() for p in new_parts])
    gone = by[b"old.txt"]
    t.equal("a removed resource has number 0 and no parts",
            (gone["type"], gone["number"], gone["parts"]), (1, 0, []))
    t.equal("a cp1251 name travels as its bytes", by[new_name]["number"], len(f.new))

    _, _, body = http.command("getdiff", "revision=2")
    t.equal("getdiff at the current revision", body, struct.pack("<II", 2, 0))
    _, _, body = http.command("getdiff", "revision=0&to_revision=1")
    revision, count = struct.unpack_from("<II", body)
    t.equal("getdiff 0->1 (to_revision)", (revision, count), (1, 5))
    _, _, body = http.command("getdiff", "revision=77")
    revision, count = struct.unpack_from("<II", body)
    t.equal("an unknown start revision counts as 0", (revision, count), (2, 5))
    _, _, body = http.command("getdiff", "revision=1&type=2")
    t.equal("getdiff type filter (nothing of type 2 changed)", body, struct.pack("<II", 2, 0))
    _, _, body = http.command("getdiff", "revision=1&name=img%5Cbig.swf")
    t.equal("getdiff name filter with an escaped backslash",
            [r["name"] for r in parse_records(body, struct.unpack_from("<I", body, 4)[0], 8)[0]],
            [b"img\\big.swf"])
    status, headers, body = http.command("getdiff", "revision=x")
    t.check("a bad getdiff is answered as text/html with the reason",
            status == 200 and headers.get("Content-Type") == "text/html" and b"revision" in body,
            (status, headers.get("Content-Type"), body))


def test_checkout(t, http, f, data_dir):
    body = checkout_body([(1, b"img\\big.swf", 2, 3 * MIB, [1])])
    status, headers, answer = http.command(
        "checkout", data=body, method="POST", headers={"Content-Type": "multipart/form-data"})
    t.equal("checkout of chunk 1", (status, len(answer)), (200, MIB))
    t.check("checkout sends the second MiB", answer == f.big2[MIB:2 * MIB])
    entry = [e for e in read_log(data_dir) if e.get("command") == "checkout"][-1]
    t.equal("request log names the chunks asked for", entry.get("resources"),
            [{"type": 1, "name": "img\\big.swf", "revision": 2, "bytes": MIB, "chunks": [1]}])

    new_name = "новый.txt".encode("cp1251")
    body = checkout_body([(1, b"img\\big.swf", 2, 3 * MIB, [0, 2]),
                          (1, new_name, 2, len(f.new), [0]),
                          (0, b"launcher.exe", 2, len(f.exe2), [0])])
    status, _, answer = http.command("checkout", data=body, method="POST")
    t.check("checkout of several resources is their chunks back to back",
            status == 200 and answer == f.big2[:MIB] + f.big2[2 * MIB:] + f.new + f.exe2,
            (status, len(answer)))
    body = checkout_body([(1, b"movie.swf", 1, len(f.movie), [0])])
    _, _, answer = http.command("checkout", data=body, method="POST")
    t.check("a resource unchanged since revision 1 is served at its revision",
            answer == f.movie)

    compressed = zlib.compress(checkout_body([(1, b"img\\big.swf", 2, 3 * MIB, [2])]))
    status, headers, answer = http.command(
        "checkout", method="POST", data=iter([compressed[:7], compressed[7:]]),
        headers={"Content-Encoding": "deflate", "Transfer-Encoding": "chunked",
                 "Original-Length": str(len(zlib.decompress(compressed))),
                 "Accept-Encoding": "deflate"})
    t.check("chunked, deflated request and deflated answer with Original-Length",
            status == 200 and headers.get("Content-Encoding") == "deflate" and
            headers.get("Original-Length") == str(MIB) and
            zlib.decompress(answer) == f.big2[2 * MIB:], (status, dict(headers)))

    bad = [
        ("byte count that does not match the chunks",
         checkout_body([(1, b"img\\big.swf", 2, 3 * MIB, [1])])[:-12] +
         struct.pack("<III", 5, 1, 1)),
        ("chunk indexes out of order", struct.pack("<II", 1, 1) + bytes([11]) + b"img\\big.swf" +
         struct.pack("<IIIII", 2, 2 * MIB, 2, 2, 0)),
        ("chunk index past the end", checkout_body([(1, b"movie.swf", 1, 5 * MIB, [3])])),
        ("unknown resource", checkout_body([(1, b"nothing", 2, 10, [0])])),
        ("revision at which the resource did not change",
         checkout_body([(1, b"movie.swf", 2, len(f.movie), [0])])),
        ("truncated body", checkout_body([(1, b"img\\big.swf", 2, 3 * MIB, [1])])[:-3]),
    ]
    for name, body in bad:
        status, _, answer = http.command("checkout", data=body, method="POST")
        t.check(f"checkout refuses: {name}", status in (400, 404) and len(answer) < 1000,
                (status, answer[:100]))


def test_getresource_and_signature(t, http, f, work):
    status, _, body = http.command("getresource", "type=0&name=launcher.exe&revision=2&number=0")
    t.equal("getresource of the program", (status, body), (200, struct.pack("<I", len(f.exe2)) +
                                                            f.exe2))
    status, _, body = http.command("getresource",
                                   f"type=0&name=launcher.exe.sig&revision=2&number=0")
    t.check("getresource of the signature: length then 64 bytes",
            status == 200 and len(body) == 68 and struct.unpack_from("<I", body)[0] == 64,
            (status, body[:8]))
    signature = work / "launcher.sig"
    signature.write_bytes(body[4:])
    public = work / "keys" / "publisher.pub"
    run(["openssl", "pkey", "-in", f.key, "-pubout", "-out", public])
    program = work / "launcher.exe"
    program.write_bytes(f.exe2)
    verify = ["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", public, "-rawin",
              "-in", program, "-sigfile", signature]
    r = run(verify)
    t.check("the published signature verifies with openssl", r.returncode == 0,
            r.stdout + r.stderr)
    program.write_bytes(f.exe2[:-1] + bytes([f.exe2[-1] ^ 1]))
    t.check("a tampered program does not verify", run(verify).returncode != 0)
    _, _, body = http.command("getresource", "type=0&name=launcher.exe.sig&revision=1&number=0")
    signature.write_bytes(body[4:])
    program.write_bytes(f.exe1)
    t.check("revision 1's program has its own signature", run(verify).returncode == 0)
    status, _, body = http.command("getresource", "type=1&name=img%5Cbig.swf&revision=1")
    t.check("getresource of a pack entry at an older revision",
            status == 200 and body == struct.pack("<I", 3 * MIB) + f.big1)
    status, _, _ = http.command("getresource", "type=1&name=old.txt&revision=2")
    t.equal("getresource of a removed resource", status, 404)
    entry = [e for e in read_log(Path(f.data)) if e.get("command") == "getresource"][1]
    t.equal("request log names the resource", entry.get("resource", {}).get("name"),
            "launcher.exe.sig")


def signed_manifest(http, work, revision):
    """(status, manifest text, verifies) of a revision's manifest as the launcher fetches it."""
    status, _, body = http.command("getresource",
                                   f"type=0&name=%3Amanifest&revision={revision}&number=0")
    if status != 200:
        return status, b"", False
    text = body[4:]
    named = text_values(text).get("revision", "0")
    _, _, sig = http.command("getresource",
                             f"type=0&name=%3Amanifest.sig&revision={named}&number=0")
    (work / "manifest.txt").write_bytes(text)
    (work / "manifest.sig").write_bytes(sig[4:])
    public = work / "keys" / "publisher.pub"
    run(["openssl", "pkey", "-in", work / "keys" / "publisher.pem", "-pubout", "-out", public])
    r = run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", public, "-rawin", "-in",
             work / "manifest.txt", "-sigfile", work / "manifest.sig"])
    return status, text, r.returncode == 0


def test_signed_manifest(t, http, f, work):
    """Every published revision has a manifest signed with the publisher key, served through
    getresource like the program's signature."""
    status, text, verifies = signed_manifest(http, work, 2)
    t.equal("the manifest of revision 2 is served", status, 200)
    t.check("its signature verifies with the publisher key", verifies)
    lines = text.decode("cp1251").splitlines()
    t.equal("it names its format and revision", lines[:2], ["manifest=1", "revision=2"])
    sha = hashlib.sha256
    t.check("it lists each resource with type, size and SHA-256",
            f"resource=1:{len(f.big2)}:{sha(f.big2).hexdigest()}:img\\big.swf" in lines and
            f"resource=0:{len(f.exe2)}:{sha(f.exe2).hexdigest()}:launcher.exe" in lines and
            f"resource=1:{len(f.new)}:{sha(f.new).hexdigest()}:новый.txt" in lines, lines)
    t.check("it lists the removed resource", "removed=1:old.txt" in lines, lines)
    t.check("a program without a version gets none", not any(
        l.startswith("program_version=") for l in lines), lines)
    status, text, verifies = signed_manifest(http, work, 0)
    t.check("revision 0 asks for the current revision's manifest",
            status == 200 and verifies and b"revision=" in text, (status, text[:40]))
    status, _, _ = signed_manifest(http, work, 9)
    t.equal("an unpublished revision has none", status, 404)


def test_program_versions(t, f):
    """The program's version comes from --program-version or from its bytes; an older one
    than the published program's is refused."""
    data, content = f.work / "versions", f.work / "versions-content"
    key = ["--key", f.key]

    def publish_program(program, *extra):
        write(content / "program" / "launcher.exe", program)
        return run([sys.executable, f.publish_py, "publish", data, content, "--no-packages",
                    *key, *extra])

    run([sys.executable, f.publish_py, "init", data])
    r = publish_program(b"MZ one LauncherProgramVersion=1.2\0 tail")
    t.equal("a version read from the program's bytes", r.returncode, 0)
    manifest = (data / "revisions" / "1.manifest").read_text()
    t.check("lands in the manifest", "program_version=1.2.0.0\n" in manifest, manifest)
    r = publish_program(b"MZ two", "--program-version", "1.1.9")
    t.check("an older version is refused", r.returncode == 2 and "not newer" in r.stderr,
            r.stderr)
    r = publish_program(b"MZ two", "--program-version", "1.3")
    t.equal("a newer one is published", r.returncode, 0)
    manifest = (data / "revisions" / "2.manifest").read_text()
    t.check("with its version", "program_version=1.3.0.0\n" in manifest, manifest)
    write(content / "pack" / "a.txt", b"a")
    r = run([sys.executable, f.publish_py, "publish", data, content, "--no-packages", *key])
    manifest = (data / "revisions" / "3.manifest").read_text()
    t.check("an unchanged program keeps its version",
            r.returncode == 0 and "program_version=1.3.0.0\n" in manifest, manifest)


def test_body_limits(t, http, data_dir):
    """Request bodies are bounded before and while they are inflated: a checkout needs no
    login, so nothing may make the server take in more than its limit."""
    status, _, _ = http.command("checkout", data=b"\0" * (MIB + 1), method="POST")
    t.equal("a checkout body over the limit", status, 413)
    bomb = zlib.compress(b"\0" * (64 * MIB), 9)
    started = time.time()
    status, _, body = http.command("checkout", data=bomb, method="POST",
                                   headers={"Content-Encoding": "deflate"})
    t.check("a small deflated body that inflates past the limit is refused at once",
            status == 413 and b"inflates" in body and time.time() - started < 10,
            (status, body, time.time() - started))
    body = checkout_body([(1, b"img\\big.swf", 2, 3 * MIB, [1])])
    status, _, answer = http.command("checkout", data=zlib.compress(body), method="POST",
                                     headers={"Content-Encoding": "deflate"})
    t.equal("a deflated body within the limit still works", (status, len(answer)), (200, MIB))
    entry = [e for e in read_log(data_dir) if e.get("command") == "checkout"][-2]
    t.equal("the refusal is logged", entry.get("status"), 413)


def test_update_command(t, http, f):
    def record(body):
        type_, n = struct.unpack_from("<IB", body)
        name = body[5:5 + n]
        revision, number, extra, length = struct.unpack_from("<IIII", body, 5 + n)
        return type_, name, revision, number, extra, body[21 + n:21 + n + length], len(body) - (
            21 + n + length)

    _, _, body = http.command("update", "type=1&name=movie.swf&revision=0&number=0")
    t.equal("update of an out-of-date copy carries the data", record(body),
            (1, b"movie.swf", 1, len(f.movie), 2, f.movie, 0))
    _, _, body = http.command("update", f"type=1&name=movie.swf&revision=1&number={len(f.movie)}")
    t.equal("update of a current copy carries no data", record(body),
            (1, b"movie.swf", 1, len(f.movie), 2, b"", 0))
    _, _, body = http.command("update", "type=1&name=old.txt&revision=1&number=14")
    t.equal("update of a removed resource has number 0", record(body),
            (1, b"old.txt", 2, 0, 2, b"", 0))


def fetch_package(t, http, url):
    status, headers, whole = http.request(url[len(http.base):])
    t.equal("package file is served", status, 200)
    _, head, _ = http.request(url[len(http.base):], method="HEAD")
    t.equal("HEAD of the package gives its length", head.get("Content-Length"), str(len(whole)))
    start = len(whole) // 3
    status, headers, tail = http.request(url[len(http.base):],
                                         headers={"Range": f"bytes={start}-"})
    t.equal("range request of the package", (status, headers.get("Content-Range"), tail),
            (206, f"bytes {start}-{len(whole) - 1}/{len(whole)}", whole[start:]))
    return whole


def test_packages(t, http, f, data_dir):
    set_server_option(data_dir, package_mode="on")
    status, headers, body = http.command("getdiff", "revision=1")
    values = text_values(body)
    t.equal("package mode: Update-Method and content type",
            (headers.get("Update-Method"), headers.get("Content-Type")),
            ("package", "application/octet-stream"))
    t.equal("a package published with the revision is found", (values.get("status"),
                                                                values.get("revision")),
            ("found", "2"))
    t.check("package url points at the package files", values.get("url", "").startswith(
        f"{http.base}/packages/r1-r2-"), values)
    records = parse_package(fetch_package(t, http, values["url"]))
    new_name = "новый.txt".encode("cp1251")
    t.equal("package records", records, {b"img\\big.swf": (1, f.big2), new_name: (1, f.new),
                                         b"old.txt": (1, b"")})
    _, _, body = http.command("getdiff", "revision=2")
    t.equal("package mode at the current revision answers last", text_values(body),
            {"status": "last", "revision": "2"})
    _, _, body = http.command("getpackage", "from=0&to=2")
    values = text_values(body)
    t.equal("getpackage 0->2 is found", values.get("status"), "found")
    records = parse_package(http.request(values["url"][len(http.base):])[2])
    t.equal("full package holds every resource but the program",
            sorted(records), sorted([b"img\\big.swf", b"movie.swf", new_name,
                                     b"plugins\\game.dll"]))
    t.equal("disk resources keep type 2 in the package", records[b"plugins\\game.dll"],
            (2, f.dll))
    for mode, threshold, expected in (("auto", 1, "package"), ("auto", 100 * MIB, None)):
        set_server_option(data_dir, package_mode=mode, package_min_bytes=threshold)
        _, headers, _ = http.command("getdiff", "revision=1")
        t.equal(f"package_mode {mode} with threshold {threshold}",
                headers.get("Update-Method"), expected)
    # lighttpd writes its access log a moment after the answer: give it a few seconds.
    access = ""
    for _ in range(50):
        access = (data_dir / "log" / "access.log").read_text()
        if '"bytes=' in access:
            break
        time.sleep(0.1)
    t.check("access log records the range asked for", '"bytes=' in access, access[-300:])
    set_server_option(data_dir, package_mode="off")


def test_publishing_commands(t, http, f, data_dir):
    status, _, _ = http.command("login", "username=alice&password=wrong")
    t.equal("login with a wrong password", status, 403)
    status, _, key = http.command("login", f"username=alice&password={PASSWORD}")
    key = key.decode()
    t.check("login answers a session key", status == 200 and len(key) == 32, (status, key))

    def commit(items, session=None, texts=None):
        headers = {"Session-Key": session} if session else {}
        return http.command("commit", data=commit_body(items, texts), method="POST",
                            headers=headers)

    movie3 = b"movie of revision 3" * 100
    status, headers, body = commit([(1, b"movie.swf", 1, len(movie3), movie3)], key)
    t.equal("commit publishes the next revision", (status, body), (200, struct.pack("<I", 3)))
    _, _, body = http.command("getdiff", "revision=2")
    records, _ = parse_records(body, struct.unpack_from("<I", body, 4)[0], 8)
    t.equal("the committed resource is in the diff",
            [(r["name"], r["revision"], r["number"]) for r in records],
            [(b"movie.swf", 3, len(movie3))])

    refusals = [
        ("a stale base revision", [(1, b"movie.swf", 1, 3, b"abc")], "changed at revision"),
        ("a name that leaves the folder", [(2, b"..\\evil.dll", 0, 3, b"abc")], ".."),
        ("a drive in the name", [(2, b"C:\\evil.dll", 0, 3, b"abc")], "absolute"),
        ("a program without signature", [(0, b"launcher.exe", 0, 3, b"MZx")], "signature"),
        ("a program with a wrong signature",
         [(0, b"launcher.exe", 0, 3, b"MZx"), (0, b"launcher.exe.sig", 0, 64, bytes(64))],
         "does not verify"),
    ]
    for name, items, reason in refusals:
        status, headers, body = commit(items, key)
        t.check(f"commit refuses {name} as text/html", status == 200 and
                "text/html" in headers.get("Content-Type", "") and reason.encode() in body,
                (status, headers.get("Content-Type"), body))

    exe4 = b"MZ" + b"program of revision 4" * 50
    program = f.work / "exe4"
    program.write_bytes(exe4)
    sig = f.work / "exe4.sig"
    run(["openssl", "pkeyutl", "-sign", "-inkey", f.key, "-rawin", "-in", program, "-out", sig])
    status, _, body = commit([(0, b"launcher.exe", 2, len(exe4), exe4),
                              (0, b"launcher.exe.sig", 0, 64, sig.read_bytes())], key)
    t.equal("a signed program is committed", (status, body), (200, struct.pack("<I", 4)))
    _, _, body = http.command("getresource", "type=0&name=launcher.exe.sig&revision=4")
    t.equal("its signature is served", body[4:], sig.read_bytes())

    status, _, _ = http.request("/master.cgi?cancel&cmd=cancel", data=b"", method="POST",
                                headers={"Session-Key": key})
    t.equal("cancel ends the session", status, 200)
    status, headers, body = commit([(1, b"movie.swf", 0, 3, b"abc")], key)
    t.check("a cancelled session cannot commit", b"session" in body and
            "text/html" in headers.get("Content-Type", ""), body)

    status, _, body = commit([(1, b"movie.swf", 0, 0, b"")],
                             texts=(b"alice", PASSWORD.encode()))
    t.equal("commit with user name and password removes a resource",
            (status, body), (200, struct.pack("<I", 5)))

    # Without the private key the server cannot sign what a commit publishes: launchers see
    # no manifest until the publisher signs it.
    status, _, _ = signed_manifest(http, f.work, 5)
    t.equal("a committed revision has no manifest", status, 404)
    r = run([sys.executable, f.publish_py, "sign", f.data, "5", "--key", f.key])
    t.equal("publish.py sign", r.returncode, 0)
    status, text, verifies = signed_manifest(http, f.work, 5)
    t.check("then it has one", status == 200 and verifies and b"revision=5" in text,
            (status, text[:40]))
    status, _, _ = commit([(1, b"movie.swf", 0, 0, b"")], texts=(b"alice", b"wrong"))
    t.equal("commit with a wrong password", status, 403)

    logs = (data_dir / "log" / "requests.log").read_text() + \
        (data_dir / "log" / "access.log").read_text()
    t.check("the password never reaches a log", PASSWORD not in logs)
    t.check("the session key never reaches a log", key not in logs)


def test_package_built_on_demand(t, http, data_dir):
    set_server_option(data_dir, package_mode="on", package_build_delay="1.5",
                      package_wait="0.2")
    statuses = []
    deadline = time.time() + 20
    values = {}
    while time.time() < deadline:
        _, headers, body = http.command("getdiff", "revision=1")
        values = text_values(body)
        statuses.append(values.get("status"))
        if values.get("status") != "attempt":
            break
        time.sleep(0.3)
    t.check("a package not yet built answers attempt, then found",
            len(statuses) >= 3 and set(statuses[:-1]) == {"attempt"} and
            statuses[-1] == "found", statuses)
    t.equal("the built package brings the client to the newest revision",
            values.get("revision"), "5")
    records = parse_package(http.request(values["url"][len(http.base):])[2])
    t.equal("on-demand package holds the changes 1->5",
            sorted(records), sorted([b"img\\big.swf", b"movie.swf", b"old.txt",
                                     "новый.txt".encode("cp1251")]))
    t.equal("a removed resource is a record of length 0", records[b"movie.swf"], (1, b""))
    set_server_option(data_dir, package_build_delay="0", package_wait="5")
    _, _, body = http.command("getpackage", "from=2&to=4")
    t.equal("a quick build answers ok", text_values(body).get("status"), "ok")
    set_server_option(data_dir, package_mode="off")


def test_cut_checkout(t, http, data_dir):
    set_server_option(data_dir, cut_checkout_after=1000, cut_checkout_times=1)
    body = checkout_body([(1, b"img\\big.swf", 2, 3 * MIB, [1])])
    cut = False
    try:
        http.command("checkout", data=body, method="POST")
    except Exception:  # http.client.IncompleteRead or a reset
        cut = True
    t.check("a checkout is cut on purpose", cut)
    status, _, answer = http.command("checkout", data=body, method="POST")
    t.equal("the next checkout is whole again", (status, len(answer)), (200, MIB))
    set_server_option(data_dir, cut_checkout_after=0, cut_checkout_times=0)


def main():
    source_dir = Path(sys.argv[1]).resolve()
    for tool in ("lighttpd", "openssl"):
        if shutil.which(tool) is None and not Path(f"/usr/sbin/{tool}").exists():
            print(f"{tool} is missing; run tools/setup.sh")
            print("0 passed, 1 failed")
            return 1
    t = Checks()
    work = Path(tempfile.mkdtemp(prefix="update-server-test-"))
    f = Fixture(source_dir, work)
    serve = source_dir / "update-server" / "serve.sh"
    port = None
    try:
        test_publish_command(t, f)
        password_file = work / "password"
        password_file.write_text(PASSWORD + "\n")
        r = run([sys.executable, f.publish_py, "adduser", f.data, "alice", "--password-file",
                 password_file])
        t.equal("adduser", r.returncode, 0)
        port = free_port()
        r = run([serve, "start", port, f.data])
        t.equal("serve.sh start", r.returncode, 0)
        if r.returncode != 0:
            print(r.stdout + r.stderr)
            raise RuntimeError("the server did not start")
        http = Http(port)
        steps = [lambda: test_update_url(t, http),
                 lambda: test_getlist(t, http, f),
                 lambda: test_getdiff(t, http, f),
                 lambda: test_checkout(t, http, f, f.data),
                 lambda: test_getresource_and_signature(t, http, f, work),
                 lambda: test_signed_manifest(t, http, f, work),
                 lambda: test_program_versions(t, f),
                 lambda: test_body_limits(t, http, f.data),
                 lambda: test_update_command(t, http, f),
                 lambda: test_packages(t, http, f, f.data),
                 lambda: test_publishing_commands(t, http, f, f.data),
                 lambda: test_package_built_on_demand(t, http, f.data),
                 lambda: test_cut_checkout(t, http, f.data)]
        for step in steps:
            # one broken step counts as a failure and the later ones still run
            try:
                step()
            except Exception:
                traceback.print_exc()
                t.failed += 1
    except Exception:
        traceback.print_exc()
        t.failed += 1
    finally:
        if port is not None:
            r = run([serve, "stop", port, f.data])
            t.equal("serve.sh stop", r.returncode, 0)
            with socket.socket() as s:
                t.check("the port is free after stop", s.connect_ex(("127.0.0.1", port)) != 0)
        if t.failed == 0:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print(f"data kept in {work}")
    print(f"{t.passed} passed, {t.failed} failed")
    return 1 if t.failed else 0


if __name__ == "__main__":
    sys.exit(main())
