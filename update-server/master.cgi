#!/usr/bin/python3
"""The update server's CGI program: protocol master/1.1 from the server side.

One request per command. The command is the first word of the query (and the parameter
`cmd`); integer and string arguments are query parameters; answers are little-endian
binary bodies. The data folder comes from the environment variable UPDATE_SERVER_DATA.
"""

import io
import os
import struct
import sys
import tempfile
import time
import zlib
from pathlib import Path

sys.dont_write_bytecode = True  # keep the served source folder free of caches
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import store as st  # noqa: E402
from store import Failure  # noqa: E402

HERE = Path(os.path.realpath(__file__)).parent
SECRET_PARAMETERS = ("password",)


class Request:
    def __init__(self, environ, stdin, data):
        self.env = environ
        self.stdin = stdin
        self.store = data
        self.method = environ.get(b"REQUEST_METHOD", b"GET").decode("latin-1")
        self.command, self.params = st.parse_query(environ.get(b"QUERY_STRING", b""))
        self.log = {"time": time.strftime("%Y-%m-%dT%H:%M:%S"), "method": self.method,
                    "command": self.command,
                    "remote": environ.get(b"REMOTE_ADDR", b"").decode("latin-1"),
                    "params": {k: ("***" if k in SECRET_PARAMETERS else st.name_to_text(v))
                               for k, v in self.params.items()}}

    def header(self, name):
        key = b"HTTP_" + name.upper().replace("-", "_").encode()
        return self.env.get(key, b"").decode("latin-1")

    def integer(self, name, default=None):
        raw = self.params.get(name)
        if raw is None or raw == b"":
            if default is None:
                raise Failure(400, f"parameter '{name}' is missing")
            return default
        try:
            value = int(raw.decode("ascii"), 10)
        except ValueError:
            raise Failure(400, f"parameter '{name}' is not a decimal number") from None
        if not 0 <= value <= 0xFFFFFFFF:
            # the client formats some values as signed; keep them in 32 bits
            if -0x80000000 <= value < 0:
                return value & 0xFFFFFFFF
            raise Failure(400, f"parameter '{name}' is out of range")
        return value

    def name(self, name, required=False):
        value = self.params.get(name, b"")
        if required and not value:
            raise Failure(400, f"parameter '{name}' is missing")
        return value

    def body(self, limit):
        """The request body, inflated when the client compressed it. Neither what arrives
        nor what it inflates to may pass `limit` bytes: a small deflated body can stand for
        gigabytes, and nothing has been checked yet (a checkout needs no login)."""
        length = self.env.get(b"CONTENT_LENGTH", b"")
        if length:
            if not length.isdigit():
                raise Failure(400, "Content-Length is not a number")
            if int(length) > limit:
                raise Failure(413, f"request body longer than {limit} bytes")
            data = self.stdin.read(int(length))
        else:
            data = self.stdin.read(limit + 1)
            if len(data) > limit:
                raise Failure(413, f"request body longer than {limit} bytes")
        if self.header("Content-Encoding").lower() == "deflate":
            data = inflate_bounded(data, limit)
            expected = self.header("Original-Length")
            if expected and expected.isdigit() and int(expected) != len(data):
                raise Failure(400, "compressed body does not match Original-Length")
        return data

    def accepts_deflate(self):
        tokens = [t.strip().split(";")[0].lower() for t in self.header("Accept-Encoding").split(",")]
        return "deflate" in tokens and self.store.config().getboolean("compress")


def inflate_bounded(data, limit):
    """zlib data inflated piece by piece; more than `limit` bytes of output is refused
    before it is held."""
    inflater = zlib.decompressobj()
    out = bytearray()
    pending = data
    try:
        while pending:
            out += inflater.decompress(pending, limit + 1 - len(out))
            if len(out) > limit:
                raise Failure(413, f"request body inflates to more than {limit} bytes")
            pending = inflater.unconsumed_tail
        out += inflater.flush()
    except zlib.error as e:
        raise Failure(400, f"compressed body is damaged: {e}") from None
    if len(out) > limit:
        raise Failure(413, f"request body inflates to more than {limit} bytes")
    if not inflater.eof:
        raise Failure(400, "compressed body is damaged: it ends too early")
    return bytes(out)


