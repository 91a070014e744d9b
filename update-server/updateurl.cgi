#!/usr/bin/python3
"""The update-url service: `getupdateurl&server=NAME` answers name=value lines with the
update server's `url` and the `revision` clients should reach.

Answers come from updateurl.ini in the data folder, one section per server name:

    [global]
    url = http://127.0.0.1:18600/master.cgi
    revision =          ; empty: the revision the update server has published
"""

import configparser
import os
import sys
import time

sys.dont_write_bytecode = True  # keep the served source folder free of caches
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import store as st  # noqa: E402
from store import Failure  # noqa: E402

def answer_for(data, name, log):
    parser = configparser.ConfigParser(interpolation=None,
                                       inline_comment_prefixes=(";", "#"))
    parser.read(data.path("updateurl.ini"))
    if not parser.has_section(name):
        # no url: the launcher reports "Update server not specified." instead of retrying
        log["error"] = f"unknown server name '{name}'"
        return f"error=unknown server name '{name}'\r\n"
    section = parser[name]
    url = section.get("url", "").strip()
    revision = section.get("revision", "").strip() or str(data.current_revision())
    log.update({"url": url, "revision": int(revision) if revision.isdigit() else revision})
    return f"url={url}\r\nrevision={revision}\r\n"


def main():
    out = sys.stdout.buffer
    entry = {"time": time.strftime("%Y-%m-%dT%H:%M:%S"), "service": "updateurl"}
    data = None
    try:
        data = st.data_folder_from_env()
        command, params = st.parse_query(os.environb.get(b"QUERY_STRING", b""))
        entry.update({"command": command, "remote": os.environ.get("REMOTE_ADDR", ""),
                      "params": {k: st.name_to_text(v) for k, v in params.items()}})
        if not command:
            body, status = "update-url service\n", "200 OK"
        elif command != "getupdateurl":
            raise Failure(400, f"unknown command '{command}'")
        else:
            name = params.get("server", b"").decode("latin-1")
            body, status = answer_for(data, name, entry), "200 OK"
    except Failure as e:
        entry["error"] = e.text
        body, status = e.text + "\n", f"{e.status} {st.STATUS_TEXT.get(e.status, 'Error')}"
    except Exception as e:
        entry["error"] = f"{type(e).__name__}: {e}"
        body, status = "internal error\n", "500 Internal Server Error"
    entry["status"] = int(status.split()[0])
    raw = body.encode("latin-1", "replace")
    if data is not None:
        data.log_request(entry)
    out.write(f"Status: {status}\r\nContent-Type: text/plain\r\n"
              f"Content-Length: {len(raw)}\r\n\r\n".encode() + raw)
    out.flush()


if __name__ == "__main__":
    main()
