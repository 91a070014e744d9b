#!/usr/bin/env python3
"""Starts or stops a set of game server simulators on fixed loopback ports.

  SimulatorFixture.py start SOURCE_DIR BINARY_DIR [SET]
  SimulatorFixture.py stop SOURCE_DIR BINARY_DIR [SET]

SET is "gateway" (the default: the simulators of the gateway tests, a CTest fixture), "e2e"
(the whole-program gateway test), "shell" (the sample plug-in's tests, a CTest fixture) or
"bench" (the gateway benchmark). Every simulator of a set writes its traffic log and pid file
to BINARY_DIR/<folder of the set>. A test that switches faults at run time has a simulator of
its own, so that tests running side by side never see each other's faults.

gateway, folder gateway_simulators (ports 18720-18769; the tests' gateways listen on
18740-18754, 18758 and 18770-18788; 18757 is a test's listener that never accepts; 18759 and 18789
are never listened on):

  plain      tcp 18720  http 18721  control 18722   link tests, never switched
  tls        tcp 18723              control 18724   TLS with a test CA made at set-up
  silent     tcp 18725              control 18726   held-link test: falls silent
  pingerror  tcp 18728              control 18729   held-link test: answers pings with an error
  close      tcp 18731              control 18732   held-link test: closes the connection
  faults     tcp 18734              control 18735   "bet" answered without the zero byte,
                                                    "leave" answered by closing
  sweep      tcp 18737              control 18738   manager tests that forget sessions
  held       tcp 18755              control 18756   resume while held links fall silent
  relay      tcp 18760  http 18761  control 18762   relay tests, plain game server; accepted
                                                    authentication carries a token
  authonly   tcp 18763  http 18764  control 18765   demands authentication over HTTP
  busy       tcp 18766              control 18767   never answers "bet"
  web                   http 18768  control 18769   HTTP only

e2e, folder gateway_e2e:   e2e    tcp 18800  control 18802  (the program listens on 18810)
bench, folder bench-gateway: bench tcp 18790  control 18791  (the gateway listens on 18792)

shell, folder shell_simulators (ports 18830-18849; 18849 is never listened on):

  plugin     tcp 18830              control 18831   the sample games' table, never switched
  mute       tcp 18832              control 18833   reads every message, answers none

"start" fails with the list of busy ports when any of them is in use.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from fixture_tools import port_is_free  # noqa: E402

SETS = {
    "gateway": ("gateway_simulators", [
        ("plain", ["--port", "18720", "--http-port", "18721", "--control-port", "18722"]),
        ("tls", ["--port", "18723", "--control-port", "18724", "--tls-cert", "{dir}/server.pem",
                 "--tls-key", "{dir}/server.key"]),
        ("silent", ["--port", "18725", "--control-port", "18726"]),
        ("pingerror", ["--port", "18728", "--control-port", "18729"]),
        ("close", ["--port", "18731", "--control-port", "18732"]),
        ("faults", ["--port", "18734", "--control-port", "18735", "--unterminated", "bet",
                    "--close", "leave"]),
        ("sweep", ["--port", "18737", "--control-port", "18738"]),
        ("relay", ["--port", "18760", "--http-port", "18761", "--control-port", "18762",
                   "--auth-token", "relay-token-77"]),
        ("authonly", ["--port", "18763", "--http-port", "18764", "--control-port", "18765",
                      "--http-auth-only"]),
        ("held", ["--port", "18755", "--control-port", "18756"]),
        ("busy", ["--port", "18766", "--control-port", "18767", "--silent", "bet"]),
        ("web", ["--http-port", "18768", "--control-port", "18769"]),
    ]),
    "e2e": ("gateway_e2e", [
        ("e2e", ["--port", "18800", "--control-port", "18802"]),
    ]),
    "shell": ("shell_simulators", [
        ("plugin", ["--port", "18830", "--control-port", "18831"]),
        ("mute", ["--port", "18832", "--control-port", "18833", "--silent"]),
    ]),
    "bench": ("bench-gateway", [
        ("bench", ["--port", "18790", "--control-port", "18791"]),
    ]),
}


def ports_of(args):
    return [int(args[i + 1]) for i, word in enumerate(args) if word.endswith("port")]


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


def start(source_dir, directory, servers):
    # Simulators of an earlier run that was not cleaned up would hold the ports.
    stop(source_dir, directory, servers, quiet=True)
    busy = [port for _, args in servers for port in ports_of(args) if not port_is_free(port)]
    if busy:
        print("simulator fixture: ports in use: " + ", ".join(map(str, busy)), file=sys.stderr)
        return 1
    if any("{dir}/server.pem" in args for _, args in servers):
        make_certificates(directory)
    script = os.path.join(source_dir, "game-server", "game_server.py")
    for name, args in servers:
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
            print("simulator fixture: simulator '%s' did not start: %s" %
                  (name, result.stderr.strip()), file=sys.stderr)
            stop(source_dir, directory, servers, quiet=True)
            return 1
        print(name + ": " + result.stdout.strip())
    return 0


def stop(source_dir, directory, servers, quiet=False):
    script = os.path.join(source_dir, "game-server", "game_server.py")
    failed = 0
    for name, _ in servers:
        pid_file = os.path.join(directory, name + ".pid")
        if not os.path.exists(pid_file):
            continue
        result = subprocess.run([sys.executable, script, "stop", "--pid-file", pid_file],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0 and not quiet:
            print("simulator fixture: stopping '%s': %s" % (name, result.stderr.strip()),
                  file=sys.stderr)
            failed = 1
    return failed


def main(argv):
    if len(argv) not in (4, 5) or argv[1] not in ("start", "stop") or \
            (len(argv) == 5 and argv[4] not in SETS):
        print(__doc__, file=sys.stderr)
        return 2
    source_dir, binary_dir = argv[2], argv[3]
    folder, servers = SETS[argv[4] if len(argv) == 5 else "gateway"]
    directory = os.path.join(binary_dir, folder)
    os.makedirs(directory, exist_ok=True)
    if argv[1] == "start":
        return start(source_dir, directory, servers)
    return stop(source_dir, directory, servers)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
