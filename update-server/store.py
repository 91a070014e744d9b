"""The data folder of the update server: published revisions, resource bytes, update
packages, publishers, sessions and the request log.

Shared by the CGI programs (master.cgi, updateurl.cgi) and the publish command. Python 3
standard library only.

Layout of a data folder (everything outside www/ is never served as a file):

    current                  the published revision, a decimal number (0 or missing: none)
    revisions/<N>.json       the resources of revision N and what changed against N-1
    revisions/<N>.manifest   what launchers check revision N against: every resource's
                             type, size and SHA-256, the removed names, the program's version
    revisions/<N>.manifest.sig  the publisher's Ed25519 signature of that file
    objects/<sha256>         the bytes of every resource version and signature, by digest
    packages/<F>-<T>.json    which package file brings revision F to revision T
    packages/<F>-<T>.building  present while that package is being built
    www/packages/*.pak       the package files, served as static files
    server.ini               settings of the update server (see README.md)
    updateurl.ini            answers of the update-url service, one section per name
    publisher.pub            public key that program signatures must verify with
    publishers.json          user names and password hashes of the publishing commands
    sessions/<key>.json      open publishing sessions
    log/requests.log         one JSON line per request to the CGI programs
"""

import configparser
import contextlib
import fcntl
import hashlib
import hmac
import json
import os
import secrets
import shutil
import struct
import subprocess
import tempfile
import time
import zlib
from pathlib import Path

CHUNK_SIZE = 1024 * 1024
NAME_FIELD = 250
MAX_NAME = NAME_FIELD - 1  # a name always keeps one NUL in its field
NAME_ENCODING = "cp1251"

TYPE_PROGRAM = 0
TYPE_PACK_ENTRY = 1
TYPE_FILE = 2

# The launcher fetches a revision's signed manifest through getresource under these names
# (type 0, like the program's signature). A colon never appears in a resource name.
MANIFEST_NAME = b":manifest"
MANIFEST_SIGNATURE_NAME = b":manifest.sig"

SERVER_DEFAULTS = {
    "package_mode": "off",
    "package_min_bytes": str(16 * CHUNK_SIZE),
    "package_wait": "2",
    "package_build_delay": "0",
    "package_includes_program": "no",
    "public_url": "",
    "compress": "on",
    "session_timeout": "3600",
    "cut_checkout_after": "0",
    "cut_checkout_times": "0",
    "max_checkout_body": str(CHUNK_SIZE),
    "max_commit_body": str(256 * CHUNK_SIZE),
}


class Failure(Exception):
    """A request or publishing step that cannot be carried out; `status` is the HTTP
    status a CGI answers with when the command has no error form of its own."""

    def __init__(self, status, text):
        super().__init__(text)
        self.status = status
        self.text = text


STATUS_TEXT = {400: "Bad Request", 403: "Forbidden", 404: "Not Found", 409: "Conflict",
               413: "Payload Too Large", 500: "Internal Server Error",
               503: "Service Unavailable"}


def unescape(raw):
    """%XX decoding only: the launcher leaves '+' as it is, so '+' is not a space."""
    out = bytearray()
    i = 0
    while i < len(raw):
        c = raw[i]
        if c == 0x25 and _is_hex(raw[i + 1:i + 3]):
            out.append(int(raw[i + 1:i + 3], 16))
            i += 3
        else:
            out.append(c)
            i += 1
    return bytes(out)


def _is_hex(two):
    return len(two) == 2 and all(chr(b) in "0123456789abcdefABCDEF" for b in two)


def parse_query(query):
    """(command word, {name: bytes value}). The command is the parameter `cmd`, else the
    first item of the query that has no '='."""
    word = None
    params = {}
    for item in query.split(b"&"):
        if not item:
            continue
        if b"=" not in item:
            if word is None:
                word = unescape(item).decode("latin-1")
            continue
        name, value = item.split(b"=", 1)
        params.setdefault(unescape(name).decode("latin-1"), unescape(value))
    command = params.get("cmd", b"").decode("latin-1") or word or ""
    if word and params.get("cmd") and word != command:
        raise Failure(400, f"the query names two commands: '{word}' and '{command}'")
    return command, params


def name_to_text(name):
    return name.decode(NAME_ENCODING, "surrogateescape")


