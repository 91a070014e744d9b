#!/usr/bin/env python3
"""Game server simulator for the launcher's gateway: zero-terminated XML over TCP (optionally
TLS) and the same messages posted over HTTP, with faults that can be switched on per run and
at run time, and a traffic log that tests read.

    game_server.py --port P --http-port Q --control-port C --log FILE [options]
    game_server.py control --control-port C COMMAND [ARGS...]
    game_server.py status|stop --pid-file FILE

See README.md beside this file for the message rules, the control commands and the log format.
"""
import argparse
import base64
import datetime
import http.server
import os
import re
import secrets
import select
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time
import zlib

MAX_MESSAGE = 1 << 20  # a client that sends this much without a zero byte is cut off
POLL_SECONDS = 0.2
SPLIT_PAUSE_SECONDS = 0.05
TOGGLES = ("ping_error", "http_auth_only", "auth_fail")
TARGETED = ("silent", "close", "unterminated", "split")
COMMAND_NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_.-]*$")
SESSION_COMMANDS = ("connect", "userinfo", "start")


# ---------------------------------------------------------------------------------------------
# Messages


class Element:
    """One top-level element of a message: its name, its attributes in document order (a name
    may occur twice, the gateway adds its own session attribute in front of the client's) and
    the text that directly follows its start tag."""

    def __init__(self, name, attributes, first_text):
        self.name = name
        self.attributes = attributes
        self.first_text = first_text

    def attr(self, name, default=None):
        for key, value in self.attributes:
            if key == name:
                return value
        return default


START_TAG = re.compile(
    r"<([A-Za-z_:][A-Za-z0-9_:.-]*)((?:\s+[^\s=/>]+\s*=\s*(?:\"[^\"]*\"|'[^']*'))*)\s*(/?)>", re.S)
ATTRIBUTE = re.compile(r"([^\s=/>]+)\s*=\s*(?:\"([^\"]*)\"|'([^']*)')", re.S)
ENTITY = re.compile(r"&(#x[0-9A-Fa-f]+|#[0-9]+|quot|amp|lt|gt|apos);")
NAMED_ENTITIES = {"quot": '"', "amp": "&", "lt": "<", "gt": ">", "apos": "'"}


def unescape(text):
    def entity(match):
        name = match.group(1)
        if name.startswith("#x"):
            return chr(int(name[2:], 16))
        if name.startswith("#"):
            return chr(int(name[1:]))
        return NAMED_ENTITIES[name]

    return ENTITY.sub(entity, text)


def escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def top_elements(text):
    """Top-level elements of a message. Lenient on purpose: duplicate attributes are kept, and a
    malformed tail ends the scan instead of failing the whole message."""
    elements = []
    depth = 0
    pos = 0
    while True:
        pos = text.find("<", pos)
        if pos < 0:
            return elements
        for opener, closer in (("<!--", "-->"), ("<?", "?>"), ("<![CDATA[", "]]>"), ("<!", ">")):
            if text.startswith(opener, pos):
                end = text.find(closer, pos)
                if end < 0:
                    return elements
                pos = end + len(closer)
                break
        else:
            if text.startswith("</", pos):
                depth = max(0, depth - 1)
                end = text.find(">", pos)
                if end < 0:
                    return elements
                pos = end + 1
                continue
            match = START_TAG.match(text, pos)
            if not match:
                return elements
            pos = match.end()
            closed = match.group(3) == "/"
            if depth == 0:
                attributes = [(m.group(1), unescape(m.group(2) if m.group(2) is not None
                                                    else m.group(3)))
                              for m in ATTRIBUTE.finditer(match.group(2))]
                first_text = ""
                if not closed:
                    end = text.find("<", pos)
                    first_text = unescape(text[pos:] if end < 0 else text[pos:end])
                elements.append(Element(match.group(1), attributes, first_text))
            if not closed:
                depth += 1


# ---------------------------------------------------------------------------------------------
# Shared state


