#!/usr/bin/env python3
"""The update server of the updater benchmark: 64 MiB of content in two revisions.

  engine_bench_server.py start SOURCE_DIR BINARY_DIR
  engine_bench_server.py stop SOURCE_DIR BINARY_DIR

Revision 1 is 16 pack entries of 4 MiB (content BINARY_DIR/updater_bench/r1); revision 2
differs from it in exactly 1 MiB: the second chunk of entry part07.bin is new. Served by
update-server/serve.sh on 127.0.0.1:18650.
"""

import random
import shutil
import subprocess
import sys
from pathlib import Path

MIB = 1024 * 1024
PORT = 18650


def run(cmd):
    r = subprocess.run([str(c) for c in cmd], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"{cmd[:3]} failed: {r.stdout}{r.stderr}")


def lay_out(folder, files):
    if folder.exists():
        shutil.rmtree(folder)
    (folder / "pack").mkdir(parents=True)
    for name, data in files.items():
        (folder / "pack" / name).write_bytes(data)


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
    run([sys.executable, publish, "init", data, "--port", PORT])
    for number, files in ((1, r1), (2, r2)):
        folder = work / f"r{number}"
        lay_out(folder, files)
        run([sys.executable, publish, "publish", data, folder, "--no-packages"])
    run([source / "update-server" / "serve.sh", "start", PORT, data])


def stop(source, work):
    data = work / "data"
    if (data / "lighttpd.pid").exists():
        subprocess.run([str(source / "update-server" / "serve.sh"), "stop", str(PORT), str(data)],
                       capture_output=True)


def main():
    action, source, binary = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    work = binary / "updater_bench"
    if action == "start":
        start(source, work)
    elif action == "stop":
        stop(source, work)
    else:
        raise SystemExit("usage: engine_bench_server.py start|stop SOURCE_DIR BINARY_DIR")


if __name__ == "__main__":
    main()
