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
  18665 "self"      the program SelfUpdateHost.exe (HOST_EXE with bytes appended), signed
  18666 "unsigned"  the same program with its signature taken away
  18667 "tampered"  the same program with the signature of other bytes
  18668 "slow"      larger content, served at 256 KB/s per connection
Keys (the private halves never leave keys/): keys/publisher.b64 is the public key the
programs are signed with, keys/other.b64 a key that signed nothing.
Expected bytes: expect/r1, expect/r2 (content), expect/slow, expect/program.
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
           "tampered": 18667, "slow": 18668}
PROGRAM = "SelfUpdateHost.exe"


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
    return r1, r2, slow, self_content


def keygen(publish, path):
    out = run([sys.executable, publish, "keygen", path]).stdout
    line = next(l for l in out.splitlines() if l.startswith("raw public key (base64):"))
    return line.split(":", 1)[1].strip()


def publish_revisions(publish, data, work, key, revisions):
    content = work / f"content-{data.name}"
    run([sys.executable, publish, "init", data])
    for files in revisions:
        lay_out(content, files)
        run([sys.executable, publish, "publish", data, content, "--key", key, "--no-packages"])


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


def write_updateurl(data):
    # The service runs beside "content": a server with another number of revisions needs its
    # revision written out.
    revisions = {"content": "", "other": "2"}
    lines = []
    for name, port in SERVERS.items():
        lines += [f"[{name}]", f"url = http://127.0.0.1:{port}/master.cgi",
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
    r1, r2, slow, self_content = contents(host_exe)
    lay_out(work / "expect" / "r1", r1)
    lay_out(work / "expect" / "r2", r2)
    lay_out(work / "expect" / "slow", slow)
    write(work / "expect" / "program", self_content[f"program/{PROGRAM}"])
    keys = work / "keys"
    keys.mkdir(parents=True)
    key = keys / "publisher.pem"
    (keys / "publisher.b64").write_text(keygen(publish, key))
    (keys / "other.b64").write_text(keygen(publish, keys / "other.pem"))
    revisions = {"content": [r1, r2], "other": [r1, r2], "self": [self_content],
                 "unsigned": [self_content], "tampered": [self_content], "slow": [slow]}
    for name, port in SERVERS.items():
        data = work / name
        publish_revisions(publish, data, work, key, revisions[name])
        if name == "unsigned":
            remove_signature(data)
        if name == "tampered":
            swap_signature(data, key, work)
        if name == "content":
            write_updateurl(data)
        env = dict(os.environ)
        if name == "slow":
            env["SERVE_KBYTES_PER_SECOND"] = "256"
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