def text_to_name(text):
    return text.encode(NAME_ENCODING, "surrogateescape")


def unsafe_name_reason(name, type_):
    """Why a resource name must not be published, or None. Names decide where the
    launcher writes, so nothing may point outside the program's folder."""
    if not name:
        return "empty name"
    if len(name) > MAX_NAME:
        return f"name longer than {MAX_NAME} bytes"
    if any(b < 32 for b in name):
        return "control character in name"
    if name.startswith(b'"'):
        return "name starts with the pack's free mark"
    if name.startswith((b"\\", b"/")) or (len(name) >= 2 and name[1:2] == b":"):
        return "absolute path"
    if b":" in name:
        return "colon in name"
    for part in name.replace(b"/", b"\\").split(b"\\"):
        if part in (b"", b".", b".."):
            return "empty, '.' or '..' path step"
    if type_ == TYPE_PROGRAM and (b"\\" in name or b"/" in name or b"&" in name or b"=" in name):
        return "the program's name must be a plain file name without '&' or '='"
    return None


def hash_stream(stream):
    """(size, sha256 hex, per-MiB lowercase MD5 list) of a binary stream."""
    whole = hashlib.sha256()
    parts = []
    size = 0
    while True:
        chunk = stream.read(CHUNK_SIZE)
        if not chunk:
            break
        whole.update(chunk)
        parts.append(hashlib.md5(chunk).hexdigest())
        size += len(chunk)
    return size, whole.hexdigest(), parts


def chunk_length(number, index):
    return min(CHUNK_SIZE, number - index * CHUNK_SIZE)


class Resource:
    """One resource version as a revision records it."""

    def __init__(self, type_, name, revision, number, parts, obj=None, signature=None):
        self.type = type_
        self.name = name  # bytes, as on the wire
        self.revision = revision
        self.number = number
        self.parts = parts
        self.object = obj
        self.signature = signature

    @property
    def key(self):
        return (self.type, self.name)

    def to_json(self):
        out = {"type": self.type, "name": name_to_text(self.name), "revision": self.revision,
               "number": self.number, "parts": self.parts, "object": self.object}
        if self.signature:
            out["signature"] = self.signature
        return out

    @classmethod
    def from_json(cls, d):
        return cls(d["type"], text_to_name(d["name"]), d["revision"], d["number"], d["parts"],
                   d.get("object"), d.get("signature"))

    def record(self):
        """The resource record of the wire: type, 250-byte name, revision, number, part
        count and one 32-byte digest per chunk."""
        out = [struct.pack("<I", self.type), self.name.ljust(NAME_FIELD, b"\0"),
               struct.pack("<III", self.revision, self.number, len(self.parts))]
        out.extend(p.encode("ascii").ljust(32, b"\0") for p in self.parts)
        return b"".join(out)


class Manifest:
    """The resources of one revision, in publishing order, and the program's name."""

    def __init__(self, revision, resources=(), program=None, created=0, message="", changes=None,
                 program_version=None):
        self.revision = revision
        self.resources = {r.key: r for r in resources}
        self.program = program  # bytes or None
        self.created = created
        self.message = message
        self.changes = changes or {"changed": [], "removed": []}
        self.program_version = program_version  # "a.b.c.d" or None

    def to_json(self):
        out = {"revision": self.revision, "created": self.created, "message": self.message,
               "program": name_to_text(self.program) if self.program else None,
               "changes": self.changes,
               "resources": [r.to_json() for r in self.resources.values()]}
        if self.program_version:
            out["program_version"] = self.program_version
        return out

    @classmethod
    def from_json(cls, d):
        program = d.get("program")
        return cls(d["revision"], [Resource.from_json(r) for r in d["resources"]],
                   text_to_name(program) if program else None, d.get("created", 0),
                   d.get("message", ""), d.get("changes"), d.get("program_version"))

    def program_resource(self):
        if self.program is None:
            return None
        return self.resources.get((TYPE_PROGRAM, self.program))

    def find(self, type_, name):
        found = self.resources.get((type_, name))
        if found is None and type_ == TYPE_PROGRAM and self.program is not None \
                and name.lower() == self.program.lower():
            # the launcher compares its own file name without regard to case
            found = self.resources.get((TYPE_PROGRAM, self.program))
        return found