class Behaviour:
    """The faults and demands in force. Targeted faults hold None (off), "all", or a set of
    command names they apply to."""

    def __init__(self):
        self.silent = None
        self.close = None
        self.unterminated = None
        self.split = None
        self.ping_error = False
        self.http_auth_only = False
        self.auth_fail = False
        self.auth_token = None  # text of the token attribute of accepted authentication, or None
        self.delay_ms = 0
        self.basic = None  # (user, password) the HTTP port demands, or None
        self.realm = "game server"

    def copy(self):
        other = Behaviour()
        other.__dict__.update(self.__dict__)
        return other

    @staticmethod
    def parse_target(value):
        """"off" -> None; "on"/"all" -> "all"; "a,b" -> {"a", "b"}; raises ValueError."""
        value = value.strip()
        if value == "off":
            return None
        if value in ("on", "all"):
            return "all"
        names = [name.strip() for name in value.split(",") if name.strip()]
        if not names or not all(COMMAND_NAME.match(name) for name in names):
            raise ValueError(f"expected on, off, all or command names, got '{value}'")
        return frozenset(names)

    @staticmethod
    def parse_switch(value):
        if value in ("on", "1"):
            return True
        if value in ("off", "0"):
            return False
        raise ValueError(f"expected on or off, got '{value}'")

    @staticmethod
    def parse_basic(value):
        if value == "off":
            return None
        user, colon, password = value.partition(":")
        if not colon or not user:
            raise ValueError("expected USER:PASSWORD or off")
        return (user, password)

    def applies(self, name, commands):
        target = getattr(self, name)
        if target is None:
            return False
        return target == "all" or any(command in target for command in commands)

    def describe(self):
        def target(value):
            if value is None:
                return "off"
            return value if value == "all" else ",".join(sorted(value))

        parts = [f"{name}={target(getattr(self, name))}" for name in TARGETED]
        parts += [f"{name}={'on' if getattr(self, name) else 'off'}" for name in TOGGLES]
        parts.append(f"delay={self.delay_ms}")
        parts.append(f"basic={'on' if self.basic else 'off'}")
        return " ".join(parts)


