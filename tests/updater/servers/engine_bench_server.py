#!/usr/bin/env python3
"""The update server of the updater benchmark: 64 MiB of content in two revisions.

  engine_bench_server.py start SOURCE_DIR BINARY_DIR
  engine_bench_server.py stop SOURCE_DIR BINARY_DIR

Revision 1 is 16 pack entries of 4 MiB (content BINARY_DIR/updater_bench/r1); revision 2
differs from it in exactly 1 MiB: the second chunk of entry part07.bin is new. Both are
signed with keys/publisher.pem (public key in keys/publisher.b64). Served by
update-server/serve.sh on 127.0.0.1:18650.
"""

import random
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import update_fixture  # noqa: E402
from update_fixture import lay_out, run, stop_servers  # noqa: E402

MIB = 1024 * 1024
PORT = 18650


def start(source, work):
    stop(source, work)
    if work.exists():
        shutil.rmtree(work)
    rnd = random.Random(64)
    r1 = {f"part{i:02d}.bin": rnd.randbytes(4 * MIB) for i in range(16)}
    r2 = dict(r1)
    changed = bytearray(r2["part07.bin"])
    changed[MIB:2 * MIB] = rnd.randbytes(MIB)
    r2["part07.bin"] = bytes(changed)
    publish = source / "update-server" / "publish.py"
    data = work / "data"
    key = work / "keys" / "publisher.pem"
    key.parent.mkdir(parents=True)
    out = run([sys.executable, publish, "keygen", key]).stdout
    line = next(l for l in out.splitlines() if l.startswith("raw public key (base64):"))
    (work / "keys" / "publisher.b64").write_text(line.split(":", 1)[1].strip())
    run([sys.executable, publish, "init", data, "--port", PORT])
    for number, files in ((1, r1), (2, r2)):
        folder = work / f"r{number}"
        lay_out(folder, {f"pack/{name}": content for name, content in files.items()})
        run([sys.executable, publish, "publish", data, folder, "--no-packages", "--key", key])
    run([source / "update-server" / "serve.sh", "start", PORT, data])


def stop(source, work):
    stop_servers(source, work, {"data": PORT})


if __name__ == "__main__":
    update_fixture.main(start, stop, "updater_bench", "engine_bench_server.py start|stop SOURCE_DIR BINARY_DIR")
