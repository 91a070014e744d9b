#!/usr/bin/env python3
"""The file server of the update window's benchmark: 127.0.0.1:18895 serves BINARY_DIR/
ui_bench/www, which holds one 48 MiB file, "download.bin".

  ui_bench_server.py start SOURCE_DIR BINARY_DIR
  ui_bench_server.py stop SOURCE_DIR BINARY_DIR
"""

import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
from fixture_tools import start_detached, stop_pid_file, wait_port  # noqa: E402

PORT = 18895
SIZE = 48 * 1024 * 1024


def main():
    action, binary = sys.argv[1], Path(sys.argv[3])
    work = binary / "ui_bench"
    stop_pid_file(work / "server.pid")
    if action != "start":
        return
    www = work / "www"
    www.mkdir(parents=True, exist_ok=True)
    target = www / "download.bin"
    if not target.exists() or target.stat().st_size != SIZE:
        target.write_bytes(os.urandom(SIZE))
    start_detached([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", str(PORT),
                    "--directory", str(www)], work / "server.pid", work / "server.out")
    if not wait_port(PORT):
        raise SystemExit(f"the benchmark's file server did not start on {PORT}")


if __name__ == "__main__":
    main()