class Sessions:
    """Game sessions the server knows; they outlive the connections that opened them."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.lock = threading.Lock()
        self.known = []
        self.counter = 0

    def add(self, session):
        with self.lock:
            if session not in self.known:
                self.known.append(session)

    def create(self):
        with self.lock:
            self.counter += 1
            session = f"{self.prefix}{self.counter}"
            self.known.append(session)
            return session

    def exists(self, session):
        with self.lock:
            return session in self.known

    def forget(self, session):
        with self.lock:
            if session == "all":
                count = len(self.known)
                self.known.clear()
                return count
            if session in self.known:
                self.known.remove(session)
                return 1
            return 0

    def all(self):
        with self.lock:
            return list(self.known)


def escape_log_bytes(data):
    out = bytearray()
    for byte in data:
        if byte == 0x5C:
            out += b"\\\\"
        elif byte == 0x0A:
            out += b"\\n"
        elif byte == 0x0D:
            out += b"\\r"
        elif byte < 0x20 and byte != 0x09:
            out += b"\\x%02x" % byte
        else:
            out.append(byte)
    return bytes(out)


class TrafficLog:
    """One line per message received or sent and per connection event:
    TIME TRANSPORT conn=ID session=ID|- recv|send|event TEXT
    The text is written byte for byte as it travelled (8-bit), without its zero byte; a
    backslash, CR, LF and other control bytes but tab are escaped so that a line stays a line."""

    def __init__(self, path):
        self.fd = None
        if path:
            self.fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        self.lock = threading.Lock()

    def write(self, transport, conn, session, direction, text):
        if self.fd is None:
            return
        if isinstance(text, str):
            text = text.encode("latin-1", "replace")
        stamp = datetime.datetime.now().isoformat(timespec="milliseconds")
        head = f"{stamp} {transport} conn={conn} session={session or '-'} {direction} "
        line = head.encode("ascii") + escape_log_bytes(text) + b"\n"
        with self.lock:
            os.write(self.fd, line)

    def close(self):
        with self.lock:
            if self.fd is not None:
                os.close(self.fd)
                self.fd = None


class Connection:
    """An open game connection (TCP, TLS, or an HTTP connection): what kick and stop close."""

    def __init__(self, conn_id, transport, sock):
        self.id = conn_id
        self.transport = transport
        self.sock = sock
        self.session = ""

    def drop(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Registry:
    def __init__(self):
        self.lock = threading.Lock()
        self.counter = 0
        self.open = {}

    def add(self, transport, sock):
        with self.lock:
            self.counter += 1
            conn = Connection(self.counter, transport, sock)
            self.open[conn.id] = conn
            return conn

    def remove(self, conn):
        with self.lock:
            self.open.pop(conn.id, None)

    def drop(self, session=None):
        with self.lock:
            chosen = [c for c in self.open.values() if session is None or c.session == session]
        for conn in chosen:
            conn.drop()
        return len(chosen)

    def count(self):
        with self.lock:
            return len(self.open)


# ---------------------------------------------------------------------------------------------
# What the server answers


class Reply:
    ANSWER, SILENT, CLOSE = "answer", "silent", "close"

    def __init__(self, action, text="", behaviour=None, commands=()):
        self.action = action
        self.text = text
        self.behaviour = behaviour
        self.commands = commands


class GameLogic:
    def __init__(self, server):
        self.server = server
        self.sessions = server.sessions

    def handle(self, text, transport, conn):
        """Decide the reply to one message. Over HTTP, authentication is always accepted:
        that is where the TCP port's http_auth_only demand sends it."""
        behaviour = self.server.behaviour_snapshot()
        elements = top_elements(text)
        commands = [e.attr("command", "") for e in elements if e.name == "client"]
        if behaviour.applies("close", commands):
            return Reply(Reply.CLOSE, behaviour=behaviour, commands=commands)
        if behaviour.applies("silent", commands):
            return Reply(Reply.SILENT, behaviour=behaviour, commands=commands)
        if behaviour.delay_ms:
            time.sleep(behaviour.delay_ms / 1000.0)
        if not elements:
            answer = '<server status="error">empty message</server>'
        else:
            answer = "".join(self.answer_element(e, transport, conn, behaviour)
                             for e in elements)
        return Reply(Reply.ANSWER, answer, behaviour, commands)

    def answer_element(self, element, transport, conn, behaviour):
        if element.name != "client":
            return f'<server status="error">unexpected element {escape(element.name)}</server>'
        command = element.attr("command", "")
        if command == "ping":
            if behaviour.ping_error:
                return '<server command="ping" status="error">ping refused</server>'
            return '<server command="ping" status="ok" />'
        if command in SESSION_COMMANDS:
            return self.open_session(element, command, conn)
        if command.startswith("auth") or command.startswith("register"):
            return self.authenticate(element, command, transport, conn, behaviour)
        session = element.attr("session", "") or conn.session
        if not session:
            return f'<server command="{escape(command)}" status="error">no session</server>'
        if not self.sessions.exists(session):
            return (f'<server command="{escape(command)}" status="error" '
                    f'session="{escape(session)}">unknown session</server>')
        conn.session = session
        if command == "blob":
            return self.blob(element, session)
        return f'<server command="{escape(command)}" status="ok" session="{escape(session)}"/>'

    def open_session(self, element, command, conn):
        session = element.attr("session", "")
        if not session:
            session = self.sessions.create()
        elif not self.sessions.exists(session):
            return (f'<server command="{command}" status="error" '
                    f'session="{escape(session)}">unknown session</server>')
        conn.session = session
        return f'<server command="{command}" status="ok" session="{escape(session)}"/>'

    def authenticate(self, element, command, transport, conn, behaviour):
        # The gateway recognises the diversion only for the commands auth and register.
        kind = "register" if command.startswith("register") else "auth"
        if behaviour.http_auth_only and transport in ("tcp", "tls"):
            return f'<server command="{kind}" status="error">http_auth_only</server>'
        if behaviour.auth_fail:
            return f'<server command="{kind}" status="fail">wrong user name or password</server>'
        token = f' token="{escape(behaviour.auth_token)}"' if behaviour.auth_token else ""
        session = element.attr("session", "") or conn.session
        if session and self.sessions.exists(session):
            conn.session = session
            return f'<server command="{kind}" status="ok" session="{escape(session)}"{token}/>'
        return f'<server command="{kind}" status="ok"{token}/>'

    @staticmethod
    def blob(element, session):
        """An answer of exactly `size` bytes (without its zero byte), to test long messages."""
        head = f'<server command="blob" status="ok" session="{escape(session)}">'
        tail = "</server>"
        try:
            size = int(element.attr("size", "0"))
        except ValueError:
            size = 0
        return head + "x" * max(0, size - len(head) - len(tail)) + tail


# ---------------------------------------------------------------------------------------------
# TCP game port


