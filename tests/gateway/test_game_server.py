"""The game server simulator that the gateway tests and the demo run against: sessions, pings,
authentication demands, faults switched on per run and at run time, the HTTP link, TLS, the
traffic log and the background mode.

Run as: python3 test_game_server.py SOURCE_DIR BINARY_DIR"""
import http.client
import os
import random
import re
import select
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from fixture_tools import port_is_free, run_test  # noqa: E402

# The simulators of the C++ tests' fixture (18720-18789) start while this script runs, and
# the benchmark and the whole-program test use 18790-18819: this script keeps to the ports below.
PORT_RANGE = (18700, 18720)
START_TIMEOUT = 20  # the interpreter alone takes over a second on a busy build machine
SILENCE = 0.5

SOURCE_DIR = ""
WORK_DIR = ""


def server_script():
    return os.path.join(SOURCE_DIR, "game-server", "game_server.py")


def free_ports(count):
    """A block of free ports in the test range; tests running at the same time start at random
    places so that they seldom meet."""
    first, end = PORT_RANGE
    starts = list(range(first, end - count + 1, count))
    random.shuffle(starts)
    for start in starts:
        block = list(range(start, start + count))
        if all(port_is_free(port) for port in block):
            return block
    raise AssertionError("no free ports left in the test range")


# ---------------------------------------------------------------------------------------------
# Helpers


class Simulator:
    """The simulator in the foreground with a game port, an HTTP port and a control port."""

    def __init__(self, *options, name="sim"):
        self.options = list(options)
        self.log_path = os.path.join(WORK_DIR, f"{name}-{time.monotonic_ns()}.log")
        self.process = None

    def __enter__(self):
        for _ in range(5):  # another test may take a probed port before we bind it
            self.port, self.http_port, self.control_port = free_ports(3)
            self.process = subprocess.Popen(
                [sys.executable, server_script(), "--port", str(self.port), "--http-port",
                 str(self.http_port), "--control-port", str(self.control_port), "--log",
                 self.log_path, "--session-prefix", "t-"] + self.options,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            ready = read_line(self.process.stdout, START_TIMEOUT)
            if ready.startswith(b"ready"):
                return self
            self.process.kill()
            _, error = self.process.communicate()
            if b"cannot start" not in error:
                raise AssertionError(f"simulator did not start: {ready!r} {error!r}")
        raise AssertionError("simulator found no free ports")

    def __exit__(self, *exc):
        try:
            self.control("quit")
            self.process.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired, AssertionError):
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()

    def control(self, line):
        with socket.create_connection(("127.0.0.1", self.control_port), timeout=5) as sock:
            sock.sendall(line.encode() + b"\n")
            answer = sock.makefile("rb").readline().decode().strip()
        return answer

    def set(self, line):
        answer = self.control(line)
        assert answer == "ok", f"{line!r} -> {answer!r}"

    def client(self, tls=None):
        return GameClient(self.port, tls)

    def log(self):
        return read_log(self.log_path)


def read_line(stream, timeout):
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([stream], [], [], remaining)[0]:
            break
        byte = os.read(stream.fileno(), 1)
        if not byte:
            break
        line += byte
    return line


class GameClient:
    """A game connection speaking zero-terminated messages."""

    def __init__(self, port, tls=None):
        sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        if tls is not None:
            sock = tls.wrap_socket(sock, server_hostname="localhost")
        self.sock = sock
        self.pending = b""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.sock.close()

    def send(self, message):
        if isinstance(message, str):
            message = message.encode("cp1251")
        self.sock.sendall(message + b"\0")

    def receive(self, timeout=5.0):
        deadline = time.monotonic() + timeout
        while b"\0" not in self.pending:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"no complete answer within {timeout} s: {self.pending!r}")
            self.sock.settimeout(remaining)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                raise AssertionError(f"connection closed; unfinished answer {self.pending!r}")
            self.pending += data
        answer, self.pending = self.pending.split(b"\0", 1)
        return answer.decode("cp1251")

    def exchange(self, message):
        self.send(message)
        return self.receive()

    def outcome(self, seconds=SILENCE):
        """What happens next on the connection within the time: "closed", "silent", or the bytes
        that arrived."""
        self.sock.settimeout(seconds)
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return "silent"
        except ConnectionResetError:
            return "closed"
        return data if data else "closed"


