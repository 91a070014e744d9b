#!/usr/bin/env python3
"""Starts or stops the game server simulators that the gateway relay tests talk to.

  GatewayFixture.py start SOURCE_DIR BINARY_DIR
  GatewayFixture.py stop SOURCE_DIR BINARY_DIR

Every simulator gets fixed loopback ports (the tests know them) and its own traffic log in
BINARY_DIR/gateway_relay:

  relay     tcp 18760  http 18761  control 18762   plain game server
  authonly  tcp 18763  http 18764  control 18765   demands authentication over HTTP
  busy      tcp 18766              control 18767   never answers "bet"
  web       http 18768             control 18769   HTTP only

The gateways of the tests listen on 18770-18788; 18789 is never listened on.
"""

import os
import socket
import subprocess
import sys

SERVERS = [
    ("relay", ["--port", "18760", "--http-port", "18761", "--control-port", "18762"]),
    ("authonly", ["--port", "18763", "--http-port", "18764", "--control-port", "18765",
                  "--http-auth-only"]),
    ("busy", ["--port", "18766", "--control-port", "18767", "--silent", "bet"]),
    ("web", ["--http-port", "18768", "--control-port", "18769"]),
]


def ports_of(args):
    return [int(args[i + 1]) for i, word in enumerate(args) if word.endswith("port")]


def port_is_free(port):
    probe = socket.socket()
    probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        probe.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def start(source_dir, directory):
    stop(source_dir, directory, quiet=True)
    busy = [port for _, args in SERVERS for port in ports_of(args) if not port_is_free(port)]
    if busy:
        print("gateway fixture: ports in use: " + ", ".join(map(str, busy)), file=sys.stderr)
        return 1
    script = os.path.join(source_dir, "game-server", "game_server.py")
    for name, args in SERVERS:
        log = os.path.join(directory, name + ".log")
        if os.path.exists(log):
            os.remove(log)
        command = [sys.executable, script, "--daemon",
                   "--pid-file", os.path.join(directory, name + ".pid"),
                   "--log", log, "--session-prefix", name + "-"] + args
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        if result.returncode != 0:
            print("gateway fixture: simulator '%s' did not start: %s" %
                  (name, result.stderr.strip()), file=sys.stderr)
            stop(source_dir, directory, quiet=True)
            return 1
        print(name + ": " + result.stdout.strip())
    return 0


def stop(source_dir, directory, quiet=False):
    script = os.path.join(source_dir, "game-server", "game_server.py")
    failed = 0
    for name, _ in SERVERS:
        pid_file = os.path.join(directory, name + ".pid")
        if not os.path.exists(pid_file):
            continue
        result = subprocess.run([sys.executable, script, "stop", "--pid-file", pid_file],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0 and not quiet:
            print("gateway fixture: stopping '%s': %s" % (name, result.stderr.strip()),
                  file=sys.stderr)
            failed = 1
    return failed


def main(argv):
    if len(argv) != 4 or argv[1] not in ("start", "stop"):
        print(__doc__, file=sys.stderr)
        return 2
    source_dir, binary_dir = argv[2], argv[3]
    directory = os.path.join(binary_dir, "gateway_relay")
    os.makedirs(directory, exist_ok=True)
    if argv[1] == "start":
        return start(source_dir, directory)
    return stop(source_dir, directory)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