class TcpGamePort:
    def __init__(self, server, host, port, tls_context):
        self.server = server
        self.host = host
        self.port = port
        self.tls_context = tls_context
        self.transport = "tls" if tls_context else "tcp"
        self.listener = None
        self.thread = None
        self.lock = threading.Lock()

    def open(self):
        with self.lock:
            if self.listener is not None:
                return
            listener = socket.create_server((self.host, self.port), backlog=128)
            listener.settimeout(POLL_SECONDS)
            self.port = listener.getsockname()[1]
            self.listener = listener
            self.thread = threading.Thread(target=self.accept_loop, args=(listener,),
                                           daemon=True)
            self.thread.start()

    def close(self):
        with self.lock:
            listener, self.listener = self.listener, None
            thread, self.thread = self.thread, None
        if listener is not None:
            listener.close()
        if thread is not None:
            thread.join()

    def refusing(self):
        with self.lock:
            return self.listener is None

    def accept_loop(self, listener):
        while not self.server.stopping.is_set():
            try:
                sock, peer = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return  # closed by refuse or stop
            sock.settimeout(None)
            threading.Thread(target=self.serve, args=(sock, peer), daemon=True).start()

    def serve(self, sock, peer):
        log = self.server.log
        conn = self.server.registry.add(self.transport, sock)
        log.write(self.transport, conn.id, "", "event", f"connected from {peer[0]}:{peer[1]}")
        reason = "closed by client"
        try:
            if self.tls_context:
                sock.settimeout(10)
                sock = self.tls_context.wrap_socket(sock, server_side=True)
                sock.settimeout(None)
                conn.sock = sock
            reason = self.relay(sock, conn)
        except (OSError, ssl.SSLError) as error:
            reason = f"connection error: {error}"
        finally:
            self.server.registry.remove(conn)
            log.write(self.transport, conn.id, conn.session, "event", reason)
            try:
                sock.close()
            except OSError:
                pass

    def relay(self, sock, conn):
        pending = b""
        while not self.server.stopping.is_set():
            has_buffered = isinstance(sock, ssl.SSLSocket) and sock.pending()
            if not has_buffered:
                readable, _, _ = select.select([sock], [], [], POLL_SECONDS)
                if not readable:
                    continue
            data = sock.recv(65536)
            if not data:
                return "closed by client"
            pending += data
            while b"\0" in pending:
                message, pending = pending.split(b"\0", 1)
                if not self.answer(sock, conn, message):
                    return "closed by server (close)"
            if len(pending) > MAX_MESSAGE:
                return "closed by server (message without zero byte too long)"
        return "closed by server (stop)"

    def answer(self, sock, conn, message):
        """Answer one message; False when the connection is to be closed."""
        log = self.server.log
        text = message.decode("latin-1")
        session_named = next((e.attr("session", "") for e in top_elements(text)
                              if e.name == "client" and e.attr("session", "")), "")
        log.write(self.transport, conn.id, session_named or conn.session, "recv", message)
        reply = self.server.logic.handle(text, self.transport, conn)
        if reply.action == Reply.CLOSE:
            return False
        if reply.action == Reply.SILENT:
            log.write(self.transport, conn.id, conn.session, "event", "no answer (silent)")
            return True
        # Logged before it goes out, so that whoever holds the answer finds its line.
        log.write(self.transport, conn.id, conn.session, "send", reply.text)
        data = reply.text.encode("latin-1", "replace")
        if not reply.behaviour.applies("unterminated", reply.commands):
            data += b"\0"
        if reply.behaviour.applies("split", reply.commands) and len(data) > 1:
            half = len(data) // 2
            sock.sendall(data[:half])
            time.sleep(SPLIT_PAUSE_SECONDS)
            sock.sendall(data[half:])
        else:
            sock.sendall(data)
        return True


# ---------------------------------------------------------------------------------------------
# HTTP game port


class HttpGameHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "GameServerSimulator/1"
    timeout = 30  # an idle keep-alive connection is closed after this many seconds

    def setup(self):
        game = self.server.game
        if self.server.tls_context:
            # Handshake here, on the connection's own thread, so a stalled client cannot hold
            # up the accepts of others.
            self.request.settimeout(10)
            self.request = self.server.tls_context.wrap_socket(self.request, server_side=True)
        super().setup()
        self.transport = "https" if game.http_tls else "http"
        self.conn = game.registry.add(self.transport, self.connection)

    def finish(self):
        try:
            super().finish()
        finally:
            self.server.game.registry.remove(self.conn)
            if self.server.tls_context:
                self.connection.close()

    def log_message(self, format, *args):
        pass  # the traffic log records what matters

    def event(self, text):
        self.server.game.log.write(self.transport, self.conn.id, self.conn.session, "event", text)

    def respond(self, status, reason, body=b"", headers=()):
        head = [f"HTTP/1.1 {status} {reason}", "Content-Type: text/xml",
                f"Content-Length: {len(body)}"]
        head += [f"{name}: {value}" for name, value in headers]
        if self.close_connection:
            head.append("Connection: close")
        data = ("\r\n".join(head) + "\r\n\r\n").encode("latin-1")
        if self.command != "HEAD":
            data += body
        self.wfile.write(data)

    def authorised(self):
        """Check the Basic credentials when the port demands them; answer 401 otherwise."""
        basic = self.server.game.behaviour_snapshot()
        if basic.basic is None:
            return True
        user, password = basic.basic
        expected = "Basic " + base64.b64encode(f"{user}:{password}".encode("latin-1")).decode()
        given = self.headers.get("Authorization", "")
        if secrets.compare_digest(given.encode("latin-1", "replace"), expected.encode()):
            return True
        realm = basic.realm.replace('"', "'")
        # Only the user name is logged: the password stays out of the log.
        who = "none"
        if given.startswith("Basic "):
            try:
                who = base64.b64decode(given[6:]).decode("latin-1").partition(":")[0] or "none"
            except ValueError:
                who = "malformed"
        self.event(f"{self.command} {self.path} 401 (credentials of user {who} refused)")
        self.respond(401, "Unauthorized", b"authorization required",
                     [("WWW-Authenticate", f'Basic realm="{realm}"')])
        return False

    def do_HEAD(self):
        if self.authorised():
            self.event(f"HEAD {self.path} 200")
            self.respond(200, "OK")

    def do_GET(self):
        self.event(f"GET {self.path} 405")
        self.respond(405, "Method Not Allowed", b"post game messages", [("Allow", "POST, HEAD")])

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = bytearray()
            while True:
                size_line = self.rfile.readline(1024)
                size = int(size_line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass  # trailers
                    break
                body += self.rfile.read(size)
                self.rfile.readline(1024)
                if len(body) > MAX_MESSAGE:
                    raise ValueError("body too long")
        else:
            length = int(self.headers.get("Content-Length", "0") or "0")
            if length < 0 or length > MAX_MESSAGE:
                raise ValueError("bad content length")
            body = self.rfile.read(length)
        if self.headers.get("Content-Encoding", "").lower() == "deflate":
            body = zlib.decompress(bytes(body))
        return bytes(body)

    def do_POST(self):
        try:
            body = self.read_body()
        except (ValueError, zlib.error) as error:
            self.close_connection = True
            self.event(f"POST {self.path} 400 ({error})")
            self.respond(400, "Bad Request", b"bad request body")
            return
        if not self.authorised():
            return
        game = self.server.game
        text = body.decode("latin-1")
        if text.endswith("\0"):
            text = text[:-1]  # tolerate a client that posts the terminator too
        named = next((e.attr("session", "") for e in top_elements(text)
                      if e.name == "client" and e.attr("session", "")), "")
        game.log.write(self.transport, self.conn.id, named or self.conn.session, "recv", text)
        reply = game.logic.handle(text, self.transport, self.conn)
        if reply.action == Reply.CLOSE:
            self.close_connection = True
            self.event("closed by server (close)")
            self.conn.drop()
            return
        if reply.action == Reply.SILENT:
            self.event("no answer (silent)")
            self.hold_unanswered()
            return
        game.log.write(self.transport, self.conn.id, self.conn.session, "send", reply.text)
        self.respond(200, "OK", reply.text.encode("latin-1", "replace"))

    def hold_unanswered(self):
        """A silenced request never gets its answer; the connection ends when the client gives
        up or the server stops."""
        self.close_connection = True
        stopping = self.server.game.stopping
        while not stopping.is_set():
            readable, _, _ = select.select([self.connection], [], [], POLL_SECONDS)
            if readable:
                try:
                    if not self.connection.recv(1, socket.MSG_PEEK):
                        break
                except OSError:
                    break
                stopping.wait(POLL_SECONDS)  # more data from the client: keep ignoring it
        self.conn.drop()


class HttpGamePort(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, game, host, port, tls_context):
        self.game = game
        self.tls_context = tls_context
        super().__init__((host, port), HttpGameHandler)

    def handle_error(self, request, client_address):
        self.game.log.write("http", "-", "", "event", f"error: {sys.exc_info()[1]}")


# ---------------------------------------------------------------------------------------------
# Control channel


class ControlHandler(socketserver.StreamRequestHandler):
    def handle(self):
        for raw in self.rfile:
            line = raw.decode("utf-8", "replace").strip()
            if not line:
                continue
            game = self.server.game
            answer = game.control(line)
            self.wfile.write((answer + "\n").encode("utf-8"))
            if line == "quit":
                game.stop()  # after the answer has gone out: stopping ends the process
                return


class ControlPort(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, game, port):
        self.game = game
        # Loopback only, whatever --host says: these commands can stop the server.
        super().__init__(("127.0.0.1", port), ControlHandler)


# ---------------------------------------------------------------------------------------------
# The server


class GameServer:
    def __init__(self, options, behaviour):
        self.options = options
        self.initial = behaviour
        self.behaviour = behaviour.copy()
        self.behaviour_lock = threading.Lock()
        self.stopping = threading.Event()
        self.log = TrafficLog(options.log)
        self.sessions = Sessions(options.session_prefix)
        for session in options.session or []:
            self.sessions.add(session)
        self.registry = Registry()
        self.logic = GameLogic(self)
        self.tcp = None
        self.http = None
        self.control_port = None
        self.http_tls = False
        self.threads = []

    def behaviour_snapshot(self):
        with self.behaviour_lock:
            return self.behaviour.copy()

    def start(self):
        options = self.options
        context = None
        if options.tls_cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.minimum_version = ssl.TLSVersion.TLSv1_2
            context.load_cert_chain(options.tls_cert, options.tls_key or options.tls_cert)
        if options.port is not None:
            self.tcp = TcpGamePort(self, options.host, options.port, context)
            self.tcp.open()
        if options.http_port is not None:
            self.http_tls = bool(options.http_tls)
            self.http = HttpGamePort(self, options.host, options.http_port,
                                     context if options.http_tls else None)
            self.spawn(self.http.serve_forever, POLL_SECONDS)
        if options.control_port is not None:
            self.control_port = ControlPort(self, options.control_port)
            self.spawn(self.control_port.serve_forever, POLL_SECONDS)
        self.log.write("server", "-", "", "event", "started " + self.ports_text())

    def spawn(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        thread.start()
        self.threads.append(thread)

    def ports_text(self):
        parts = []
        if self.tcp:
            parts.append(f"{self.tcp.transport}={self.tcp.port}")
        if self.http:
            parts.append(f"{'https' if self.http_tls else 'http'}={self.http.server_address[1]}")
        if self.control_port:
            parts.append(f"control={self.control_port.server_address[1]}")
        return " ".join(parts)

    def stop(self):
        self.stopping.set()

    def shutdown(self):
        self.stopping.set()
        if self.control_port:
            self.control_port.shutdown()
            self.control_port.server_close()
        if self.http:
            self.http.shutdown()
            self.http.server_close()
        if self.tcp:
            self.tcp.close()
        self.registry.drop()
        self.log.write("server", "-", "", "event", "stopped")
        self.log.close()

    def control(self, line):
        words = line.split()
        command, args = words[0], words[1:]
        try:
            return self.run_control(command, args)
        except ValueError as error:
            return f"error {error}"

    def run_control(self, command, args):
        if command == "ping" and not args:
            return "ok"
        if command == "status" and not args:
            behaviour = self.behaviour_snapshot()
            refuse = "on" if self.tcp and self.tcp.refusing() else "off"
            return (f"ok {behaviour.describe()} refuse={refuse} "
                    f"sessions={len(self.sessions.all())} connections={self.registry.count()}")
        if command == "set" and len(args) == 2:
            self.set_behaviour(args[0], args[1])
            return "ok"
        if command == "reset" and not args:
            with self.behaviour_lock:
                self.behaviour = self.initial.copy()
            return "ok"
        if command == "kick" and len(args) <= 1:
            return f"ok {self.registry.drop(args[0] if args else None)}"
        if command == "forget" and len(args) == 1:
            return f"ok {self.sessions.forget(args[0])}"
        if command == "sessions" and not args:
            return " ".join(["ok"] + self.sessions.all())
        if command == "refuse" and len(args) == 1:
            if self.tcp is None:
                raise ValueError("no TCP game port")
            if Behaviour.parse_switch(args[0]):
                self.tcp.close()
            else:
                self.tcp.open()
            return "ok"
        if command == "quit" and not args:
            return "ok"  # the control handler stops the server once it has answered
        raise ValueError(f"unknown command '{' '.join([command] + args)}'")

    def set_behaviour(self, name, value):
        with self.behaviour_lock:
            if name in TARGETED:
                setattr(self.behaviour, name, Behaviour.parse_target(value))
            elif name in TOGGLES:
                setattr(self.behaviour, name, Behaviour.parse_switch(value))
            elif name == "delay":
                if not value.isdigit():
                    raise ValueError(f"delay wants milliseconds, got '{value}'")
                self.behaviour.delay_ms = int(value)
            elif name == "basic":
                self.behaviour.basic = Behaviour.parse_basic(value)
            else:
                raise ValueError(f"unknown behaviour '{name}'")


# ---------------------------------------------------------------------------------------------
# Command line


def port_number(text):
    value = int(text)
    if not 0 <= value <= 65535:
        raise argparse.ArgumentTypeError(f"port out of range: {text}")
    return value


def target_option(text):
    try:
        target = Behaviour.parse_target(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error))
    if target is None:
        raise argparse.ArgumentTypeError("use the option only to switch the fault on")
    return target


def basic_option(text):
    try:
        return Behaviour.parse_basic(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error))


