"""Helpers shared by the scripts that start and stop the tests' local servers.

The servers outlive the script that starts them (CTest runs "start" and "stop" as separate
tests), so each one is detached and remembered by a pid file.
"""

import os
import signal
import socket
import subprocess
import sys
import time
import traceback


def port_open(port):
    """Whether something accepts connections on the loopback port now."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def port_is_free(port):
    """Whether a server could bind the loopback port now."""
    probe = socket.socket()
    probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        probe.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def wait_port(port, seconds=10):
    """Waits until the loopback port accepts connections; False after `seconds`."""
    end = time.time() + seconds
    while time.time() < end:
        if port_open(port):
            return True
        time.sleep(0.1)
    return False


def alive(pid):
    """Whether the process still runs; a zombie nobody reaps counts as ended."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


def start_detached(command, pid_file, log_file, cwd=None):
    """Starts a server in a session of its own, detached from this script's pipes so that
    the test driver does not wait for it, and writes its pid file."""
    with open(log_file, "w") as log:
        server = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log,
                                  stderr=subprocess.STDOUT, start_new_session=True)
    with open(pid_file, "w") as f:
        f.write(str(server.pid))
    return server


def stop_pid_file(pid_file, seconds=5):
    """Ends the process a pid file names, waits for it to go, and removes the file. A
    missing file or an already ended process is no error."""
    if not os.path.exists(pid_file):
        return
    with open(pid_file) as f:
        text = f.read().strip()
    os.remove(pid_file)
    pid = int(text) if text.isdigit() else 0
    if pid <= 0:
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    end = time.time() + seconds
    while alive(pid) and time.time() < end:
        time.sleep(0.1)


def run_test(name, body):
    """Runs one test body and prints PASS or FAIL with the traceback; True when it passed."""
    try:
        body()
        print(f"PASS {name}", flush=True)
        return True
    except Exception:
        print(f"FAIL {name}", flush=True)
        traceback.print_exc(file=sys.stdout)
        return False