def diff(old, new, type_filter=0, name_filter=None):
    """The records that bring a client from manifest `old` to manifest `new`: every
    resource that is new or changed, then every resource that is gone (number 0)."""
    out = []
    for key, res in new.resources.items():
        before = old.resources.get(key)
        if before is None or before.object != res.object:
            out.append(res)
    for key, res in old.resources.items():
        if key not in new.resources:
            out.append(Resource(res.type, res.name, new.revision, 0, []))
    if type_filter:
        out = [r for r in out if r.type == type_filter]
    if name_filter:
        out = [r for r in out if r.name == name_filter]
    return out


# The launcher carries its version as this text followed by four dotted numbers, so that the
# publisher can read a program's version from its bytes.
VERSION_MARKER = b"LauncherProgramVersion="


def parse_version(text):
    """(a, b, c, d) of a dotted version of one to four numbers; Failure when malformed."""
    parts = text.strip().split(".")
    if not 1 <= len(parts) <= 4 or not all(p.isdigit() and len(p) <= 9 for p in parts):
        raise Failure(2, f"'{text}' is not a version of up to four dotted numbers")
    numbers = [int(p) for p in parts] + [0] * (4 - len(parts))
    return tuple(numbers)


def version_text(numbers):
    return ".".join(str(n) for n in numbers)


def version_in_program(data):
    """The version the program's bytes carry after VERSION_MARKER, or None."""
    at = data.find(VERSION_MARKER)
    if at < 0:
        return None
    end = at + len(VERSION_MARKER)
    digits = bytearray()
    while end < len(data) and (48 <= data[end] <= 57 or data[end] == 46) and len(digits) < 40:
        digits.append(data[end])
        end += 1
    try:
        return version_text(parse_version(digits.decode("ascii")))
    except Failure:
        return None


def signed_manifest_text(manifest, removed):
    """The text a launcher checks a revision against, one item per LF-terminated line:
    manifest=1, revision=N, program_version=a.b.c.d (when the revision has a program with a
    known version), resource=TYPE:SIZE:SHA256:NAME for every resource and
    removed=TYPE:NAME for every resource an earlier revision had and this one has not.
    Names are the wire's bytes; they hold no control characters and no colon."""
    lines = [b"manifest=1", b"revision=%d" % manifest.revision]
    if manifest.program_resource() is not None and manifest.program_version:
        lines.append(b"program_version=" + manifest.program_version.encode("ascii"))
    for res in sorted(manifest.resources.values(), key=lambda r: r.key):
        lines.append(b"resource=%d:%d:%s:" % (res.type, res.number, res.object.encode("ascii")) +
                     res.name)
    for type_, name in sorted(removed):
        lines.append(b"removed=%d:" % type_ + name)
    return b"\n".join(lines) + b"\n"


def atomic_write(path, data, mode=0o644):
    path = Path(path)
    fd, tmp = tempfile.mkstemp(dir=path.parent, prefix=".tmp-")
    try:
        os.fchmod(fd, mode)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(tmp)
        raise


