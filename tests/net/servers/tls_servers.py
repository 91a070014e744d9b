#!/usr/bin/env python3
"""Starts or stops the TLS test peers on loopback.

  tls_servers.py start SOURCE_DIR BINARY_DIR
  tls_servers.py stop SOURCE_DIR BINARY_DIR

"start" makes a test CA and three server certificates in BINARY_DIR/net_tls (fresh on
every run) and starts one `openssl s_server -www` per certificate:

  18443  signed by the test CA, for localhost and 127.0.0.1 (trusted with ca.pem)
  18444  signed by the test CA, for other.example only (wrong host name)
  18445  self-signed, for localhost and 127.0.0.1 (never trusted)
  18446  the other.example certificate, but the trusted one for a client that sends the
         server name "localhost" (shows that the name is sent)

It also starts the scripted HTTP peer (http_script_server.py) over TLS, recording requests
in BINARY_DIR/net_tls/records:

  18580  the trusted certificate (localhost, 127.0.0.1)
  18581  the other.example certificate (wrong host name)
  18582  the self-signed certificate

"stop" ends the servers recorded in the pid files.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from fixture_tools import port_open, start_detached, stop_pid_file, wait_port  # noqa: E402

SERVERS = [
    (18443, "trusted"),
    (18444, "otherhost"),
    (18445, "selfsigned"),
    (18446, "nameswitch"),
]

# The scripted HTTPS peers: port, pid file name, certificate.
SCRIPT_SERVERS = [
    (18580, "https_trusted", "trusted"),
    (18581, "https_otherhost", "otherhost"),
    (18582, "https_selfsigned", "selfsigned"),
]


def run(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def new_key(name, cwd):
    run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1",
        "-out", name + ".key", cwd=cwd)


def make_certificates(directory):
    os.makedirs(directory, exist_ok=True)
    for name in os.listdir(directory):
        if name.endswith((".pem", ".key", ".csr", ".ext", ".srl")):
            os.remove(os.path.join(directory, name))

    new_key("ca", directory)
    run("req", "-new", "-x509", "-key", "ca.key", "-subj", "/CN=Launcher Test CA",
        "-days", "2", "-sha256", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-out", "ca.pem", cwd=directory)

    leaf = ("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\nsubjectAltName={}\n")
    for name, san in (("trusted", "DNS:localhost,IP:127.0.0.1"),
                      ("otherhost", "DNS:other.example")):
        new_key(name, directory)
        write(os.path.join(directory, name + ".ext"), leaf.format(san))
        run("req", "-new", "-key", name + ".key", "-subj", "/CN=" + name,
            "-out", name + ".csr", cwd=directory)
        run("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-sha256", "-extfile", name + ".ext",
            "-out", name + ".pem", cwd=directory)

    new_key("selfsigned", directory)
    run("req", "-new", "-x509", "-key", "selfsigned.key", "-subj", "/CN=localhost",
        "-days", "2", "-sha256", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
        "-out", "selfsigned.pem", cwd=directory)


def stop(directory):
    for port, name in SERVERS + [(port, name) for port, name, _ in SCRIPT_SERVERS]:
        stop_pid_file(os.path.join(directory, name + ".pid"))


def start(directory):
    stop(directory)
    # Another test run's servers would answer with certificates of another CA.
    taken = [port for port, _ in SERVERS if port_open(port)]
    taken += [port for port, _, _ in SCRIPT_SERVERS if port_open(port)]
    if taken:
        sys.exit("ports %s are in use (another test run?)" % taken)
    make_certificates(directory)
    servers = []
    for port, name in SERVERS:
        command = ["openssl", "s_server", "-accept", "127.0.0.1:%d" % port, "-www", "-quiet"]
        if name == "nameswitch":
            command += ["-cert", "otherhost.pem", "-key", "otherhost.key",
                        "-servername", "localhost", "-cert2", "trusted.pem",
                        "-key2", "trusted.key"]
        else:
            command += ["-cert", name + ".pem", "-key", name + ".key"]
        servers.append((port, start_detached(command, os.path.join(directory, name + ".pid"),
                                             os.path.join(directory, name + ".log"),
                                             cwd=directory)))
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "http_script_server.py")
    records = os.path.join(directory, "records")
    for port, name, certificate in SCRIPT_SERVERS:
        command = [sys.executable, script, str(port), records, certificate + ".pem",
                   certificate + ".key"]
        servers.append((port, start_detached(command, os.path.join(directory, name + ".pid"),
                                             os.path.join(directory, name + ".log"),
                                             cwd=directory)))
    for port, server in servers:
        if not wait_port(port) or server.poll() is not None:
            stop(directory)
            sys.exit("the TLS peer on port %d did not start" % port)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__)
    directory = os.path.join(sys.argv[3], "net_tls")
    if sys.argv[1] == "start":
        start(directory)
    else:
        stop(directory)


if __name__ == "__main__":
    main()
