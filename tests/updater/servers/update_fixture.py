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