class Answer:
    """A response: status, content type, body as bytes or as (length, iterator)."""

    def __init__(self, body=b"", content_type="application/octet-stream", status="200 OK",
                 headers=None, length=None, chunks=None):
        self.status = status
        self.content_type = content_type
        self.headers = headers or []
        self.body = body
        self.length = len(body) if chunks is None else length
        self.chunks = chunks
        self.cut_after = None  # fault injection: stop after so many body bytes


def error_answer(failure):
    return Answer(failure.text.encode("utf-8", "replace") + b"\n", "text/plain; charset=utf-8",
                  f"{failure.status} {st.STATUS_TEXT.get(failure.status, 'Error')}")



def html_error(text):
    """The error form that getdiff and commit read: a text body of type text/html."""
    return Answer(text.encode("utf-8", "replace"), "text/html")


def u32(value):
    return struct.pack("<I", value)


# ---------------------------------------------------------------- read commands

def cmd_getlist(req):
    data = req.store
    revision = req.integer("revision", 0)
    req.integer("owner", 0)
    type_ = req.integer("type", 0)
    name = req.name("name")
    current = data.current_revision()
    manifest = data.manifest(revision or current)
    if manifest is None:
        raise Failure(404, f"revision {revision} is not published")
    if name:
        found = manifest.find(type_, name)
        if found is None and not type_:
            found = next((r for r in manifest.resources.values() if r.name == name), None)
        items = [found] if found else []
    else:
        items = [r for r in manifest.resources.values() if not type_ or r.type == type_]
    req.log.update({"revision": manifest.revision, "count": len(items)})
    return Answer(u32(len(items)) + b"".join(r.record() for r in items))


def cmd_getdiff(req):
    try:
        return getdiff(req)
    except Failure as e:
        req.log["error"] = e.text
        return html_error(e.text)


def target_revision(data, wanted):
    current = data.current_revision()
    return wanted if 0 < wanted <= current else current


def known_start(data, revision, log):
    """A start revision this server does not know counts as 0: the client then compares
    everything by its digests."""
    if data.manifest(revision) is None:
        log["unknown_revision"] = revision
        return 0
    return revision


def getdiff(req):
    data = req.store
    start = req.integer("revision")
    target = target_revision(data, req.integer("to_revision", 0))
    type_ = req.integer("type", 0)
    name = req.name("name")
    start = known_start(data, start, req.log)
    old, new = data.manifest(start), data.manifest(target)
    records = st.diff(old, new, type_, name)
    req.log.update({"from": start, "to": target})
    config = data.config()
    mode = config.get("package_mode").strip().lower()
    total = sum(r.number for r in records)
    filtered = bool(type_ or name)
    if not filtered and (mode == "on" or (mode == "auto" and start < target and
                                          total >= int(config.get("package_min_bytes")))):
        req.log["mode"] = "package"
        answer = package_dialogue(req, start, target)
        answer.headers.append(("Update-Method", "package"))
        return answer
    req.log.update({"mode": "list", "count": len(records),
                    "names": [st.name_to_text(r.name) for r in records]})
    return Answer(u32(target) + u32(len(records)) + b"".join(r.record() for r in records))


def package_dialogue(req, start, target):
    data = req.store
    if start >= target:
        req.log["status"] = "last"
        return Answer(f"status=last\r\nrevision={target}\r\n".encode())
    builder = [sys.executable, str(HERE / "publish.py"), "build-package", str(data.root),
               str(start), str(target)]
    status, info = data.ensure_package(start, target, builder)
    req.log["status"] = status
    if status == "error":
        return Answer(f"status=error\r\nmessage={info.splitlines()[0] if info else ''}\r\n".encode())
    if status == "attempt":
        return Answer(f"status=attempt\r\nrevision={target}\r\n".encode())
    url = package_base_url(req) + info["file"]
    req.log["url"] = url
    return Answer(f"status={status}\r\nrevision={target}\r\nurl={url}\r\n".encode())


