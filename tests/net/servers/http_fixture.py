#!/usr/bin/env python3
"""Starts or stops the HTTP client's test peers on loopback.

  http_fixture.py start SOURCE_DIR BINARY_DIR
  http_fixture.py stop SOURCE_DIR BINARY_DIR

The scripted server listens on 18550 (a second one, the same with the same records, on
18552: another service of the same host) and Debian's lighttpd on 18551, serving
BINARY_DIR/net_http/www: static files (byte ranges come with lighttpd) and two CGI
programs, chunked.py (a body without a length, sent chunked) and post.py (answers with
the length and MD5 of the request body).
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from fixture_tools import start_detached, stop_pid_file, wait_port  # noqa: E402

SCRIPT_PORT = 18550
LIGHTTPD_PORT = 18551
SECOND_SCRIPT_PORT = 18552

CHUNKED_CGI = """import sys
sys.stdout.write("Content-Type: text/plain\\r\\n\\r\\n")
sys.stdout.flush()
import time
for i in range(50):
    sys.stdout.write("line %d of the chunked answer\\n" % i)
    sys.stdout.flush()
    if i % 10 == 0:
        time.sleep(0.02)
"""

POST_CGI = """import hashlib, os, sys
data = sys.stdin.buffer.read()
sys.stdout.write("Content-Type: text/plain\\r\\n\\r\\n%d %s" % (len(data), hashlib.md5(data).hexdigest()))
"""

LIGHTTPD_CONF = """server.document-root = "{www}"
server.bind = "127.0.0.1"
server.port = {port}
server.pid-file = "{dir}/lighttpd.pid"
server.errorlog = "{dir}/lighttpd.log"
server.modules = ("mod_cgi")
server.max-request-size = 1048576
server.stream-response-body = 1
cgi.assign = (".py" => "/usr/bin/python3")
mimetype.assign = (".txt" => "text/plain", ".bin" => "application/octet-stream")
"""


def pattern(n):
    return bytes((i * 31 + 7) % 251 for i in range(n))


def stop(work):
    for name in ("script.pid", "script2.pid", "lighttpd.pid"):
        stop_pid_file(os.path.join(work, name))


def start(source, work):
    stop(work)
    www = os.path.join(work, "www")
    records = os.path.join(work, "records")
    os.makedirs(www, exist_ok=True)
    os.makedirs(records, exist_ok=True)
    with open(os.path.join(www, "hello.txt"), "w") as f:
        f.write("Hello from lighttpd\n")
    with open(os.path.join(www, "pattern.bin"), "wb") as f:
        f.write(pattern(300000))
    with open(os.path.join(www, "chunked.py"), "w") as f:
        f.write(CHUNKED_CGI)
    with open(os.path.join(www, "post.py"), "w") as f:
        f.write(POST_CGI)
    conf = os.path.join(work, "lighttpd.conf")
    with open(conf, "w") as f:
        f.write(LIGHTTPD_CONF.format(www=www, port=LIGHTTPD_PORT, dir=work))
    script = os.path.join(source, "tests/net/servers/http_script_server.py")
    for port, name in ((SCRIPT_PORT, "script"), (SECOND_SCRIPT_PORT, "script2")):
        start_detached([sys.executable, script, str(port), records],
                       os.path.join(work, name + ".pid"), os.path.join(work, name + ".log"))
    subprocess.run(["/usr/sbin/lighttpd", "-f", conf], check=True)
    if not all(wait_port(port) for port in (SCRIPT_PORT, SECOND_SCRIPT_PORT, LIGHTTPD_PORT)):
        stop(work)
        sys.exit("the HTTP test peers did not start")


def main():
    action, source, binary = sys.argv[1], sys.argv[2], sys.argv[3]
    work = os.path.join(binary, "net_http")
    os.makedirs(work, exist_ok=True)
    if action == "start":
        start(source, work)
    else:
        stop(work)


if __name__ == "__main__":
    main()
