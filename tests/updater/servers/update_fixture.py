"""Helpers shared by the scripts that publish revisions to reference update servers and
start and stop them for the updater's tests and benchmark."""

import shutil
import subprocess


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def run(cmd, **kw):
    """Runs a command; a failure raises with its output."""
    r = subprocess.run([str(c) for c in cmd], capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise RuntimeError(f"{cmd[:3]} failed: {r.stdout}{r.stderr}")
    return r


def lay_out(folder, files):
    """Makes `folder` hold exactly the files (relative name -> bytes)."""
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    for name, data in files.items():
        write(folder / name, data)


def stop_servers(source, work, ports):
    """Stops the update servers whose data folders are work/<name>, for name -> port."""
    serve = source / "update-server" / "serve.sh"
    for name, port in ports.items():
        data = work / name
        if (data / "lighttpd.pid").exists():
            subprocess.run([str(serve), "stop", str(port), str(data)], capture_output=True)


def main(start, stop, folder, usage):
    """Runs "start" or "stop" with SOURCE_DIR and work folder BINARY_DIR/<folder>; further
    arguments go to start."""
    import sys
    from pathlib import Path
    if len(sys.argv) < 4 or sys.argv[1] not in ("start", "stop"):
        raise SystemExit("usage: " + usage)
    source, work = Path(sys.argv[2]), Path(sys.argv[3]) / folder
    if sys.argv[1] == "start":
        start(source, work, *[Path(a) for a in sys.argv[4:]])
    else:
        stop(source, work)