def serve_parser():
    parser = argparse.ArgumentParser(
        prog="game_server.py",
        description="Game server simulator: zero-terminated XML over TCP, and over HTTP POST.")
    parser.add_argument("--host", default="127.0.0.1", help="address of the game ports")
    parser.add_argument("--port", type=port_number, help="TCP game port (0: any free port)")
    parser.add_argument("--http-port", type=port_number, help="HTTP game port")
    parser.add_argument("--control-port", type=port_number, help="control port on 127.0.0.1")
    parser.add_argument("--log", help="traffic log file (appended to)")
    parser.add_argument("--tls-cert", help="PEM certificate: the TCP game port speaks TLS")
    parser.add_argument("--tls-key", help="PEM private key (default: in the certificate file)")
    parser.add_argument("--http-tls", action="store_true", help="HTTPS on the HTTP game port")
    parser.add_argument("--session-prefix", default=None,
                        help="text before the number of every new session id")
    parser.add_argument("--session", action="append", metavar="ID",
                        help="a session known from the start, as of a player already logged in "
                             "(may be given more than once)")
    for name in TARGETED:
        parser.add_argument("--" + name.replace("_", "-"), nargs="?", const="all",
                            type=target_option, metavar="COMMANDS",
                            help=f"{name} for all messages, or for those of the given commands")
    parser.add_argument("--ping-error", action="store_true", help="answer pings with an error")
    parser.add_argument("--http-auth-only", action="store_true",
                        help="answer authentication over TCP with http_auth_only")
    parser.add_argument("--auth-fail", action="store_true", help="refuse every authentication")
    parser.add_argument("--auth-token", metavar="TEXT",
                        help="accepted authentication answers carry token=\"TEXT\"")
    parser.add_argument("--delay", type=int, default=0, metavar="MS",
                        help="wait this long before every answer")
    parser.add_argument("--http-basic", type=basic_option, metavar="USER:PASSWORD",
                        help="the HTTP port demands these Basic credentials")
    parser.add_argument("--http-realm", default="game server", help="realm of the Basic demand")
    parser.add_argument("--daemon", action="store_true",
                        help="run in the background once the ports listen")
    parser.add_argument("--pid-file", help="file that holds the process id while it runs")
    return parser


