#!/usr/bin/env python3
"""Starts or stops the servers the update window's and the login's tests talk to.

  ui_fixture.py start SOURCE_DIR BINARY_DIR
  ui_fixture.py stop SOURCE_DIR BINARY_DIR

Under BINARY_DIR/ui_servers:
  18860 "content"  the reference update server with two revisions of pack entries, and the
                   update-url service: names r1 and r2 (revisions 1 and 2 here), slow
                   (the server on 18863)
  18861            nothing listens (a server that is down)
  18862 "auth"     an update-url service that wants the user "player" and the password in
                   auth/password ("secret" at start), answering r1 and r2 like 18860
                   (auth_service.py; its requests in auth/requests.log)
  18863 "slow"     larger content at 256 KB/s per connection, for watching a download
Expected bytes: expect/r1, expect/r2, expect/slow.
"""

import json
import random
import shutil
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "support"))
sys.path.insert(0, str(HERE.parent.parent / "updater" / "servers"))
from fixture_tools import start_detached, stop_pid_file, wait_port  # noqa: E402
from update_fixture import lay_out, main as fixture_main, run, stop_servers, write  # noqa: E402

SERVERS = {"content": 18860, "slow": 18863}
CLOSED = 18861
AUTH = 18862
KIB = 1024


def contents():
    rnd = random.Random(1414)
    r1 = {"pack/loader_kestrelon.swf": rnd.randbytes(300 * KIB),
          "pack/texts/welcome.txt": "Добро пожаловать\n".encode("cp1251") * 40}
    r2 = dict(r1)
    r2["pack/news.txt"] = b"revision two\n"
    slow = {"pack/slow.bin": rnd.randbytes(1536 * KIB)}
    return r1, r2, slow


def publish(source, data, content_dir, revisions):
    script = source / "update-server" / "publish.py"
    run([sys.executable, script, "init", data])
    for files in revisions:
        lay_out(content_dir, files)
        run([sys.executable, script, "publish", data, content_dir, "--no-packages"])


def names():
    content = f"http://127.0.0.1:{SERVERS['content']}/master.cgi"
    return {"r1": [content, 1], "r2": [content, 2],
            "slow": [f"http://127.0.0.1:{SERVERS['slow']}/master.cgi", 1]}


def write_updateurl(data):
    lines = []
    for name, (url, revision) in names().items():
        lines += [f"[{name}]", f"url = {url}", f"revision = {revision}", ""]
    (data / "updateurl.ini").write_text("\n".join(lines))


def start(source, work):
    stop(source, work)
    if work.exists():
        shutil.rmtree(work)
    r1, r2, slow = contents()
    lay_out(work / "expect" / "r1", r1)
    lay_out(work / "expect" / "r2", r2)
    lay_out(work / "expect" / "slow", slow)
    revisions = {"content": [r1, r2], "slow": [slow]}
    serve = source / "update-server" / "serve.sh"
    for name, port in SERVERS.items():
        data = work / name
        publish(source, data, work / f"content-{name}", revisions[name])
        if name == "content":
            write_updateurl(data)
        env = None
        if name == "slow":
            import os
            env = dict(os.environ, SERVE_KBYTES_PER_SECOND="256")
        run([serve, "start", port, data], env=env)

    auth = work / "auth"
    auth.mkdir(parents=True)
    (auth / "password").write_text("secret\n")
    (auth / "names.json").write_text(json.dumps(names()))
    start_detached([sys.executable, HERE / "auth_service.py", str(AUTH), str(auth)],
                   auth / "server.pid", auth / "server.out")
    if not wait_port(AUTH):
        raise SystemExit(f"the login service did not start on {AUTH}")


def stop(source, work):
    stop_servers(source, work, SERVERS)
    stop_pid_file(work / "auth" / "server.pid")


if __name__ == "__main__":
    fixture_main(start, stop, "ui_servers", "ui_fixture.py start|stop SOURCE_DIR BINARY_DIR")
