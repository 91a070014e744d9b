#!/usr/bin/env python3
"""The journey test's servers: the demo's own (tools/demo_servers.sh), on the demo's ports,
with a fresh state folder BINARY_DIR/journey_demo at every start.

    journey_fixture.py start|stop SOURCE_DIR BINARY_DIR"""
import os
import shutil
import subprocess
import sys


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("start", "stop"):
        raise SystemExit(__doc__)
    action, source, binary = sys.argv[1:]
    script = os.path.join(source, "tools", "demo_servers.sh")
    state = os.path.join(binary, "journey_demo")
    if action == "start":
        subprocess.run([script, "stop", state], capture_output=True)
        shutil.rmtree(state, ignore_errors=True)
    result = subprocess.run([script, action, state], capture_output=True, text=True)
    sys.stdout.write(result.stdout)
    sys.stderr.write(result.stderr)
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