def parse_serve_options(argv):
    parser = serve_parser()
    options = parser.parse_args(argv)
    if options.port is None and options.http_port is None:
        parser.error("give --port, --http-port or both")
    if (options.tls_key or options.http_tls) and not options.tls_cert:
        parser.error("--tls-key and --http-tls need --tls-cert")
    if options.daemon and not options.pid_file:
        parser.error("--daemon needs --pid-file")
    if options.delay < 0:
        parser.error("--delay must not be negative")
    if options.session_prefix is None:
        options.session_prefix = secrets.token_hex(3) + "-"
    elif not re.match(r"^[A-Za-z0-9_.:-]*$", options.session_prefix):
        parser.error("--session-prefix may hold letters, digits and _ . : - only")
    behaviour = Behaviour()
    for name in TARGETED:
        setattr(behaviour, name, getattr(options, name))
    behaviour.ping_error = options.ping_error
    behaviour.http_auth_only = options.http_auth_only
    behaviour.auth_fail = options.auth_fail
    behaviour.auth_token = options.auth_token
    behaviour.delay_ms = options.delay
    behaviour.basic = options.http_basic
    behaviour.realm = options.http_realm
    return options, behaviour


def write_pid_file(path):
    temporary = f"{path}.{os.getpid()}.tmp"
    with open(temporary, "w") as file:
        file.write(f"{os.getpid()}\n")
    os.replace(temporary, path)


def remove_own_pid_file(path):
    try:
        with open(path) as file:
            if file.read().strip() == str(os.getpid()):
                os.remove(path)
    except OSError:
        pass


