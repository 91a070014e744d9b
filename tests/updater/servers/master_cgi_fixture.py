#!/usr/bin/env python3
"""Starts or stops the update servers the protocol client's tests talk to.

  master_cgi_fixture.py start SOURCE_DIR BINARY_DIR
  master_cgi_fixture.py stop SOURCE_DIR BINARY_DIR

Three data folders under BINARY_DIR/updater_master, each with the same two published
revisions and served by update-server/serve.sh:
  18610 "list"     read-only answers (getlist, getdiff lists, checkout, getresource)
  18611 "package"  package_mode on, packages built on demand after a delay (attempt), and a
                   failed build of the package 1-2 waiting to be reported (status=error)
  18612 "publish"  the publishing commands change its revisions (user alice)
The contents of both revisions are kept in expect/r1 and expect/r2 for the tests.
"""

import random
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import update_fixture  # noqa: E402
from update_fixture import lay_out, run, stop_servers, write  # noqa: E402

MIB = 1024 * 1024
SERVERS = {"list": 18610, "package": 18611, "publish": 18612}
PASSWORD = "Publ1sh-s3cret"


def revision_contents():
    rnd = random.Random(1122)
    big1 = rnd.randbytes(3 * MIB)
    big2 = bytearray(big1)
    big2[MIB + 4000:MIB + 4016] = b"changed-2nd-MiB!"
    movie = rnd.randbytes(70000)
    dll = rnd.randbytes(1500)
    exe1 = b"MZ" + rnd.randbytes(5000)
    exe2 = b"MZ" + rnd.randbytes(6000)
    r1 = {"pack/img/big.bin": big1, "pack/movie.swf": movie, "pack/old.txt": b"to be removed\n",
          "files/plugins/game.dll": dll, "program/launcher.exe": exe1}
    r2 = dict(r1)
    r2["pack/img/big.bin"] = bytes(big2)
    del r2["pack/old.txt"]
    r2["pack/new.txt"] = b"a new file\n"
    r2["program/launcher.exe"] = exe2
    return r1, r2


def set_options(data, **values):
    path = data / "server.ini"
    text = path.read_text() if path.exists() else "[server]\n"
    if "[server]" not in text:
        text = "[server]\n" + text
    lines = [l for l in text.splitlines() if l.split("=")[0].strip() not in values]
    lines += [f"{k} = {v}" for k, v in values.items()]
    path.write_text("\n".join(lines) + "\n")


def start(source, work):
    publish = source / "update-server" / "publish.py"
    serve = source / "update-server" / "serve.sh"
    stop(source, work)
    if work.exists():
        shutil.rmtree(work)
    r1, r2 = revision_contents()
    lay_out(work / "expect" / "r1", r1)
    lay_out(work / "expect" / "r2", r2)
    key = work / "keys" / "publisher.pem"
    key.parent.mkdir(parents=True)
    run([sys.executable, publish, "keygen", key])
    password_file = work / "keys" / "password"
    password_file.write_text(PASSWORD + "\n")
    for name, port in SERVERS.items():
        data = work / name
        content = work / f"content-{name}"
        extra = ["--no-packages"] if name == "package" else []
        run([sys.executable, publish, "init", data, "--port", port])
        lay_out(content, r1)
        run([sys.executable, publish, "publish", data, content, "--key", key, *extra,
             "--program-version", "1.0.0.1"])
        lay_out(content, r2)
        run([sys.executable, publish, "publish", data, content, "--key", key, *extra,
             "--program-version", "1.0.0.2"])
        if name == "package":
            set_options(data, package_mode="on", package_wait="0", package_build_delay="2")
            write(data / "packages" / "1-2.error", b"disk full while building (test)\n")
        if name == "publish":
            run([sys.executable, publish, "adduser", data, "alice", "--password-file",
                 password_file])
        write(data / "www" / "not-master.txt", b"this is not an update server\n")
        run([serve, "start", port, data])


def stop(source, work):
    stop_servers(source, work, SERVERS)


if __name__ == "__main__":
    update_fixture.main(start, stop, "updater_master", "master_cgi_fixture.py start|stop SOURCE_DIR BINARY_DIR")