def answer_of(text):
    """The attributes and text of the single server element of an answer."""
    element = ET.fromstring(text)
    assert element.tag == "server", text
    return dict(element.attrib, text=element.text or "")


def http_post(port, body, headers=None, timeout=5.0):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        all_headers = {"Content-Type": "application/x-www-form-urlencoded"}
        all_headers.update(headers or {})
        connection.request("POST", "/game?room=1", body=body, headers=all_headers)
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


LOG_LINE = re.compile(rb"^(\S+) (\S+) conn=(\S+) session=(\S+) (recv|send|event) (.*)$")


def read_log(path):
    records = []
    with open(path, "rb") as file:
        for raw in file.read().split(b"\n")[:-1]:
            match = LOG_LINE.match(raw)
            assert match, f"log line of unknown shape: {raw!r}"
            _, transport, conn, session, direction, text = match.groups()
            records.append((transport.decode(), conn.decode(), session.decode(),
                            direction.decode(), text))
    return records


def traffic(records):
    """The recv/send lines as (transport, conn, session, direction, text) without events."""
    return [r for r in records if r[3] in ("recv", "send")]


def wait_for(condition, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


# ---------------------------------------------------------------------------------------------
# Tests on one shared simulator; each starts from the start-up behaviour


def test_connect_opens_and_resumes_sessions(sim):
    with sim.client() as first, sim.client() as second:
        opened = answer_of(first.exchange('<client command="connect" session=""/>'))
        assert opened["command"] == "connect" and opened["status"] == "ok", opened
        session = opened["session"]
        assert session.startswith("t-"), opened
        other = answer_of(second.exchange('<client command="connect"/>'))["session"]
        assert other and other != session
    with sim.client() as again:
        resumed = again.exchange(f'<client command="connect" session="{session}"/>')
        assert resumed == f'<server command="connect" status="ok" session="{session}"/>'
        for command in ("userinfo", "start"):
            answer = answer_of(again.exchange(f'<client command="{command}" session="{session}"/>'))
            assert (answer["command"], answer["status"], answer["session"]) == (
                command, "ok", session), answer
        unknown = answer_of(again.exchange('<client command="connect" session="t-999"/>'))
        assert unknown["status"] == "error" and unknown["text"] == "unknown session", unknown
    listed = sim.control("sessions").split()
    assert listed[0] == "ok" and session in listed and other in listed, listed


def test_ping_answered_and_messages_framed(sim):
    with sim.client() as client:
        assert client.exchange('<client command="ping"/>') == '<server command="ping" status="ok" />'
        # Two messages in one segment get two answers, in order.
        client.sock.sendall(b'<client command="ping"/>\0<client command="connect"/>\0')
        assert answer_of(client.receive())["command"] == "ping"
        assert answer_of(client.receive())["command"] == "connect"
        # A message in two pieces is answered once it is complete, not before.
        client.sock.sendall(b'<client comm')
        assert client.outcome(0.3) == "silent"
        client.sock.sendall(b'and="ping"/>\0')
        assert answer_of(client.receive())["status"] == "ok"


def test_messages_follow_their_session(sim):
    with sim.client() as client:
        session = answer_of(client.exchange('<client command="connect"/>'))["session"]
        # Without an attribute a message belongs to the session opened on its connection.
        bet = answer_of(client.exchange('<client command="bet" amount="5"/>'))
        assert (bet["command"], bet["status"], bet["session"]) == ("bet", "ok", session), bet
    with sim.client() as client:
        lost = answer_of(client.exchange('<client command="bet"/>'))
        assert lost["status"] == "error" and lost["text"] == "no session", lost
        # The gateway puts its session attribute in front of the client's own: the first counts.
        twice = answer_of(client.exchange(
            f'<client session="{session}" command="bet" session="t-777"/>'))
        assert twice["status"] == "ok" and twice["session"] == session, twice
        # Several elements in one message: one answer holding one element per element.
        both = client.exchange('<client command="ping"/><client command="bet"/>')
        assert both == ('<server command="ping" status="ok" />'
                        f'<server command="bet" status="ok" session="{session}"/>'), both
        strange = answer_of(client.exchange("<hello/>"))
        assert strange["status"] == "error" and "hello" in strange["text"], strange
        blob = client.exchange('<client command="blob" size="16383"/>')
        assert len(blob) == 16383 and answer_of(blob)["status"] == "ok"
        assert sim.control(f"forget {session}") == "ok 1"
        gone = answer_of(client.exchange(f'<client session="{session}" command="bet"/>'))
        assert gone["status"] == "error" and gone["text"] == "unknown session", gone


def test_http_auth_only_demand(sim):
    auth = '<client command="auth" login="player" password="secret"/>'
    with sim.client() as client:
        session = answer_of(client.exchange('<client command="connect"/>'))["session"]
        assert answer_of(client.exchange(auth))["status"] == "ok"
        sim.set("set http_auth_only on")
        for command, kind in (("auth", "auth"), ("auth_guest", "auth"), ("register", "register")):
            demand = client.exchange(f'<client command="{command}" login="a" password="b"/>')
            assert demand == f'<server command="{kind}" status="error">http_auth_only</server>', \
                demand
        # The same request over HTTP is accepted: that is where the demand sends it.
        status, _, body = http_post(sim.http_port, f'<client session="{session}"'
                                    + auth[len("<client"):])
        answer = answer_of(body.decode())
        assert status == 200 and answer["status"] == "ok" and answer["session"] == session, body
        assert answer_of(client.exchange('<client command="ping"/>'))["status"] == "ok"
        sim.set("set http_auth_only off")
        assert answer_of(client.exchange(auth))["status"] == "ok"
        sim.set("set auth_fail on")
        refused = answer_of(client.exchange(auth))
        assert refused["status"] == "fail" and refused["text"] != "http_auth_only", refused


def test_silence(sim):
    with sim.client() as client:
        client.exchange('<client command="connect"/>')
        sim.set("set silent on")
        client.send('<client command="ping"/>')
        assert client.outcome() == "silent"
        sim.set("set silent off")
        # The swallowed ping stays unanswered: the next answer is the next request's.
        assert answer_of(client.exchange('<client command="bet"/>'))["command"] == "bet"
        assert client.outcome(0.2) == "silent"
        sim.set("set silent ping")
        assert answer_of(client.exchange('<client command="bet"/>'))["status"] == "ok"
        client.send('<client command="ping"/>')
        assert client.outcome() == "silent"


def test_close(sim):
    sim.set("set close on")
    with sim.client() as client:
        client.send('<client command="connect"/>')
        assert client.outcome() == "closed"
    sim.set("set close bet,spin")
    with sim.client() as client:
        assert answer_of(client.exchange('<client command="ping"/>'))["status"] == "ok"
        client.send('<client command="spin"/>')
        assert client.outcome() == "closed"


def test_ping_error(sim):
    sim.set("set ping_error on")
    with sim.client() as client:
        answer = answer_of(client.exchange('<client command="ping"/>'))
        assert answer["command"] == "ping" and answer["status"] == "error", answer
        assert answer_of(client.exchange('<client command="connect"/>'))["status"] == "ok"


def test_unterminated_split_and_delay(sim):
    sim.set("set unterminated ping")
    with sim.client() as client:
        client.send('<client command="ping"/>')
        time.sleep(0.3)
        data = client.outcome()
        assert data == b'<server command="ping" status="ok" />', data
    sim.set("reset")
    sim.set("set split on")
    pieces_seen = False
    with sim.client() as client:
        # A busy machine may wake the reader only after both pieces are in: try a few times.
        for _ in range(3):
            client.send('<client command="ping"/>')
            first = client.outcome(2.0)
            assert isinstance(first, bytes), first
            pieces_seen = pieces_seen or b"\0" not in first
            client.pending = first
            assert client.receive() == '<server command="ping" status="ok" />'
            if pieces_seen:
                break
    assert pieces_seen, "the answer always came in one piece"
    sim.set("reset")
    sim.set("set delay 400")
    with sim.client() as client:
        started = time.monotonic()
        client.exchange('<client command="ping"/>')
        assert time.monotonic() - started >= 0.4


def test_kick_and_refuse(sim):
    with sim.client() as kept, sim.client() as kicked:
        kept.exchange('<client command="connect"/>')
        session = answer_of(kicked.exchange('<client command="connect"/>'))["session"]
        assert sim.control(f"kick {session}") == "ok 1"
        assert kicked.outcome() == "closed"
        assert answer_of(kept.exchange('<client command="ping"/>'))["status"] == "ok"
    sim.set("refuse on")
    try:
        GameClient(sim.port).sock.close()
        raise AssertionError("a refusing server accepted a connection")
    except ConnectionRefusedError:
        pass
    assert "refuse=on" in sim.control("status")
    sim.set("refuse off")
    with sim.client() as client:
        assert answer_of(client.exchange('<client command="ping"/>'))["status"] == "ok"


def test_http_link(sim):
    connection = http.client.HTTPConnection("127.0.0.1", sim.http_port, timeout=5)
    connection.request("HEAD", "/game")
    probe = connection.getresponse()
    probe.read()
    assert probe.status == 200 and probe.getheader("Via") is None
    connection.close()
    status, headers, body = http_post(sim.http_port, '<client command="connect" session=""/>')
    assert status == 200 and headers["Content-Length"] == str(len(body)), headers
    session = answer_of(body.decode())["session"]
    assert b"\0" not in body
    status, _, body = http_post(sim.http_port, '<client command="ping"/>')
    assert body == b'<server command="ping" status="ok" />'
    # A message of a session known from the TCP port or an earlier post.
    status, _, body = http_post(sim.http_port, f'<client session="{session}" command="bet"/>')
    assert answer_of(body.decode())["session"] == session
    # A chunked, deflated body is read like a plain one.
    deflated = zlib.compress(f'<client session="{session}" command="spin"/>'.encode())
    connection = http.client.HTTPConnection("127.0.0.1", sim.http_port, timeout=5)
    connection.request("POST", "/game", body=iter([deflated[:5], deflated[5:]]),
                       headers={"Content-Encoding": "deflate", "Transfer-Encoding": "chunked"},
                       encode_chunked=True)
    response = connection.getresponse()
    assert answer_of(response.read().decode())["command"] == "spin"
    connection.close()
    status, _, _ = http_post(sim.http_port, b"\x78\x9c garbage",
                             headers={"Content-Encoding": "deflate"})
    assert status == 400
    connection = http.client.HTTPConnection("127.0.0.1", sim.http_port, timeout=5)
    connection.request("GET", "/game")
    assert connection.getresponse().status == 405
    connection.close()


def test_http_faults_and_basic_demand(sim):
    sim.set("set close on")
    try:
        http_post(sim.http_port, '<client command="ping"/>')
        raise AssertionError("an answer came although the server closes")
    except (http.client.RemoteDisconnected, ConnectionResetError):
        pass
    sim.set("reset")
    sim.set("set silent on")
    try:
        http_post(sim.http_port, '<client command="ping"/>', timeout=SILENCE)
        raise AssertionError("an answer came although the server is silent")
    except socket.timeout:
        pass
    sim.set("reset")
    sim.set("set basic player:s3cret")
    status, headers, _ = http_post(sim.http_port, '<client command="ping"/>')
    assert status == 401 and headers["WWW-Authenticate"] == 'Basic realm="game server"', headers
    wrong = {"Authorization": "Basic cGxheWVyOndyb25n"}  # player:wrong
    assert http_post(sim.http_port, '<client command="ping"/>', wrong)[0] == 401
    right = {"Authorization": "Basic cGxheWVyOnMzY3JldA=="}  # player:s3cret
    status, _, body = http_post(sim.http_port, '<client command="ping"/>', right)
    assert status == 200 and answer_of(body.decode())["status"] == "ok"
    log = b"\n".join(record[4] for record in sim.log())
    assert b"user player refused" in log and b"s3cret" not in log


def test_log_records_every_message(sim):
    first_line = len(sim.log())
    with sim.client() as one, sim.client() as two:
        session = answer_of(one.exchange('<client command="connect"/>'))["session"]
        two.exchange('<client command="ping"/>')
        one.exchange("<client command=\"chat\" text=\"строка\\with\nbreak\"/>")
    http_post(sim.http_port, f'<client session="{session}" command="bet"/>')
    # Lines are written as the messages pass; the closes follow soon after.
    wait_for(lambda: sum(r[3] == "event" and r[4] == b"closed by client"
                         for r in sim.log()[first_line:]) >= 2)
    records = traffic(sim.log()[first_line:])
    tcp_one = [r for r in records if r[0] == "tcp" and r[1] == records[0][1]]
    assert [(r[2], r[3], r[4]) for r in tcp_one] == [
        ("-", "recv", b'<client command="connect"/>'),
        (session, "send", f'<server command="connect" status="ok" session="{session}"/>'.encode()),
        (session, "recv", "<client command=\"chat\" text=\"строка\\\\with\\nbreak\"/>"
         .encode("cp1251")),
        (session, "send", f'<server command="chat" status="ok" session="{session}"/>'.encode()),
    ], tcp_one
    tcp_two = [r for r in records if r[0] == "tcp" and r[1] != records[0][1]]
    assert [(r[2], r[3]) for r in tcp_two] == [("-", "recv"), ("-", "send")], tcp_two
    over_http = [r for r in records if r[0] == "http"]
    assert [(r[2], r[3]) for r in over_http] == [(session, "recv"), (session, "send")], over_http
    assert len({r[1] for r in records}) == 3, "each connection has its own id"
    events = [r for r in sim.log()[first_line:] if r[3] == "event"]
    assert any(r[4].startswith(b"connected from 127.0.0.1:") for r in events), events


SHARED_TESTS = [
    test_connect_opens_and_resumes_sessions,
    test_ping_answered_and_messages_framed,
    test_messages_follow_their_session,
    test_http_auth_only_demand,
    test_silence,
    test_close,
    test_ping_error,
    test_unterminated_split_and_delay,
    test_kick_and_refuse,
    test_http_link,
    test_http_faults_and_basic_demand,
    test_log_records_every_message,
]


# ---------------------------------------------------------------------------------------------
# Tests with a simulator of their own


def test_behaviours_from_the_command_line():
    with Simulator("--http-auth-only", "--ping-error", "--close", "quit", "--silent", "wait",
                   name="options") as sim:
        status = sim.control("status")
        for expected in ("http_auth_only=on", "ping_error=on", "close=quit", "silent=wait",
                         "split=off"):
            assert expected in status, status
        with sim.client() as client:
            assert answer_of(client.exchange('<client command="ping"/>'))["status"] == "error"
            demand = answer_of(client.exchange('<client command="auth"/>'))
            assert demand["text"] == "http_auth_only", demand
            client.send('<client command="wait"/>')
            assert client.outcome() == "silent"
            client.send('<client command="quit"/>')
            assert client.outcome() == "closed"
        # reset goes back to what the command line asked for, not to nothing.
        sim.set("set ping_error off")
        sim.set("reset")
        assert "ping_error=on" in sim.control("status")


def test_auth_token_from_the_command_line():
    with Simulator("--auth-token", "tok-9", name="token") as sim:
        with sim.client() as client:
            session = answer_of(client.exchange('<client command="connect"/>'))["session"]
            accepted = answer_of(client.exchange('<client command="auth" password="p"/>'))
            assert (accepted["status"], accepted["session"], accepted["token"]) == (
                "ok", session, "tok-9"), accepted
            assert "token" not in answer_of(client.exchange('<client command="bet"/>'))
            sim.set("set auth_fail on")
            assert "token" not in answer_of(client.exchange('<client command="auth"/>'))


def make_certificate(directory):
    cert = os.path.join(directory, "server.pem")
    config = os.path.join(directory, "openssl.cnf")
    with open(config, "w") as file:
        file.write("[req]\ndistinguished_name=dn\nx509_extensions=ext\nprompt=no\n"
                   "[dn]\nCN=localhost\n"
                   "[ext]\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-config", config, "-keyout", cert, "-out", cert],
                   check=True, capture_output=True)
    return cert