class Store:
    def __init__(self, root):
        self.root = Path(root).resolve()

    # ---- layout ----
    def path(self, *parts):
        return self.root.joinpath(*parts)

    def init(self, port=None):
        for sub in ("revisions", "objects", "packages", "www/packages", "log", "sessions"):
            self.path(sub).mkdir(parents=True, exist_ok=True)
        os.chmod(self.path("sessions"), 0o700)
        if not self.path("server.ini").exists():
            lines = ["[server]"] + [f"{k} = {v}" for k, v in SERVER_DEFAULTS.items()]
            atomic_write(self.path("server.ini"), ("\n".join(lines) + "\n").encode())
        if port and not self.path("updateurl.ini").exists():
            text = f"[global]\nurl = http://127.0.0.1:{port}/master.cgi\nrevision =\n"
            atomic_write(self.path("updateurl.ini"), text.encode())

    def config(self):
        parser = configparser.ConfigParser(inline_comment_prefixes=(";", "#"))
        parser.read_dict({"server": SERVER_DEFAULTS})
        parser.read(self.path("server.ini"))
        return parser["server"]

    # ---- revisions ----
    def current_revision(self):
        try:
            return int(self.path("current").read_text().strip() or 0)
        except FileNotFoundError:
            return 0

    def manifest(self, revision):
        """The manifest of a published revision; revision 0 is the empty one; None for
        a revision this server does not know."""
        if revision == 0:
            return Manifest(0)
        if revision < 0 or revision > self.current_revision():
            return None
        try:
            with open(self.path("revisions", f"{revision}.json"), encoding="utf-8") as f:
                return Manifest.from_json(json.load(f))
        except FileNotFoundError:
            return None

    def signed_manifest_paths(self, revision):
        """(manifest, signature) files of a revision."""
        return (self.path("revisions", f"{revision}.manifest"),
                self.path("revisions", f"{revision}.manifest.sig"))

    def removed_keys(self, manifest):
        """Every (type, name) an earlier revision had and `manifest` has not."""
        seen = set()
        for revision in range(1, manifest.revision):
            earlier = self.manifest(revision)
            if earlier is not None:
                seen.update(earlier.resources)
        return seen - set(manifest.resources)

    def write_signed_manifest(self, manifest, signer):
        """Writes the revision's manifest and has `signer(manifest_path, signature_path)`
        sign it; the signature must verify with publisher.pub."""
        text = signed_manifest_text(manifest, self.removed_keys(manifest))
        path, signature = self.signed_manifest_paths(manifest.revision)
        atomic_write(path, text)
        try:
            signer(path, signature)
            if not self.verify_signature(path, signature):
                raise Failure(2, "the manifest's signature does not verify with publisher.pub")
        except BaseException:
            for leftover in (path, signature):
                with contextlib.suppress(OSError):
                    leftover.unlink()
            raise

    def object_path(self, obj):
        if not obj or any(c not in "0123456789abcdef" for c in obj):
            raise Failure(500, "broken object id in the data folder")
        return self.path("objects", obj)

    def add_object_file(self, source):
        """Copies a file into the object store; answers its (size, sha256, parts)."""
        with open(source, "rb") as f:
            size, digest, parts = hash_stream(f)
        target = self.path("objects", digest)
        if not target.exists():
            fd, tmp = tempfile.mkstemp(dir=self.path("objects"), prefix=".tmp-")
            os.close(fd)
            shutil.copyfile(source, tmp)
            os.replace(tmp, target)
        return size, digest, parts

    def add_object_bytes(self, data):
        digest = hashlib.sha256(data).hexdigest()
        target = self.path("objects", digest)
        if not target.exists():
            atomic_write(target, data)
        size, _, parts = hash_stream(_BytesReader(data))
        return size, digest, parts

    @contextlib.contextmanager
    def publish_lock(self):
        with open(self.path("publish.lock"), "a+b") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            try:
                yield
            finally:
                fcntl.flock(f, fcntl.LOCK_UN)

    def publish(self, changes, message="", build_packages=True, signer=None,
                program_version=None):
        """Makes the next revision from the current one. `changes` maps (type, name) to
        a Resource without revision (its object, number and parts filled in) or to None
        for a removal. `signer` signs the revision's manifest (without one the revision
        has none, and launchers refuse it unless told to accept unsigned servers);
        `program_version` is the version of a changed program. Answers the new revision
        number. The caller holds publish_lock."""
        current = self.current_revision()
        base = self.manifest(current)
        if base is None:
            raise Failure(500, f"revision {current} is missing from the data folder")
        revision = current + 1
        resources = []
        changed, removed = [], []
        for key, res in base.resources.items():
            if key in changes:
                continue
            resources.append(res)
        for key, res in changes.items():
            if res is None:
                if key in base.resources:
                    removed.append(name_to_text(key[1]))
                continue
            res.revision = revision
            resources.append(res)
            changed.append(name_to_text(key[1]))
        program = base.program
        for res in resources:
            if res.type == TYPE_PROGRAM:
                program = res.name
        if program is not None and (TYPE_PROGRAM, program) not in {r.key for r in resources}:
            program = None
        program_changed = program is not None and (TYPE_PROGRAM, program) in changes
        version = program_version if program_changed else base.program_version
        manifest = Manifest(revision, sorted(resources, key=lambda r: r.key), program,
                            int(time.time()), message, {"changed": changed, "removed": removed},
                            version if program is not None else None)
        atomic_write(self.path("revisions", f"{revision}.json"),
                     json.dumps(manifest.to_json(), indent=1).encode())
        if signer is not None:
            self.write_signed_manifest(manifest, signer)
        # packages for the usual steps are ready before any client can see the revision
        for start in sorted({current, 0}) if build_packages else ():
            self.build_package(start, revision, manifest)
        atomic_write(self.path("current"), f"{revision}\n".encode())
        return revision

    # ---- packages ----
    def package_index(self, start, target):
        return self.path("packages", f"{start}-{target}.json")

    def package_info(self, start, target):
        try:
            with open(self.package_index(start, target), encoding="utf-8") as f:
                info = json.load(f)
        except FileNotFoundError:
            return None
        if not self.path("www", "packages", info["file"]).exists():
            return None
        return info

    def build_package(self, start, target, target_manifest=None):
        """Writes the zlib package that brings revision `start` to `target`: per record
        type (4), name length (1) and name, data length (4), data; data length 0 deletes."""
        old = self.manifest(start)
        new = target_manifest or self.manifest(target)
        if old is None or new is None:
            raise Failure(404, f"no revisions {start} and {target} to build a package from")
        include_program = self.config().getboolean("package_includes_program")
        records = [r for r in diff(old, new)
                   if include_program or not (r.type == TYPE_PROGRAM and r.name == new.program)]
        folder = self.path("www", "packages")
        fd, tmp = tempfile.mkstemp(dir=folder, prefix=".tmp-")
        digest = hashlib.sha256()
        try:
            with os.fdopen(fd, "wb") as out:
                packer = zlib.compressobj(6)

                def emit(data):
                    packed = packer.compress(data)
                    digest.update(packed)
                    out.write(packed)

                for res in records:
                    emit(struct.pack("<I", res.type) + bytes([len(res.name)]) + res.name +
                         struct.pack("<I", res.number))
                    if res.number:
                        with open(self.object_path(res.object), "rb") as src:
                            while True:
                                block = src.read(CHUNK_SIZE)
                                if not block:
                                    break
                                emit(block)
                tail = packer.flush()
                digest.update(tail)
                out.write(tail)
                size = out.tell()
            name = f"r{start}-r{target}-{digest.hexdigest()[:12]}.pak"
            os.chmod(tmp, 0o644)
            os.replace(tmp, folder / name)
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(tmp)
            raise
        info = {"file": name, "size": size, "from": start, "to": target,
                "records": len(records)}
        atomic_write(self.package_index(start, target), json.dumps(info).encode())
        return info

    def ensure_package(self, start, target, builder):
        """('found' | 'ok' | 'attempt' | 'error', info or message). A package that is not
        there yet is built by a detached process (`builder` is the command line); the
        request waits up to package_wait seconds for it."""
        info = self.package_info(start, target)
        if info:
            return "found", info
        lock = self.path("packages", f"{start}-{target}.building")
        error = self.path("packages", f"{start}-{target}.error")
        if error.exists():
            text = error.read_text(errors="replace")
            with contextlib.suppress(OSError):
                error.unlink()  # the next request tries again
            return "error", text
        if not self._take_build_lock(lock):
            return "attempt", None
        subprocess.Popen(builder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True, close_fds=True)
        deadline = time.monotonic() + float(self.config().get("package_wait"))
        while time.monotonic() < deadline:
            time.sleep(0.05)
            info = self.package_info(start, target)
            if info:
                return "ok", info
        return "attempt", None

    def _take_build_lock(self, lock):
        for _ in range(2):
            try:
                fd = os.open(lock, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644)
            except FileExistsError:
                if self._lock_alive(lock):
                    return False
                with contextlib.suppress(OSError):
                    lock.unlink()
                continue
            os.close(fd)
            return True
        return False

    @staticmethod
    def _lock_alive(lock):
        try:
            pid = int(lock.read_text().strip() or 0)
        except (OSError, ValueError):
            pid = 0
        if pid == 0:
            # the builder has not written its pid yet: young locks are alive
            try:
                return time.time() - lock.stat().st_mtime < 30
            except OSError:
                return False
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return False
        except PermissionError:
            return True
        return True

    def run_package_build(self, start, target):
        """Body of the detached builder process."""
        lock = self.path("packages", f"{start}-{target}.building")
        lock.write_text(str(os.getpid()))
        try:
            time.sleep(float(self.config().get("package_build_delay")))
            self.build_package(start, target)
        except Exception as e:  # reported to the next client that asks
            atomic_write(self.path("packages", f"{start}-{target}.error"), str(e).encode())
        finally:
            with contextlib.suppress(OSError):
                lock.unlink()

    # ---- publishers and sessions ----
    def add_publisher(self, user, password):
        path = self.path("publishers.json")
        users = json.loads(path.read_text()) if path.exists() else {}
        salt = secrets.token_bytes(16)
        rounds = 200_000
        digest = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, rounds)
        users[user] = {"salt": salt.hex(), "rounds": rounds, "hash": digest.hex()}
        atomic_write(path, json.dumps(users, indent=1).encode(), 0o600)

    def check_publisher(self, user, password):
        try:
            users = json.loads(self.path("publishers.json").read_text())
        except FileNotFoundError:
            return False
        entry = users.get(user)
        if not entry:
            return False
        digest = hashlib.pbkdf2_hmac("sha256", password.encode("latin-1", "replace"),
                                     bytes.fromhex(entry["salt"]), entry["rounds"])
        return hmac.compare_digest(digest.hex(), entry["hash"])

    def open_session(self, user):
        key = secrets.token_hex(16)
        timeout = int(self.config().get("session_timeout"))
        atomic_write(self.path("sessions", f"{key}.json"),
                     json.dumps({"user": user, "expires": time.time() + timeout}).encode(),
                     0o600)
        return key

    def session_user(self, key):
        if not key or len(key) != 32 or any(c not in "0123456789abcdef" for c in key):
            return None
        path = self.path("sessions", f"{key}.json")
        try:
            data = json.loads(path.read_text())
        except (OSError, ValueError):
            return None
        if data["expires"] < time.time():
            with contextlib.suppress(OSError):
                path.unlink()
            return None
        return data["user"]

    def close_session(self, key):
        if self.session_user(key) is None:
            return False
        with contextlib.suppress(OSError):
            self.path("sessions", f"{key}.json").unlink()
        return True

    # ---- signatures ----
    def verify_signature(self, data_path, signature_path):
        pub = self.path("publisher.pub")
        if not pub.exists():
            return False
        return verify_with_openssl(pub, data_path, signature_path)

    # ---- request log ----
    def log_request(self, entry):
        line = json.dumps(entry, ensure_ascii=True) + "\n"
        self.path("log").mkdir(parents=True, exist_ok=True)
        with open(self.path("log", "requests.log"), "a", encoding="ascii") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            f.write(line)
            fcntl.flock(f, fcntl.LOCK_UN)