def package_base_url(req):
    base = req.store.config().get("public_url").strip()
    if not base:
        host = req.header("Host") or "127.0.0.1"
        scheme = "https" if req.env.get(b"HTTPS", b"").lower() == b"on" else "http"
        base = f"{scheme}://{host}/packages/"
    return base if base.endswith("/") else base + "/"


def cmd_getpackage(req):
    data = req.store
    start = req.integer("from")
    target = target_revision(data, req.integer("to", 0))
    start = known_start(data, start, req.log)
    req.log.update({"from": start, "to": target})
    return package_dialogue(req, start, target)


def signed_manifest_file(data, type_, name, revision):
    """(path, size) of the revision's signed manifest or of its signature, when `name`
    asks for one of them; None for any other name. A revision published without a
    signature answers 404, as a server that has no manifests does."""
    wanted = {st.MANIFEST_NAME: 0, st.MANIFEST_SIGNATURE_NAME: 1}.get(name)
    if wanted is None or type_ != st.TYPE_PROGRAM:
        return None
    revision = revision or data.current_revision()
    if data.manifest(revision) is None or revision == 0:
        raise Failure(404, f"revision {revision} is not published")
    path = data.signed_manifest_paths(revision)[wanted]
    if not path.exists():
        raise Failure(404, f"revision {revision} has no signed manifest")
    return path, path.stat().st_size


def find_for_download(data, type_, name, revision):
    """The resource (type, name) as it stood at `revision` (0: the current revision),
    or the program's detached signature when the name is the program's name + ".sig"."""
    manifest = data.manifest(revision or data.current_revision())
    if manifest is None:
        raise Failure(404, f"revision {revision} is not published")
    res = manifest.find(type_, name)
    if res is not None:
        return res, res.object, res.number
    program = manifest.program_resource()
    if program is not None and type_ == program.type and \
            name.lower() == program.name.lower() + b".sig" and program.signature:
        size = data.object_path(program.signature).stat().st_size
        return program, program.signature, size
    raise Failure(404, f"no resource type {type_} '{st.name_to_text(name)}' at revision "
                       f"{manifest.revision}")


def cmd_getresource(req):
    data = req.store
    type_ = req.integer("type", 0)
    name = req.name("name", required=True)
    revision = req.integer("revision", 0)
    req.integer("number", 0)  # the answer always carries the whole resource
    signed = signed_manifest_file(data, type_, name, revision)
    if signed is not None:
        path, size = signed
    else:
        _, obj, size = find_for_download(data, type_, name, revision)
        path = data.object_path(obj)
    req.log["resource"] = {"type": type_, "name": st.name_to_text(name), "bytes": size}
    return Answer(chunks=file_chunks(path, [(0, size)], u32(size)), length=4 + size)


def file_chunks(path, ranges, prefix=b""):
    if prefix:
        yield prefix
    with open(path, "rb") as f:
        for offset, length in ranges:
            f.seek(offset)
            while length:
                block = f.read(min(length, st.CHUNK_SIZE))
                if not block:
                    raise Failure(500, "resource file is shorter than recorded")
                length -= len(block)
                yield block