def test_tls_game_port():
    cert = make_certificate(WORK_DIR)
    with Simulator("--tls-cert", cert, "--http-tls", name="tls") as sim:
        context = ssl.create_default_context(cafile=cert)
        # A client that does not speak TLS gets nothing, and the port goes on serving.
        with sim.client() as plain:
            plain.send('<client command="ping"/>')
            assert plain.outcome(3.0) in ("closed", "silent")
        with sim.client(context) as client:
            opened = answer_of(client.exchange('<client command="connect"/>'))
            assert opened["status"] == "ok", opened
        connection = http.client.HTTPSConnection("localhost", sim.http_port, timeout=5,
                                                 context=context)
        connection.request("POST", "/game", body='<client command="ping"/>')
        assert connection.getresponse().read() == b'<server command="ping" status="ok" />'
        connection.close()
        transports = {r[0] for r in sim.log() if r[3] == "send"}
        assert transports == {"tls", "https"}, transports


def test_background_run_with_pid_file():
    serve = os.path.join(SOURCE_DIR, "game-server", "serve.sh")
    pid_file = os.path.join(WORK_DIR, "sim.pid")
    log = os.path.join(WORK_DIR, "background.log")
    for _ in range(5):
        port, control = free_ports(2)
        started = subprocess.run(["sh", serve, "start", "--pid-file", pid_file, "--port",
                                  str(port), "--control-port", str(control), "--log", log],
                                 capture_output=True, timeout=START_TIMEOUT)
        if b"cannot start" not in started.stderr:
            break
    assert started.returncode == 0 and started.stdout.startswith(b"ready"), started
    with open(pid_file) as file:
        pid = int(file.read())
    try:
        with GameClient(port) as client:
            assert answer_of(client.exchange('<client command="ping"/>'))["status"] == "ok"
        running = subprocess.run(["sh", serve, "status", "--pid-file", pid_file],
                                 capture_output=True)
        assert running.returncode == 0 and f"pid={pid}".encode() in running.stdout, running
        stopped = subprocess.run(["sh", serve, "stop", "--pid-file", pid_file],
                                 capture_output=True, timeout=20)
        assert stopped.returncode == 0, stopped
        assert not os.path.exists(pid_file)
        assert wait_for(lambda: port_is_free(port))
        assert b"event stopped" in open(log, "rb").read()
    finally:
        if os.path.exists(pid_file):
            subprocess.run(["sh", serve, "stop", "--pid-file", pid_file], capture_output=True)
    # A stale pid file that names another program's process must not end that process.
    other = subprocess.Popen(["sleep", "30"])
    try:
        with open(pid_file, "w") as file:
            file.write(f"{other.pid}\n")
        refused = subprocess.run(["sh", serve, "stop", "--pid-file", pid_file],
                                 capture_output=True, timeout=20)
        assert refused.returncode == 1 and b"not a game server" in refused.stderr, refused
        assert other.poll() is None, "the unrelated process was ended"
    finally:
        other.kill()
        other.wait()


