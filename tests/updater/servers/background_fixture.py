#!/usr/bin/env python3
"""Starts or stops the update servers the background updater's tests talk to.

  background_fixture.py start SOURCE_DIR BINARY_DIR HOST_EXE
  background_fixture.py stop SOURCE_DIR BINARY_DIR

Data folders under BINARY_DIR/updater_background, each served by update-server/serve.sh:
  18660-18662  nothing listens (refused connections)
  18663 "content"   two revisions of pack entries and a file; also the update-url service
                    for every server below (updateurl.ini) and www/norevision.txt, an
                    answer without a revision
  18664 "other"     the same two revisions published on another host
  18665 "self"      the program SelfUpdateHost.exe (HOST_EXE with bytes appended, version
                    9.0.0.0, newer than the host's own) and pack/readme.txt, signed
  18666 "unsigned"  the same program with its signature taken away
  18667 "tampered"  the same program with the signature of other bytes
  18668 "slow"      larger content, served at 256 KB/s per connection
  18669 "old"       the program signed as version 0.9.0.0, older than the host's own
  18670 "failstart" a program (version 9.0.0.0) that ends with 9 in the start after its
                    installation, before it confirms
  18671 "nomanifest" the content's two revisions without signed manifests (an older server)
  18672 "planted"   revision 1 of the content, and beside it in the revision's list (not in
                    its signed manifest) the files CRYPT32.dll and launcher.ini and the pack
                    entry pack.ini
  18673 "changed"   revision 1 of the content with the bytes of pack/a.txt changed on the
                    server after signing (same size; the list's digests still the old ones)
  18674 "secure"    the content's two revisions over HTTPS (certificate of tls/ca.pem, made
                    here); its own update-url service answers "global" with its https url
Keys (the private halves never leave keys/): keys/publisher.b64 is the public key the
manifests and programs are signed with, keys/other.b64 a key that signed nothing.
Expected bytes: expect/r1, expect/r2 (content), expect/slow, expect/program,
expect/failstart.
"""

import json
import os
import random
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from update_fixture import lay_out, run, stop_servers, write  # noqa: E402

MIB = 1024 * 1024
SERVERS = {"content": 18663, "other": 18664, "self": 18665, "unsigned": 18666,
           "tampered": 18667, "slow": 18668, "old": 18669, "failstart": 18670,
           "nomanifest": 18671, "planted": 18672, "changed": 18673, "secure": 18674}
PROGRAM = "SelfUpdateHost.exe"
NEWER = "9.0.0.0"
OLDER = "0.9.0.0"
PROGRAM_VERSIONS = {"old": OLDER}
PLANTED = [(2, "CRYPT32.dll", b"MZ planted library"), (2, "launcher.ini",
           b"[http]\r\nproxy_host=evil\r\n"), (1, "pack.ini", b"[connect]\r\nurl=evil\r\n")]


def contents(host_exe):
    rnd = random.Random(5303)
    big1 = rnd.randbytes(2 * MIB + 500000)
    big2 = bytearray(big1)
    big2[MIB + 100:MIB + 116] = b"second MiB moved"
    r1 = {"pack/a.txt": b"first entry\n" * 80, "pack/img/big.bin": big1,
          "files/data/d.bin": rnd.randbytes(5000)}
    r2 = dict(r1)
    r2["pack/img/big.bin"] = bytes(big2)
    del r2["pack/a.txt"]
    r2["pack/new.txt"] = b"a new entry\n"
    slow = {"pack/slow.bin": rnd.randbytes(6 * MIB)}
    # A PE file runs with bytes appended to it: the new program is the host itself, longer.
    program = host_exe.read_bytes() + b"\0new program tail\0" + rnd.randbytes(3000)
    self_content = {f"program/{PROGRAM}": program, "pack/readme.txt": b"self update\n"}
    failing = host_exe.read_bytes() + b"\0fail-start-tail\0" + rnd.randbytes(1000)
    fail_content = {f"program/{PROGRAM}": failing, "pack/readme.txt": b"fail start\n"}
    return r1, r2, slow, self_content, fail_content


def keygen(publish, path):
    out = run([sys.executable, publish, "keygen", path]).stdout
    line = next(l for l in out.splitlines() if l.startswith("raw public key (base64):"))
    return line.split(":", 1)[1].strip()


def publish_revisions(publish, data, work, key, revisions):
    content = work / f"content-{data.name}"
    run([sys.executable, publish, "init", data])
    version = PROGRAM_VERSIONS.get(data.name, NEWER)
    for files in revisions:
        lay_out(content, files)
        extra = ["--program-version", version] if any(n.startswith("program/") for n in files) \
            else []
        run([sys.executable, publish, "publish", data, content, "--key", key, "--no-packages",
             *extra])


def program_entries(data):
    for manifest in sorted((data / "revisions").glob("*.json")):
        info = json.loads(manifest.read_text())
        for res in info["resources"]:
            if res["type"] == 0:
                yield manifest, info, res


def remove_signature(data):
    for manifest, info, res in program_entries(data):
        res.pop("signature", None)
        manifest.write_text(json.dumps(info, indent=1))


def swap_signature(data, key, work):
    """The signature object then holds a valid signature of other bytes."""
    other = work / "keys" / "other-bytes.bin"
    other.write_bytes(b"these are not the program's bytes")
    signature = work / "keys" / "other-bytes.sig"
    run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", other, "-out",
         signature])
    for _, _, res in program_entries(data):
        target = data / "objects" / res["signature"]
        os.chmod(target, 0o644)
        target.write_bytes(signature.read_bytes())