def cmd_checkout(req):
    data = req.store
    if req.method != "POST":
        raise Failure(400, "checkout needs a POST body")
    body = io.BytesIO(req.body(int(data.config().get("max_checkout_body"))))
    count = read_u32(body)
    plan = []
    logged = []
    for _ in range(count):
        type_ = read_u32(body)
        name = read_exact(body, read_exact(body, 1)[0])
        revision = read_u32(body)
        expected = read_u32(body)
        k = read_u32(body)
        indexes = [read_u32(body) for _ in range(k)]
        res, obj, _ = find_for_download(data, type_, name, revision)
        if obj != res.object or (revision and res.revision != revision):
            raise Failure(404, f"'{st.name_to_text(name)}' did not change at revision {revision}")
        chunks = (res.number + st.CHUNK_SIZE - 1) // st.CHUNK_SIZE
        if indexes != sorted(set(indexes)) or any(i >= chunks for i in indexes):
            raise Failure(400, f"chunk indexes of '{st.name_to_text(name)}' are not ascending "
                               f"indexes below {chunks}")
        ranges = [(i * st.CHUNK_SIZE, st.chunk_length(res.number, i)) for i in indexes]
        if sum(n for _, n in ranges) != expected:
            raise Failure(400, f"'{st.name_to_text(name)}': the byte count {expected} does not "
                               "match the requested chunks")
        plan.append((data.object_path(res.object), ranges))
        logged.append({"type": type_, "name": st.name_to_text(name), "revision": revision,
                       "bytes": expected, "chunks": indexes})
    if body.read(1):
        raise Failure(400, "checkout body is longer than its descriptors")
    req.log["resources"] = logged
    total = sum(n for _, ranges in plan for _, n in ranges)

    def stream():
        for path, ranges in plan:
            yield from file_chunks(path, ranges)

    answer = Answer(chunks=stream(), length=total)
    answer.cut_after = checkout_fault(data)
    return answer


def checkout_fault(data):
    """Test aid: cut the first `cut_checkout_times` checkouts after `cut_checkout_after`
    body bytes, as a dropped connection would."""
    config = data.config()
    after = int(config.get("cut_checkout_after"))
    times = int(config.get("cut_checkout_times"))
    if after <= 0 or times <= 0:
        return None
    counter = data.path("log", "checkout-cuts")
    with data.publish_lock():
        done = int(counter.read_text() or 0) if counter.exists() else 0
        if done >= times:
            return None
        counter.write_text(str(done + 1))
    return after


def read_exact(stream, n):
    data = stream.read(n)
    if len(data) != n:
        raise Failure(400, "request body is too short")
    return data


def read_u32(stream):
    return struct.unpack("<I", read_exact(stream, 4))[0]


def cmd_update(req):
    data = req.store
    type_ = req.integer("type", 0)
    name = req.name("name", required=True)
    revision = req.integer("revision", 0)
    number = req.integer("number", 0)
    current = data.current_revision()
    manifest = data.manifest(current)
    res = manifest.find(type_, name)
    head = u32(type_) + bytes([len(name)]) + name
    if res is None:
        # gone on the server: number 0 tells the client to delete its copy
        req.log["update"] = "deleted"
        return Answer(head + u32(current) + u32(0) + u32(current) + u32(0))
    if res.revision <= revision and res.number == number:
        req.log["update"] = "current"
        return Answer(head + u32(res.revision) + u32(res.number) + u32(current) + u32(0))
    req.log["update"] = "data"
    prefix = head + u32(res.revision) + u32(res.number) + u32(current) + u32(res.number)
    return Answer(chunks=file_chunks(data.object_path(res.object), [(0, res.number)], prefix),
                  length=len(prefix) + res.number)


# ---------------------------------------------------------------- publishing commands

def cmd_login(req):
    user = req.name("username", required=True).decode("latin-1")
    password = req.name("password").decode("latin-1")
    req.log["user"] = user
    if not req.store.check_publisher(user, password):
        raise Failure(403, "unknown user name or wrong password")
    key = req.store.open_session(user)
    req.log["session"] = key[:6] + "..."
    return Answer(key.encode(), "text/plain")


def cmd_cancel(req):
    key = req.header("Session-Key")
    req.log["session"] = key[:6] + "..." if key else ""
    if not req.store.close_session(key):
        raise Failure(403, "no such session")
    return Answer(b"", "text/plain")


def cmd_commit(req):
    key = req.header("Session-Key")
    if key:
        try:
            return commit(req, req.store.session_user(key), None)
        except Failure as e:
            req.log["error"] = e.text
            return html_error(e.text)
    return commit(req, None, True)