def test_bad_input_is_refused_clearly():
    script = server_script()
    cases = [
        ([], b"give --port, --http-port or both"),
        (["--port", "18719", "--silent", "bad name"], b"expected on, off, all"),
        (["--port", "70000"], b"port out of range"),
        (["--port", "18719", "--daemon"], b"--daemon needs --pid-file"),
        (["--port", "18719", "--http-tls"], b"need --tls-cert"),
    ]
    for arguments, message in cases:
        result = subprocess.run([sys.executable, script] + arguments, capture_output=True,
                                timeout=START_TIMEOUT)
        assert result.returncode == 2 and message in result.stderr, (arguments, result)
    holder = socket.create_server(("127.0.0.1", free_ports(1)[0]))
    try:
        busy = holder.getsockname()[1]
        result = subprocess.run([sys.executable, script, "--port", str(busy)],
                                capture_output=True, timeout=START_TIMEOUT)
        assert result.returncode == 1 and b"cannot start" in result.stderr, result
    finally:
        holder.close()
    with Simulator(name="control") as sim:
        for line, answer in (("launch rockets", "error unknown command 'launch rockets'"),
                             ("set delay soon", "error delay wants milliseconds, got 'soon'"),
                             ("set silent a b", "error unknown command 'set silent a b'"),
                             ("set basic nocolon", "error expected USER:PASSWORD or off"),
                             ("set volume 3", "error unknown behaviour 'volume'")):
            assert sim.control(line) == answer, (line, sim.control(line))
        assert sim.control("ping") == "ok"


OWN_TESTS = [
    test_behaviours_from_the_command_line,
    test_auth_token_from_the_command_line,
    test_tls_game_port,
    test_background_run_with_pid_file,
    test_bad_input_is_refused_clearly,
]



def main():
    global SOURCE_DIR, WORK_DIR
    SOURCE_DIR = sys.argv[1]
    binary_dir = sys.argv[2]
    os.makedirs(binary_dir, exist_ok=True)
    WORK_DIR = tempfile.mkdtemp(prefix="game-server-test-", dir=binary_dir)
    results = []
    with Simulator(name="shared") as sim:
        for test in SHARED_TESTS:
            sim.control("reset")
            results.append(run_test(test.__name__, lambda: test(sim)))
    for test in OWN_TESTS:
        results.append(run_test(test.__name__, test))
    failed = results.count(False)
    if not failed:
        shutil.rmtree(WORK_DIR, ignore_errors=True)
    else:
        print(f"logs kept in {WORK_DIR}")
    print(f"{results.count(True)} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