def remove_manifests(data):
    """What a server of the protocol without signed manifests serves."""
    for path in (data / "revisions").glob("*.manifest*"):
        path.unlink()


def plant_files(data):
    """Adds resources to the current revision's list that its signed manifest lacks."""
    sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "update-server"))
    import store  # noqa: E402
    st = store.Store(data)
    path = data / "revisions" / f"{st.current_revision()}.json"
    info = json.loads(path.read_text())
    for type_, name, payload in PLANTED:
        size, digest, parts = st.add_object_bytes(payload)
        info["resources"].append({"type": type_, "name": name, "revision": info["revision"],
                                  "number": size, "parts": parts, "object": digest})
    path.write_text(json.dumps(info, indent=1))


def change_bytes(data, name):
    """Rewrites the stored bytes of a resource after signing: same size, other content."""
    for manifest in (data / "revisions").glob("*.json"):
        for res in json.loads(manifest.read_text())["resources"]:
            if res["name"] == name:
                target = data / "objects" / res["object"]
                changed = bytearray(target.read_bytes())
                changed[0] ^= 0xFF
                os.chmod(target, 0o644)
                target.write_bytes(bytes(changed))


def make_certificates(tls):
    """A test CA and a server certificate for 127.0.0.1 signed by it."""
    tls.mkdir(parents=True, exist_ok=True)
    ca_key, ca, key, csr, cert = (tls / n for n in ("ca.key", "ca.pem", "server.key",
                                                      "server.csr", "server.pem"))
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
         "-out", ca, "-days", "3", "-subj", "/CN=Launcher test CA"])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
         "-subj", "/CN=127.0.0.1"])
    extensions = tls / "server.ext"
    extensions.write_text("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
         "-CAcreateserial", "-out", cert, "-days", "3", "-extfile", extensions])
    bundle = tls / "bundle.pem"
    bundle.write_bytes(cert.read_bytes() + key.read_bytes())
    return bundle


def write_updateurl(data):
    # The service runs beside "content": a server with another number of revisions needs its
    # revision written out.
    revisions = {"content": "", "other": "2", "nomanifest": "2", "planted": "1",
                 "changed": "1"}
    lines = []
    for name, port in SERVERS.items():
        scheme = "https" if name == "secure" else "http"
        lines += [f"[{name}]", f"url = {scheme}://127.0.0.1:{port}/master.cgi",
                  f"revision = {revisions.get(name, '1')}", ""]
    lines += ["[pinned]", f"url = http://127.0.0.1:{SERVERS['content']}/master.cgi",
              "revision = 1", ""]
    (data / "updateurl.ini").write_text("\n".join(lines))
    write(data / "www" / "norevision.txt",
          f"url=http://127.0.0.1:{SERVERS['content']}/master.cgi\r\n".encode())


def start(source, work, host_exe):
    publish = source / "update-server" / "publish.py"
    serve = source / "update-server" / "serve.sh"
    stop(source, work)
    if work.exists():
        shutil.rmtree(work)
    r1, r2, slow, self_content, fail_content = contents(host_exe)
    lay_out(work / "expect" / "r1", r1)
    lay_out(work / "expect" / "r2", r2)
    lay_out(work / "expect" / "slow", slow)
    write(work / "expect" / "program", self_content[f"program/{PROGRAM}"])
    write(work / "expect" / "failstart", fail_content[f"program/{PROGRAM}"])
    keys = work / "keys"
    keys.mkdir(parents=True)
    key = keys / "publisher.pem"
    (keys / "publisher.b64").write_text(keygen(publish, key))
    (keys / "other.b64").write_text(keygen(publish, keys / "other.pem"))
    revisions = {"content": [r1, r2], "other": [r1, r2], "self": [self_content],
                 "unsigned": [self_content], "tampered": [self_content], "slow": [slow],
                 "old": [self_content], "failstart": [fail_content],
                 "nomanifest": [r1, r2], "planted": [r1], "changed": [r1],
                 "secure": [r1, r2]}
    bundle = make_certificates(work / "tls")
    for name, port in SERVERS.items():
        data = work / name
        publish_revisions(publish, data, work, key, revisions[name])
        if name == "unsigned":
            remove_signature(data)
        if name == "tampered":
            swap_signature(data, key, work)
        if name == "nomanifest":
            remove_manifests(data)
        if name == "planted":
            plant_files(data)
        if name == "changed":
            change_bytes(data, "a.txt")
        if name == "content":
            write_updateurl(data)
        env = dict(os.environ)
        if name == "slow":
            env["SERVE_KBYTES_PER_SECOND"] = "256"
        if name == "secure":
            env["SERVE_TLS_PEM"] = str(bundle)
            (data / "updateurl.ini").write_text(
                f"[global]\nurl = https://127.0.0.1:{port}/master.cgi\nrevision =\n")
        run([serve, "start", port, data], env=env)


def stop(source, work):
    stop_servers(source, work, SERVERS)


def main():
    action, source, binary = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    work = binary / "updater_background"
    if action == "start" and len(sys.argv) == 5:
        start(source, work, Path(sys.argv[4]))
    elif action == "stop":
        stop(source, work)
    else:
        raise SystemExit("usage: background_fixture.py start SOURCE_DIR BINARY_DIR HOST_EXE | "
                         "stop SOURCE_DIR BINARY_DIR")


if __name__ == "__main__":
    main()