def run(options, behaviour, ready):
    """Start the ports, report readiness through `ready(text)`, serve until asked to stop."""
    server = GameServer(options, behaviour)
    try:
        server.start()
    except (OSError, ssl.SSLError) as error:
        server.shutdown()
        raise SystemExit(f"game_server: cannot start: {error}")
    signal.signal(signal.SIGTERM, lambda *_: server.stop())
    signal.signal(signal.SIGINT, lambda *_: server.stop())
    if options.pid_file:
        write_pid_file(options.pid_file)
    ready(f"ready {server.ports_text()} pid={os.getpid()}")
    try:
        while not server.stopping.wait(POLL_SECONDS):
            pass
    finally:
        server.shutdown()
        if options.pid_file:
            remove_own_pid_file(options.pid_file)
    return 0


def run_foreground(options, behaviour):
    def ready(text):
        print(text, flush=True)

    return run(options, behaviour, ready)


def run_daemon(options, behaviour):
    """Fork; the parent returns once the child listens (or has failed), so a script that
    starts the server can talk to it right away."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid:
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            status = pipe.read()
        if status.startswith("ready"):
            print(status.strip(), flush=True)
            return 0
        os.waitpid(pid, 0)
        print(status.strip() or "game_server: the background server ended at start",
              file=sys.stderr)
        return 1
    os.close(read_end)
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    pipe = os.fdopen(write_end, "w")

    def ready(text):
        pipe.write(text + "\n")
        pipe.close()

    code = 1
    try:
        code = run(options, behaviour, ready)
    except BaseException as error:  # the parent must hear why the child did not start
        message = error.code if isinstance(error, SystemExit) else f"game_server: {error!r}"
        if not pipe.closed:
            pipe.write(f"{message}\n")
            pipe.close()
    os._exit(code)


def is_game_server(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as file:
            arguments = file.read().split(b"\0")
    except OSError:
        return False
    return any(os.path.basename(a) == b"game_server.py" for a in arguments)


def recorded_pid(path):
    try:
        with open(path) as file:
            return int(file.read().strip())
    except (OSError, ValueError):
        return None


def status_command(argv):
    parser = argparse.ArgumentParser(prog="game_server.py status",
                                     description="Tell whether a background game server runs.")
    parser.add_argument("--pid-file", required=True)
    options = parser.parse_args(argv)
    pid = recorded_pid(options.pid_file)
    if pid is not None and is_game_server(pid):
        print(f"running pid={pid}")
        return 0
    print("not running")
    return 1


def stop_command(argv):
    parser = argparse.ArgumentParser(prog="game_server.py stop",
                                     description="Stop a background game server.")
    parser.add_argument("--pid-file", required=True)
    parser.add_argument("--timeout", type=float, default=5.0)
    options = parser.parse_args(argv)
    pid = recorded_pid(options.pid_file)
    if pid is None:
        print(f"game_server: no server recorded in {options.pid_file}", file=sys.stderr)
        return 1
    # A stale file may name a process id that now belongs to another program.
    if not is_game_server(pid):
        print(f"game_server: process {pid} is not a game server; removing the stale pid file",
              file=sys.stderr)
        os.remove(options.pid_file)
        return 1
    os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + options.timeout
    while time.monotonic() < deadline:
        if not is_game_server(pid):
            return 0
        time.sleep(0.05)
    print(f"game_server: process {pid} did not stop within {options.timeout} s",
          file=sys.stderr)
    return 1


def control_command(argv):
    parser = argparse.ArgumentParser(prog="game_server.py control",
                                     description="Send one command to a running game server.")
    parser.add_argument("--control-port", type=port_number, required=True)
    parser.add_argument("words", nargs="+", help="the command, e.g. set silent on")
    options = parser.parse_args(argv)
    try:
        with socket.create_connection(("127.0.0.1", options.control_port), timeout=10) as sock:
            sock.sendall((" ".join(options.words) + "\n").encode("utf-8"))
            answer = sock.makefile("r", encoding="utf-8").readline().strip()
    except OSError as error:
        print(f"game_server: control port {options.control_port}: {error}", file=sys.stderr)
        return 1
    print(answer)
    return 0 if answer.startswith("ok") else 1


def main(argv):
    if argv and argv[0] == "stop":
        return stop_command(argv[1:])
    if argv and argv[0] == "status":
        return status_command(argv[1:])
    if argv and argv[0] == "control":
        return control_command(argv[1:])
    options, behaviour = parse_serve_options(argv)
    if options.daemon:
        return run_daemon(options, behaviour)
    return run_foreground(options, behaviour)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
