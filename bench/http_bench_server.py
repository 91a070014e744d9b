#!/usr/bin/env python3
"""Local web server for the HTTP benchmark: lighttpd on 127.0.0.1:18560.

  http_bench_server.py start BINARY_DIR
  http_bench_server.py stop BINARY_DIR

Serves BINARY_DIR/bench-http/www: big.bin (64 MiB), big.z (the same bytes in zlib
format, sent with Content-Encoding: deflate and Original-Length) and chunked.py (a CGI
program streaming big.bin without a length, which lighttpd sends chunked).
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import zlib

PORT = 18560
SIZE = 64 * 1024 * 1024

CONF = """server.document-root = "{www}"
server.bind = "127.0.0.1"
server.port = {port}
server.pid-file = "{dir}/lighttpd.pid"
server.errorlog = "{dir}/lighttpd.log"
server.modules = ("mod_cgi", "mod_setenv")
server.stream-response-body = 2
cgi.assign = (".py" => "/usr/bin/python3")
mimetype.assign = (".bin" => "application/octet-stream", ".z" => "application/octet-stream")
$HTTP["url"] == "/big.z" {{
  setenv.set-response-header = ("Content-Encoding" => "deflate", "Original-Length" => "{size}")
}}
"""

CGI = """import sys
out = sys.stdout.buffer
out.write(b"Content-Type: application/octet-stream\\r\\n\\r\\n")
with open({path!r}, "rb") as f:
    while True:
        block = f.read(262144)
        if not block:
            break
        out.write(block)
"""


def block():
    # Varied but compressible bytes, like program files.
    return bytes((i * 7 + (i >> 9)) % 253 for i in range(1 << 20))


def start(work):
    stop(work)
    www = os.path.join(work, "www")
    os.makedirs(www, exist_ok=True)
    big = os.path.join(www, "big.bin")
    if not os.path.exists(big) or os.path.getsize(big) != SIZE:
        data = block() * (SIZE >> 20)
        with open(big, "wb") as f:
            f.write(data)
        with open(os.path.join(www, "big.z"), "wb") as f:
            f.write(zlib.compress(data, 6))
    with open(os.path.join(www, "chunked.py"), "w") as f:
        f.write(CGI.format(path=big))
    conf = os.path.join(work, "lighttpd.conf")
    with open(conf, "w") as f:
        f.write(CONF.format(www=www, port=PORT, dir=work, size=SIZE))
    subprocess.run(["/usr/sbin/lighttpd", "-f", conf], check=True)
    end = time.time() + 10
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    sys.exit("lighttpd did not start")


def stop(work):
    path = os.path.join(work, "lighttpd.pid")
    if os.path.exists(path):
        try:
            os.kill(int(open(path).read().strip()), signal.SIGTERM)
        except (ValueError, ProcessLookupError):
            pass
    # The served files are 128 MiB; the benchmark leaves nothing of them behind.
    shutil.rmtree(work, ignore_errors=True)


def main():
    work = os.path.join(sys.argv[2], "bench-http")
    os.makedirs(work, exist_ok=True)
    start(work) if sys.argv[1] == "start" else stop(work)


if __name__ == "__main__":
    main()
