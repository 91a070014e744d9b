#!/usr/bin/env python3
"""Starts or stops the update servers the update engine's tests run against.

  engine_fixture.py start SOURCE_DIR BINARY_DIR
  engine_fixture.py stop SOURCE_DIR BINARY_DIR

Data folders under BINARY_DIR/updater_engine/<name>, served by update-server/serve.sh; the
content of revision N of a server stays in <name>-content/rN for the tests to compare with.
Every revision has a signed manifest (the public key in keys/publisher.b64); the program of
revision N is published as version 1.0.0.N.
  18620 content   list mode, r1 and r2 (pack entries, a file beside the program, the program)
  18621 chunk     the same content; only the test of the changed second MiB uses it
  18622 package   package mode, r1 r2 r3, the program inside the packages
  18623           a cutting proxy to 18622 (control 18633)
  18624 cut       one 3 MiB resource; reached through the proxies 18625 (control 18635) and
                  18626 (control 18636)
  18627 restart   r1 brings launcher.exe.manifest, r2 sys.reboot
  18628 slow      a 16 MiB resource; the proxy 18638 (control 18648) slows it down
  18629 unsafe    list mode, a file beside the program named "..\\evil.txt"
  18632 unsafepkg the same in package mode
  18630 nothing listens here (the first host of a numbered server family)
  18631 failover  a small content set, the second host of that family
"""

import json
import random
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import update_fixture  # noqa: E402
from update_fixture import lay_out, run, stop_servers  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
from fixture_tools import start_detached, stop_pid_file, wait_port  # noqa: E402

MIB = 1024 * 1024
HERE = Path(__file__).resolve().parent
PROXIES = "18623:18622:18633 18625:18624:18635 18626:18624:18636 18638:18628:18648".split()


def content_revisions():
    rnd = random.Random(5150)
    big1 = rnd.randbytes(3 * MIB)
    big2 = bytearray(big1)
    big2[MIB + 100:MIB + 116] = b"second-MiB-edit!"
    movie = rnd.randbytes(70000)
    r1 = {"pack/img/big.bin": big1, "pack/movie.swf": movie, "pack/old.txt": b"to be removed\n",
          "files/plugins/game.dll": rnd.randbytes(1500),
          "program/launcher.exe": b"MZ" + rnd.randbytes(5000)}
    r2 = dict(r1)
    r2["pack/img/big.bin"] = bytes(big2)
    del r2["pack/old.txt"]
    r2["pack/new.txt"] = b"a new file\n"
    r2["program/launcher.exe"] = b"MZ" + rnd.randbytes(6000)
    r3 = dict(r2)
    r3["pack/movie.swf"] = rnd.randbytes(2 * MIB + 5000)
    r3["files/plugins/extra.dat"] = rnd.randbytes(300000)
    return [r1, r2, r3]


def servers():
    rnd = random.Random(8080)
    content = content_revisions()
    yield "content", 18620, content[:2], {}
    yield "chunk", 18621, content[:2], {}
    yield "package", 18622, content, {"package_mode": "on", "package_includes_program": "yes"}
    yield "cut", 18624, [{"pack/big.bin": rnd.randbytes(3 * MIB)}], {}
    yield "restart", 18627, [
        {"pack/a.txt": b"a", "files/launcher.exe.manifest": b"<assembly/>"},
        {"pack/a.txt": b"a", "files/launcher.exe.manifest": b"<assembly/>",
         "files/sys.reboot": b"1"}], {}
    yield "slow", 18628, [{"pack/huge.bin": rnd.randbytes(16 * MIB)}], {}
    unsafe = [{"files/evil.txt": b"outside", "files/good.txt": b"inside", "pack/entry.txt": b"e"}]
    yield "unsafe", 18629, unsafe, {}
    yield "unsafepkg", 18632, unsafe, {"package_mode": "on"}
    yield "failover", 18631, [{"pack/small.txt": b"served by the second host\n"}], {}


def program_version(revision):
    """The version the program of a revision is published as; the engine's tests run as
    version 1.0.0.1, the program of revision 1."""
    return f"1.0.0.{revision}"


def set_options(data, values):
    lines = ["[server]"] + [f"{k} = {v}" for k, v in values.items()]
    (data / "server.ini").write_text("\n".join(lines) + "\n")


def escape_names(data):
    """Renames evil.txt to ..\\evil.txt in every stored revision: the publisher refuses
    such names, a hostile or broken server may still send them."""
    for path in (data / "revisions").glob("*.json"):
        manifest = json.loads(path.read_text(encoding="utf-8"))
        for res in manifest["resources"]:
            if res["name"] == "evil.txt":
                res["name"] = "..\\evil.txt"
        path.write_text(json.dumps(manifest, indent=1), encoding="utf-8")


def start(source, work):
    publish = source / "update-server" / "publish.py"
    serve = source / "update-server" / "serve.sh"
    stop(source, work)
    if work.exists():
        shutil.rmtree(work)
    key = work / "keys" / "publisher.pem"
    key.parent.mkdir(parents=True)
    out = run([sys.executable, publish, "keygen", key]).stdout
    line = next(l for l in out.splitlines() if l.startswith("raw public key (base64):"))
    (work / "keys" / "publisher.b64").write_text(line.split(":", 1)[1].strip())
    for name, port, revisions, options in servers():
        data = work / name
        run([sys.executable, publish, "init", data, "--port", port])
        late_packages = name == "unsafepkg"
        program = None
        for number, files in enumerate(revisions, 1):
            folder = work / f"{name}-content" / f"r{number}"
            lay_out(folder, files)
            extra = ["--no-packages"] if late_packages else []
            changed = next((v for n, v in files.items() if n.startswith("program/")), None)
            if changed is not None and changed != program:
                extra += ["--program-version", program_version(number)]
            program = changed
            run([sys.executable, publish, "publish", data, folder, "--key", key, *extra])
        if name.startswith("unsafe"):
            escape_names(data)
        set_options(data, options)
        run([serve, "start", port, data])
    start_detached([sys.executable, str(HERE / "cut_proxy.py"), *PROXIES],
                   str(work / "proxy.pid"), str(work / "proxy.log"))
    for proxy_ports in PROXIES:
        for port in proxy_ports.split(":")[0::2]:
            if not wait_port(int(port)):
                raise RuntimeError(f"nothing listens on {port}")


def stop(source, work):
    stop_servers(source, work, {name: port for name, port, _, _ in servers()})
    stop_pid_file(str(work / "proxy.pid"))


if __name__ == "__main__":
    update_fixture.main(start, stop, "updater_engine", "engine_fixture.py start|stop SOURCE_DIR BINARY_DIR")
