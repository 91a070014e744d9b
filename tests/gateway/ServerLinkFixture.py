#!/usr/bin/env python3
"""Starts or stops the game server simulators that the server link tests talk to.

  ServerLinkFixture.py start SOURCE_DIR BINARY_DIR
  ServerLinkFixture.py stop SOURCE_DIR BINARY_DIR

Every simulator gets fixed loopback ports (the tests know them) and its own traffic log in
BINARY_DIR/gateway_links. A test that switches faults at run time has a simulator of its own,
so that tests running side by side never see each other's faults:

  plain      tcp 18720  http 18721  control 18722   shared, never switched
  tls        tcp 18723              control 18724   TLS with a test CA made at set-up
  silent     tcp 18725              control 18726   held-link test: falls silent
  pingerror  tcp 18728              control 18729   held-link test: answers pings with an error
  close      tcp 18731              control 18732   held-link test: closes the connection
  faults     tcp 18734              control 18735   "bet" answered without the zero byte,
                                                    "leave" answered by closing
  sweep      tcp 18737              control 18738   manager tests that forget sessions

"start" fails with the list of busy ports when any of them is in use.
"""

import os
import socket
import subprocess
import sys

SERVERS = [
    ("plain", ["--port", "18720", "--http-port", "18721", "--control-port", "18722"]),
    ("tls", ["--port", "18723", "--control-port", "18724", "--tls-cert", "{dir}/server.pem",
             "--tls-key", "{dir}/server.key"]),
    ("silent", ["--port", "18725", "--control-port", "18726"]),
    ("pingerror", ["--port", "18728", "--control-port", "18729"]),
    ("close", ["--port", "18731", "--control-port", "18732"]),
    ("faults", ["--port", "18734", "--control-port", "18735", "--unterminated", "bet",
                "--close", "leave"]),
    ("sweep", ["--port", "18737", "--control-port", "18738"]),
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


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(directory):
    """A test CA and a server certificate for localhost and 127.0.0.1, fresh on every run."""
    for name in ("ca.key", "ca.pem", "ca.srl", "server.key", "server.csr", "server.ext",
                 "server.pem"):
        path = os.path.join(directory, name)
        if os.path.exists(path):
            os.remove(path)
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-out", "ca.key", cwd=directory)
    openssl("req", "-new", "-x509", "-key", "ca.key", "-subj", "/CN=Game Link Test CA",
            "-days", "2", "-sha256", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-out", "ca.pem", cwd=directory)
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-out", "server.key", cwd=directory)
    with open(os.path.join(directory, "server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("req", "-new", "-key", "server.key", "-subj", "/CN=localhost", "-out", "server.csr",
            cwd=directory)
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-sha256", "-extfile", "server.ext",
            "-out", "server.pem", cwd=directory)


def start(source_dir, directory):
    # Simulators of an earlier run that was not cleaned up would hold the ports.
    stop(source_dir, directory, quiet=True)
    busy = [port for _, args in SERVERS for port in ports_of(args) if not port_is_free(port)]
    if busy:
        print("server link fixture: ports in use: " + ", ".join(map(str, busy)) +
              " (the link tests need 18720-18738 free)", file=sys.stderr)
        return 1
    make_certificates(directory)
    script = os.path.join(source_dir, "game-server", "game_server.py")
    for name, args in SERVERS:
        log = os.path.join(directory, name + ".log")
        if os.path.exists(log):
            os.remove(log)
        command = [sys.executable, script, "--daemon",
                   "--pid-file", os.path.join(directory, name + ".pid"),
                   "--log", log, "--session-prefix", name + "-"]
        command += [word.format(dir=directory) for word in args]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        if result.returncode != 0:
            print("server link fixture: simulator '%s' did not start: %s" %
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
            print("server link fixture: stopping '%s': %s" % (name, result.stderr.strip()),
                  file=sys.stderr)
            failed = 1
    return failed


def main(argv):
    if len(argv) != 4 or argv[1] not in ("start", "stop"):
        print(__doc__, file=sys.stderr)
        return 2
    source_dir, binary_dir = argv[2], argv[3]
    directory = os.path.join(binary_dir, "gateway_links")
    os.makedirs(directory, exist_ok=True)
    if argv[1] == "start":
        return start(source_dir, directory)
    return stop(source_dir, directory)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