def commit(req, user, inline_login):
    data = req.store
    if req.method != "POST":
        raise Failure(400, "commit needs a POST body")
    body = io.BytesIO(req.body(int(data.config().get("max_commit_body"))))
    if inline_login:
        name = read_exact(body, read_exact(body, 1)[0]).decode("latin-1")
        password = read_exact(body, read_exact(body, 1)[0]).decode("latin-1")
        if not data.check_publisher(name, password):
            raise Failure(403, "unknown user name or wrong password")
        user = name
    if user is None:
        raise Failure(403, "the session key is unknown or expired")
    req.log["user"] = user
    count = read_u32(body)
    items = []
    for _ in range(count):
        type_ = read_u32(body)
        name = read_exact(body, st.NAME_FIELD).split(b"\0", 1)[0]
        revision, number, length = struct.unpack("<III", read_exact(body, 12))
        items.append((type_, name, revision, number, read_exact(body, length)))
    if body.read(1):
        raise Failure(400, "commit body is longer than its items")
    req.log["items"] = [{"type": t, "name": st.name_to_text(n), "revision": r, "number": num,
                         "bytes": len(d)} for t, n, r, num, d in items]
    with data.publish_lock():
        revision = apply_commit(data, items)
    req.log["published"] = revision
    return Answer(u32(revision))


def apply_commit(data, items):
    """Turns committed items into the next revision. Data replaces a resource, number 0
    without data removes it; the program must come with its signature item, which has to
    verify with the publisher key of the data folder."""
    base = data.manifest(data.current_revision())
    signatures = {}
    changes = {}
    programs = {n for t, n, _, _, _ in items if t == st.TYPE_PROGRAM and not n.lower().endswith(b".sig")}
    if len(programs) > 1:
        raise Failure(400, "a commit can carry one program only")
    for type_, name, revision, number, payload in items:
        program = base.program
        if type_ == st.TYPE_PROGRAM and name.lower().endswith(b".sig"):
            signatures[name[:-4].lower()] = payload
            continue
        reason = st.unsafe_name_reason(name, type_)
        if reason:
            raise Failure(400, f"'{st.name_to_text(name)}': {reason}")
        if type_ == st.TYPE_PROGRAM and program is not None and name != program:
            raise Failure(400, f"the program is published as '{st.name_to_text(program)}'")
        current = base.resources.get((type_, name))
        if revision and current is not None and current.revision != revision:
            raise Failure(409, f"'{st.name_to_text(name)}' changed at revision "
                               f"{current.revision}, not {revision}")
        if payload:
            if number != len(payload):
                raise Failure(400, f"'{st.name_to_text(name)}': number {number} but "
                                   f"{len(payload)} bytes of data")
            size, obj, parts = data.add_object_bytes(payload)
            changes[(type_, name)] = st.Resource(type_, name, 0, size, parts, obj)
        elif number == 0:
            if current is None:
                raise Failure(404, f"'{st.name_to_text(name)}' is not published")
            changes[(type_, name)] = None
        else:
            raise Failure(400, f"'{st.name_to_text(name)}': number {number} without data")
    for (type_, name), res in changes.items():
        if type_ != st.TYPE_PROGRAM or res is None:
            continue
        signature = signatures.get(name.lower())
        if signature is None:
            raise Failure(403, "the program needs its signature item "
                               f"'{st.name_to_text(name)}.sig' in the same commit")
        with tempfile.NamedTemporaryFile(dir=data.path("objects"), prefix=".sig-") as f:
            f.write(signature)
            f.flush()
            if not data.verify_signature(data.object_path(res.object), f.name):
                raise Failure(403, "the program's signature does not verify with the "
                                   "publisher key")
        res.signature = data.add_object_bytes(signature)[1]
    if not changes:
        raise Failure(400, "the commit changes nothing")
    # Without the private key the server cannot sign the new revision's manifest: the
    # publisher signs it afterwards (publish.py sign), and launchers wait for that.
    return data.publish(changes, "commit", program_version=committed_program_version(
        data, base, changes))