class _BytesReader:
    def __init__(self, data):
        self.data = memoryview(data)
        self.pos = 0

    def read(self, n):
        out = bytes(self.data[self.pos:self.pos + n])
        self.pos += len(out)
        return out


def verify_with_openssl(public_key, data_path, signature_path):
    result = subprocess.run(
        ["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", str(public_key), "-rawin",
         "-in", str(data_path), "-sigfile", str(signature_path)],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return result.returncode == 0


def sign_with_openssl(private_key, data_path, signature_path):
    result = subprocess.run(
        ["openssl", "pkeyutl", "-sign", "-inkey", str(private_key), "-rawin",
         "-in", str(data_path), "-out", str(signature_path)],
        stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(500, "signing failed: " + result.stderr.strip())


def public_key_pem(private_key):
    result = subprocess.run(["openssl", "pkey", "-in", str(private_key), "-pubout"],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(500, "cannot read the signing key: " + result.stderr.strip())
    return result.stdout


def raw_public_key(pem_text):
    """The 32 key bytes of an Ed25519 public key in PEM form."""
    import base64
    body = "".join(line for line in pem_text.splitlines() if line and not line.startswith("-----"))
    der = base64.b64decode(body)
    prefix = bytes.fromhex("302a300506032b6570032100")
    if len(der) != 44 or not der.startswith(prefix):
        raise Failure(500, "not an Ed25519 public key")
    return der[12:]


def data_folder_from_env():
    root = os.environ.get("UPDATE_SERVER_DATA")
    if not root:
        raise Failure(500, "UPDATE_SERVER_DATA is not set")
    return Store(root)