def committed_program_version(data, base, changes):
    """The version a committed program carries in its bytes; an older one than the
    published program's is refused."""
    program = next((r for (t, _), r in changes.items() if t == st.TYPE_PROGRAM and r), None)
    if program is None:
        return None
    with open(data.object_path(program.object), "rb") as f:
        version = st.version_in_program(f.read())
    if version and base.program_version and \
            st.parse_version(version) <= st.parse_version(base.program_version):
        raise Failure(409, f"the program's version {version} is not newer than the published "
                           f"{base.program_version}")
    return version


# ---------------------------------------------------------------- dispatch

COMMANDS = {"getlist": cmd_getlist, "getdiff": cmd_getdiff, "getresource": cmd_getresource,
            "checkout": cmd_checkout, "getpackage": cmd_getpackage, "update": cmd_update,
            "login": cmd_login, "cancel": cmd_cancel, "commit": cmd_commit}


def send(out, answer, req):
    headers = [("Status", answer.status), ("Content-Type", answer.content_type)]
    headers += answer.headers
    chunks = answer.chunks if answer.chunks is not None else iter([answer.body])
    length = answer.length
    if req is not None and answer.length and answer.status.startswith("200") and \
            answer.cut_after is None and req.accepts_deflate():
        chunks, length = compressed(chunks, answer.length)
        headers += [("Content-Encoding", "deflate"), ("Original-Length", str(answer.length))]
    headers.append(("Content-Length", str(length)))
    out.write("".join(f"{k}: {v}\r\n" for k, v in headers).encode("latin-1") + b"\r\n")
    if req is not None and req.method == "HEAD":
        return 0
    sent = 0
    limit = answer.cut_after
    for block in chunks:
        if limit is not None and sent + len(block) >= limit:
            out.write(block[:limit - sent])
            sent = limit
            out.flush()
            raise ConnectionAbortedError("cut on purpose")
        out.write(block)
        sent += len(block)
    out.flush()
    return sent


def compressed(chunks, length):
    """Deflates the whole body first so that the answer still carries its length."""
    spool = tempfile.SpooledTemporaryFile(max_size=8 * st.CHUNK_SIZE)
    packer = zlib.compressobj()
    for block in chunks:
        spool.write(packer.compress(block))
    spool.write(packer.flush())
    size = spool.tell()
    spool.seek(0)

    def replay():
        while True:
            block = spool.read(st.CHUNK_SIZE)
            if not block:
                break
            yield block
        spool.close()

    return replay(), size


def main():
    out = sys.stdout.buffer
    req = None
    entry = {"time": time.strftime("%Y-%m-%dT%H:%M:%S"), "command": "?"}
    data = None
    try:
        data = st.data_folder_from_env()
        req = Request(os.environb, sys.stdin.buffer, data)
        entry = req.log
        if not req.command:
            # a plain request to the program (the launcher's proxy probe sends a HEAD)
            answer = Answer(b"master/1.1 update server\n", "text/plain")
        elif req.command not in COMMANDS:
            raise Failure(400, f"unknown command '{req.command}'")
        else:
            answer = COMMANDS[req.command](req)
    except Failure as e:
        entry["error"] = e.text
        answer = error_answer(e)
    except Exception as e:  # the log keeps what went wrong; the client gets a 500
        entry["error"] = f"{type(e).__name__}: {e}"
        answer = error_answer(Failure(500, "internal error"))
    entry["status"] = int(answer.status.split()[0])
    entry["length"] = answer.length
    # written before the answer, so that whoever got the answer finds its line
    if data is not None:
        data.log_request(entry)
    outcome = None
    try:
        send(out, answer, req)
    except ConnectionAbortedError:
        outcome = "cut"
    except (BrokenPipeError, ConnectionResetError):
        outcome = "aborted"
    except Failure as e:
        outcome = e.text
    if outcome and data is not None:
        data.log_request({"time": entry["time"], "command": entry.get("command", "?"),
                          "outcome": outcome})


if __name__ == "__main__":
    main()
