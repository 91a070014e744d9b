"""The logging endpoint that the launcher's error reports go to: both upload requests exactly as
the launcher sends them (plain, and chunked and deflated with Original-Length), the pairing of a
screenshot with its text, the operator's pages, every fault it can be told to show, the limits
on sizes and room, path safety, the request log and the background mode.

Run as: python3 test_logging_endpoint.py SOURCE_DIR BINARY_DIR"""
import html.parser
import json
import os
import random
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from fixture_tools import port_is_free, run_test  # noqa: E402

# The report tests own 18900-18949; this script keeps to the first part so that fixtures of
# the launcher's own report tests can take the rest.
PORT_RANGE = (18900, 18930)
START_TIMEOUT = 20  # the interpreter alone takes over a second on a busy build machine
UPLOAD_PATH = "/cgi-bin/logger.cgi"

SOURCE_DIR = ""
WORK_DIR = ""


def endpoint_script():
    return os.path.join(SOURCE_DIR, "logging-endpoint", "logging_endpoint.py")


def free_ports(count):
    first, end = PORT_RANGE
    starts = list(range(first, end - count + 1, count))
    random.shuffle(starts)
    for start in starts:
        block = list(range(start, start + count))
        if all(port_is_free(port) for port in block):
            return block
    raise AssertionError("no free ports left in the test range")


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


def wait_for(condition, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


# ---------------------------------------------------------------------------------------------
# The endpoint under test


class Endpoint:
    """The endpoint in the foreground with an upload port and a control port."""

    def __init__(self, *options, name="endpoint"):
        self.options = list(options)
        self.data = os.path.join(WORK_DIR, f"{name}-{time.monotonic_ns()}")
        self.process = None

    def __enter__(self):
        for _ in range(5):  # another test may take a probed port before we bind it
            self.port, self.control_port = free_ports(2)
            self.process = subprocess.Popen(
                [sys.executable, endpoint_script(), "--port", str(self.port), "--control-port",
                 str(self.control_port), "--data", self.data] + self.options,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            ready = read_line(self.process.stdout, START_TIMEOUT)
            if ready.startswith(b"ready"):
                assert ready.startswith(f"ready http={self.port} ".encode()), ready
                assert f" control={self.control_port} pid=".encode() in ready, ready
                return self
            self.process.kill()
            _, error = self.process.communicate()
            if b"cannot start" not in error:
                raise AssertionError(f"endpoint did not start: {ready!r} {error!r}")
        raise AssertionError("endpoint found no free ports")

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
            return sock.makefile("rb").readline().decode().strip()

    def set(self, line):
        answer = self.control(line)
        assert answer == "ok", f"{line!r} -> {answer!r}"

    def requests(self):
        """The request log's request lines (events left out)."""
        return [r for r in read_request_log(self.data) if "method" in r]

    def report_ids(self):
        return sorted(os.listdir(os.path.join(self.data, "reports")))

    def report(self, report_id):
        return Report(os.path.join(self.data, "reports", report_id))


def read_request_log(data):
    with open(os.path.join(data, "requests.log"), encoding="utf-8") as file:
        return [json.loads(line) for line in file]


class Report:
    def __init__(self, folder):
        self.folder = folder
        with open(os.path.join(folder, "report.json"), encoding="utf-8") as file:
            self.meta = json.load(file)

    def file(self, name):
        with open(os.path.join(self.folder, name), "rb") as file:
            return file.read()

    def has(self, name):
        return os.path.exists(os.path.join(self.folder, name))


# ---------------------------------------------------------------------------------------------
# Requests as the launcher sends them


def report_header(terminal="T-1", revision=42, project=7, product=8, forcewrite=False,
                  clock="12:00:00"):
    lines = ["", "date=2024-05-01", f"time={clock}", f"projectid={project}",
             f"productid={product}", f"revision={revision}", f"terminal_guid={terminal}"]
    if forcewrite:
        lines.append("forcewrite=1")
    lines.append("data=")
    return "".join(line + "\r\n" for line in lines).encode("cp1251")


def text_body(text, log, **header):
    return report_header(**header) + text.encode("cp1251") + b"\r\n" + log


def screenshot_body(bmp, **header):
    return report_header(forcewrite=True, **header) + bmp


def memory_log(lines):
    """Memory log text: every line starts with the time and " : ", and ends with LF."""
    return b"".join(f"2024.05.01 11:59:{i % 60:02d}.{i % 1000:03d} : ".encode() + line + b"\n"
                    for i, line in enumerate(lines))


SAMPLE_LOG = memory_log([
    b"[thread] started",
    b"[http] request: POST /cgi-bin/logger.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    "[translator] load dictionary 'DICT.XML' \u2014 \u0433\u043e\u0442\u043e\u0432\u043e".encode(
        "cp1251", "replace"),
])
# Several lines, as the report dialog's edit box gives them, in the Russian code page.
SAMPLE_TEXT = "Игра зависла после ставки.\r\nВторая строка <b>жирно</b> & \"кавычки\""


def bitmap_pixel(x, y):
    return ((x * 7) & 0xFF, (y * 5) & 0xFF, (x + y) & 0xFF)


def make_bmp(width, height):
    """A 32-bit screenshot as the window toolkit writes it: the 14-byte file header, the
    40-byte information header, no colour table, bottom-up BGRX rows."""
    rows = []
    for y in range(height - 1, -1, -1):
        rows.append(b"".join(bytes((b, g, r, 0)) for r, g, b in
                             (bitmap_pixel(x, y) for x in range(width))))
    pixels = b"".join(rows)
    offset = 14 + 40
    return (b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
            + struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, len(pixels), 0, 0, 0, 0)
            + pixels)


SAMPLE_BMP = make_bmp(64, 48)


def request_head(port, method, content_type, length=0, compressed=False, accept_deflate=False,
                 original_length=None, path=UPLOAD_PATH):
    """The launcher's request head, line by line in its order."""
    url = f"http://127.0.0.1:{port}{path}"
    lines = [f"{method} {path} HTTP/1.1", f"Referer: {url}", f"Host: 127.0.0.1:{port}",
             "Accept: */*", f"Content-Type: {content_type}"]
    if accept_deflate or compressed:
        lines.append("Accept-Encoding: deflate")
    if length and not compressed:
        lines.append(f"Content-Length: {length}")
    if compressed:
        lines += ["Content-Encoding: deflate", "Transfer-Encoding: chunked"]
    lines += ["Connection: close", "Pragma: no-cache", "Cache-Control: no-cache"]
    if compressed:
        lines.append(f"Original-Length: {original_length if original_length is not None else length}")
    return ("".join(line + "\r\n" for line in lines) + "\r\n").encode("latin-1")


def chunk(data):
    """One chunk as the launcher's chunked stream writes it: the size, a space, CR LF."""
    return b"%x \r\n" % len(data) + data + b"\r\n"


def deflated_chunks(pieces):
    """What the deflate layer over the chunked layer puts on the wire for these writes: zlib
    data in writes of at most 4096 bytes, each one chunk, then the last chunk."""
    compressor = zlib.compressobj()
    out = b""
    buffered = b""
    for piece in pieces:
        buffered += compressor.compress(piece)
        while len(buffered) >= 4096:
            out += chunk(buffered[:4096])
            buffered = buffered[4096:]
    buffered += compressor.flush()
    for start in range(0, len(buffered), 4096):
        out += chunk(buffered[start:start + 4096])
    return out + b"0\r\n\r\n"


class Answer:
    """What came back: an HTTP status, a refused connection, a cut connection (closed or reset
    with no status line), or silence."""

    def __init__(self, status=None, headers=None, body=b"", outcome="answered"):
        self.status = status
        self.headers = headers or {}
        self.body = body
        self.outcome = outcome

    def __repr__(self):
        return f"Answer({self.outcome}, {self.status}, {self.body[:80]!r})"


def exchange(port, head, body_parts=(), timeout=10.0):
    """Sends a head in one send and then the body parts; reads the answer."""
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    except ConnectionRefusedError:
        return Answer(outcome="refused")
    with sock:
        try:
            sock.sendall(head)
            for part in body_parts:
                sock.sendall(part)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server may answer before it has read everything
        return read_answer(sock, timeout)


def read_answer(sock, timeout):
    sock.settimeout(timeout)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            more = sock.recv(65536)
            if not more:
                return Answer(outcome="cut")
            data += more
    except ConnectionResetError:
        return Answer(outcome="cut")
    except socket.timeout:
        return Answer(outcome="silent")
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    try:
        while len(body) < length:
            more = sock.recv(65536)
            if not more:
                break
            body += more
    except (ConnectionResetError, socket.timeout):
        pass
    return Answer(status, headers, body)


def launcher_head(port):
    """The proxy probe that comes before the first upload of a client."""
    return exchange(port, request_head(port, "HEAD", "text/html"))


def launcher_post(port, parts, compress=False):
    """An upload as BeginPost/EndPost sends it: plain with Content-Length up to 1024 bytes or
    without compression; chunked and deflated with Original-Length above that when the
    endpoint is not a local host."""
    length = sum(len(part) for part in parts)
    content_type = "application/x-www-form-urlencoded"
    if compress and length > 1024:
        head = request_head(port, "POST", content_type, length, compressed=True)
        return exchange(port, head, [deflated_chunks(parts)])
    head = request_head(port, "POST", content_type, length, accept_deflate=compress)
    return exchange(port, head, parts)


def upload_text(port, text=SAMPLE_TEXT, log=SAMPLE_LOG, compress=False, **header):
    """The first request of a report: the header and the text in one write, the log in a
    second one."""
    first = report_header(**header) + text.encode("cp1251") + b"\r\n"
    return launcher_post(port, [first, log] if log else [first], compress)


def upload_screenshot(port, bmp=SAMPLE_BMP, compress=False, **header):
    return launcher_post(port, [report_header(forcewrite=True, **header), bmp], compress)


def report_of(answer):
    assert answer.status == 200, answer
    text = answer.body.decode()
    assert text.startswith("ok report="), text
    return text.strip().split("=", 1)[1]


def raw_post(port, body, extra=(), framing="length"):
    """A POST with hand-made framing, for malformed and oversize requests."""
    lines = [f"POST {UPLOAD_PATH} HTTP/1.1", f"Host: 127.0.0.1:{port}",
             "Content-Type: application/x-www-form-urlencoded", "Connection: close"]
    if framing == "length":
        lines.append(f"Content-Length: {len(body)}")
    elif framing == "chunked":
        lines.append("Transfer-Encoding: chunked")
    lines += list(extra)
    head = ("".join(line + "\r\n" for line in lines) + "\r\n").encode("latin-1")
    return exchange(port, head, [body] if body else [])


def http_get(port, path):
    return exchange(port, f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                          f"Connection: close\r\n\r\n".encode("latin-1"))


def decode_png(data):
    """Width, height and RGB rows of an 8-bit RGB PNG without filters (as the endpoint writes
    them); checks the signature and every chunk's CRC."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:8]
    position = 8
    idat = b""
    width = height = None
    while position < len(data):
        (length,) = struct.unpack_from(">I", data, position)
        kind = data[position + 4:position + 8]
        payload = data[position + 8:position + 8 + length]
        (crc,) = struct.unpack_from(">I", data, position + 8 + length)
        assert crc == zlib.crc32(kind + payload) & 0xFFFFFFFF, kind
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", payload[:10])
            assert (depth, colour) == (8, 2), (depth, colour)
        elif kind == b"IDAT":
            idat += payload
        position += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + width * 3
    assert len(raw) == stride * height
    rows = [raw[y * stride + 1:(y + 1) * stride] for y in range(height)]
    assert all(raw[y * stride] == 0 for y in range(height))
    return width, height, rows


def pixel(rows, x, y):
    return tuple(rows[y][3 * x:3 * x + 3])


# ---------------------------------------------------------------------------------------------
# Tests on an endpoint started for each with the default options and an empty data folder


def test_both_requests_as_the_launcher_sends_them(ep):
    # Local endpoint: plain bodies. Remote endpoint: compressed bodies above 1024 bytes; a
    # short text then still goes plain, with Accept-Encoding only.
    big_log = SAMPLE_LOG + memory_log([b"[socket] #%d disconnected" % i for i in range(400)])
    cases = [
        ("local", False, SAMPLE_LOG, "T-local"),
        ("remote", True, big_log, "T-remote"),
        ("remote, short text", True, b"", "T-short"),
    ]
    for name, compress, log, terminal in cases:
        before = len(ep.requests())
        assert launcher_head(ep.port).status == 200, name
        text_answer = upload_text(ep.port, log=log, compress=compress, terminal=terminal)
        shot_answer = upload_screenshot(ep.port, compress=compress, terminal=terminal,
                                        clock="12:00:01")
        report_id = report_of(text_answer)
        assert report_of(shot_answer) == report_id, (name, shot_answer)
        report = ep.report(report_id)
        assert report.file("header.txt") == report_header(terminal=terminal), name
        assert report.file("text.txt") == SAMPLE_TEXT.encode("cp1251"), name
        assert report.file("log.txt") == log, name
        assert report.file("screenshot.bmp") == SAMPLE_BMP, name
        header = report.meta["header"]
        assert header == {"date": "2024-05-01", "time": "12:00:00", "projectid": 7,
                          "productid": 8, "revision": 42, "terminal_guid": terminal}, header
        assert report.meta["screenshot"]["header"]["time"] == "12:00:01"
        width, height, rows = decode_png(report.file("screenshot.png"))
        assert (width, height) == (64, 48)
        for x, y in ((0, 0), (63, 0), (0, 47), (17, 29), (63, 47)):
            assert pixel(rows, x, y) == bitmap_pixel(x, y), (name, x, y)
        thumb_width, thumb_height, _ = decode_png(report.file("thumbnail.png"))
        assert (thumb_width, thumb_height) == (64, 48)  # never larger than the picture

        probe, text_line, shot_line = ep.requests()[before:]
        assert (probe["method"], probe["status"], probe["kind"]) == ("HEAD", 200, "probe")
        for line, kind in ((text_line, "text"), (shot_line, "screenshot")):
            assert (line["method"], line["path"], line["status"], line["kind"],
                    line["report"]) == ("POST", UPLOAD_PATH, 200, kind, report_id), line
        text_size = (len(report_header(terminal=terminal)) + len(SAMPLE_TEXT.encode("cp1251"))
                     + 2 + len(log))
        assert text_line["body_bytes"] == text_size, text_line
        assert text_line["text_bytes"] == len(SAMPLE_TEXT.encode("cp1251"))
        assert text_line["log_bytes"] == len(log)
        assert shot_line["paired"] is True
        compressed_text = compress and text_size > 1024
        assert text_line["deflate"] == text_line["chunked"] == compressed_text, text_line
        assert shot_line["deflate"] == shot_line["chunked"] == compress, shot_line
        if compress:
            assert shot_line["original_length"] == shot_line["body_bytes"]
            assert shot_line["wire_bytes"] < shot_line["body_bytes"], shot_line
            assert "original_length_differs" not in shot_line


def test_text_and_log_are_split_where_the_log_begins(ep):
    # The text ends with CR LF; the log begins with its first time-stamped line.
    cases = [
        ("one line", "short", SAMPLE_LOG),
        ("several lines", "first\r\nsecond\r\n\r\nfourth", SAMPLE_LOG),
        ("no log", "first\r\nsecond", b""),
        ("empty text", "", SAMPLE_LOG),
        ("text like a log line", "2024.05.01 is the date", SAMPLE_LOG),
    ]
    for name, text, log in cases:
        report = ep.report(report_of(upload_text(ep.port, text=text, log=log,
                                                 terminal="T-split")))
        assert report.file("text.txt") == text.encode("cp1251"), name
        assert report.file("log.txt") == log, name


def test_screenshot_pairs_only_with_the_text_just_before_it_from_its_terminal(ep):
    alone = report_of(upload_screenshot(ep.port, terminal="T-alone"))
    report = ep.report(alone)
    assert report.meta["text_bytes"] is None and not report.has("text.txt")
    assert report.file("screenshot.bmp") == SAMPLE_BMP

    first_a = report_of(upload_text(ep.port, text="first of A", terminal="T-A"))
    latest_a = report_of(upload_text(ep.port, text="latest of A", terminal="T-A"))
    text_b = report_of(upload_text(ep.port, text="from B", terminal="T-B"))
    assert report_of(upload_screenshot(ep.port, terminal="T-A")) == latest_a
    assert not ep.report(first_a).has("screenshot.bmp")
    assert not ep.report(text_b).has("screenshot.bmp")
    # A second screenshot does not replace the first: it is a report of its own.
    again = report_of(upload_screenshot(ep.port, terminal="T-A"))
    assert again not in (first_a, latest_a, text_b)
    # Same terminal text, another product: not the same installation.
    other_product = report_of(upload_screenshot(ep.port, terminal="T-B", product=9))
    assert other_product != text_b
    assert report_of(upload_screenshot(ep.port, terminal="T-B")) == text_b
    assert [r["paired"] for r in ep.requests() if r.get("kind") == "screenshot"][-5:] == [
        False, True, False, False, True]


def test_malformed_requests_are_answered_400(ep):
    header = report_header()
    lines = header.split(b"\r\n")
    bodies = [
        ("no empty first line", header[2:] + b"text\r\n"),
        ("fields out of order", b"\r\n".join([lines[0], lines[2], lines[1]] + lines[3:])
         + b"text\r\n"),
        ("terminal_guid missing", header.replace(b"terminal_guid=T-1\r\n", b"") + b"x\r\n"),
        ("revision not a number", header.replace(b"revision=42", b"revision=4x2") + b"x\r\n"),
        ("revision beyond 32 bits", header.replace(b"revision=42", b"revision=99999999999")),
        ("date in another form", header.replace(b"2024-05-01", b"01.05.2024") + b"x\r\n"),
        ("time in another form", header.replace(b"12:00:00", b"12h00") + b"x\r\n"),
        ("unknown field", header.replace(b"data=", b"colour=red\r\ndata=") + b"x\r\n"),
        ("forcewrite not 1", report_header(forcewrite=True).replace(b"forcewrite=1",
                                                                    b"forcewrite=2") + SAMPLE_BMP),
        ("no data= line", header.replace(b"data=\r\n", b"") + b"x\r\n"),
        ("screenshot that is no BMP", report_header(forcewrite=True) + b"GIF89a" + bytes(100)),
        ("screenshot cut after the signature", report_header(forcewrite=True) + b"BM"),
        ("header without end", b"\r\ndate=" + b"9" * 20000),
        ("empty body", b""),
    ]
    for name, body in bodies:
        answer = raw_post(ep.port, body)
        assert answer.status == 400, (name, answer)
    good = text_body("fine", SAMPLE_LOG)
    framings = [
        ("no length, not chunked", raw_post(ep.port, good, framing="none")),
        ("length not a number", raw_post(ep.port, good, extra=["Content-Length: 12a"],
                                         framing="none")),
        ("chunk size not hexadecimal", raw_post(ep.port, b"zz \r\n" + good + b"\r\n0\r\n\r\n",
                                                framing="chunked")),
        ("chunk longer than its size", raw_post(ep.port, b"4 \r\n" + good + b"\r\n0\r\n\r\n",
                                                framing="chunked")),
        ("deflate data that is not", raw_post(ep.port, b"\x78\x9c" + bytes(range(200)),
                                              extra=["Content-Encoding: deflate"])),
        ("deflate stream cut short", raw_post(ep.port, zlib.compress(good)[:-6],
                                              extra=["Content-Encoding: deflate"])),
        ("data after the deflate stream", raw_post(ep.port, zlib.compress(good) + b"more",
                                                   extra=["Content-Encoding: deflate"])),
        ("unknown coding", raw_post(ep.port, good, extra=["Content-Encoding: br"])),
        ("Original-Length not a number", raw_post(ep.port, good,
                                                  extra=["Original-Length: many"])),
    ]
    for name, answer in framings:
        assert answer.status == 400, (name, answer)
    assert ep.report_ids() == [], ep.report_ids()
    assert os.listdir(os.path.join(ep.data, "tmp")) == []
    refused = [r for r in ep.requests() if r["method"] == "POST"]
    assert len(refused) == len(bodies) + len(framings)
    assert all(r["status"] == 400 and r["error"] for r in refused), refused


class PageLinks(html.parser.HTMLParser):
    """Every element with its attributes, and the page's text."""

    def __init__(self):
        super().__init__()
        self.elements = []
        self.text = ""

    def handle_starttag(self, tag, attrs):
        self.elements.append((tag, dict(attrs)))

    def handle_data(self, data):
        self.text += data

    def links(self):
        return [a.get("href") or a.get("src") for _, a in self.elements
                if a.get("href") or a.get("src")]


def parse_page(body):
    page = PageLinks()
    page.feed(body.decode("utf-8"))
    return page


def test_pages_list_reports_newest_first_with_escaped_text(ep):
    hostile = 'Ввод <script>alert("x")</script> & <img src=x onerror=alert(1)> \'q\''
    terminal = '"><img src=y onerror=alert(2)>'
    older = report_of(upload_text(ep.port, text="older report", terminal="T-old", revision=41))
    newer = report_of(upload_text(ep.port, text=hostile, terminal=terminal))
    assert report_of(upload_screenshot(ep.port, terminal=terminal)) == newer

    index = http_get(ep.port, "/")
    assert index.status == 200 and index.headers["content-type"].startswith("text/html"), index
    assert "script-src" not in index.headers["content-security-policy"]
    assert "default-src 'none'" in index.headers["content-security-policy"]
    page = parse_page(index.body)
    tags = [tag for tag, _ in page.elements]
    assert "script" not in tags, tags
    assert not any(name.startswith("on") for _, attrs in page.elements for name in attrs)
    # The texts read as the user wrote them (Windows-1251 decoded), markup shown as text.
    assert hostile in page.text and terminal in page.text, page.text
    assert page.text.index(hostile) < page.text.index("older report"), "newest first"
    assert "2024-05-01 12:00:00" in page.text and "7 / 8" in page.text

    links = page.links()
    for report_id in (newer, older):
        assert f"/report/{report_id}" in links
        assert f"/report/{report_id}/log.txt" in links
    images = [attrs for tag, attrs in page.elements if tag == "img"]
    assert [i["src"] for i in images] == [f"/report/{newer}/thumbnail.png"], images
    for link in links:
        if not link.startswith("/report/"):
            continue
        answer = http_get(ep.port, link)
        assert answer.status == 200, (link, answer)
        if link.endswith("log.txt"):
            assert answer.body == SAMPLE_LOG
            assert answer.headers["content-type"] == "text/plain; charset=windows-1251"
        elif link.endswith("screenshot.bmp"):
            assert answer.body == SAMPLE_BMP
        elif link.endswith(".png"):
            width, height, _ = decode_png(answer.body)
            if link.endswith("thumbnail.png"):
                assert (str(width), str(height)) == (images[0]["width"], images[0]["height"])
        else:
            assert answer.headers["content-type"].startswith("text/html")
    report_page = parse_page(http_get(ep.port, f"/report/{newer}").body)
    assert hostile in report_page.text and "script" not in [t for t, _ in report_page.elements]
    assert f"/report/{newer}/screenshot.png" in report_page.links()
    assert f"/report/{newer}/text.txt" in report_page.links()
    assert http_get(ep.port, f"/report/{newer}/text.txt").body == hostile.encode("cp1251")


def test_page_paths_never_leave_the_reports(ep):
    report_id = report_of(upload_text(ep.port, terminal="../../../../tmp/escape"))
    with open(os.path.join(ep.data, "reports", report_id, "planted.txt"), "w") as file:
        file.write("not served")
    for path in ["/report/../requests.log", "/report/%2e%2e/requests.log",
                 f"/report/{report_id}/../../requests.log",
                 f"/report/{report_id}/%2e%2e%2f%2e%2e%2frequests.log",
                 f"/report/{report_id}/planted.txt", f"/report/{report_id}/",
                 "/report/99999999-999999-999999", "/report/x/log.txt", "/../../etc/passwd",
                 "/requests.log", "/reports/" + report_id]:
        answer = http_get(ep.port, path)
        assert answer.status in (400, 404), (path, answer)
        assert b"not served" not in answer.body and b"event" not in answer.body, path
    # Whatever the request names, files go only where the endpoint puts them.
    for root, folders, files in os.walk(ep.data):
        relative = os.path.relpath(root, ep.data)
        assert relative in (".", "reports", "tmp") or (
            os.path.dirname(relative) == "reports"), relative
    assert not os.path.exists(os.path.join(WORK_DIR, "escape"))
    assert not os.path.exists("/tmp/escape")


def test_faults_switched_at_run_time(ep):
    # 500 for the next two uploads; the probe is not hit.
    ep.set("fail 500 2")
    assert launcher_head(ep.port).status == 200
    assert [upload_text(ep.port).status for _ in range(3)] == [500, 500, 200]
    assert len(ep.report_ids()) == 1
    assert [r["status"] for r in ep.requests() if r["method"] == "POST"] == [500, 500, 200]
    assert [r["fault"] for r in ep.requests() if r["method"] == "POST"] == ["500", "500", None]

    # A cut in the middle of the body, plain and compressed; the next request goes through.
    big_log = memory_log([b"line %d of a long log" % i for i in range(5000)])
    for compress in (False, True):
        ep.set("fail cut 1")
        answer = upload_text(ep.port, log=big_log, compress=compress)
        assert answer.outcome == "cut", answer
        cut = ep.requests()[-1]
        assert cut["outcome"] == "cut" and 0 < cut["wire_bytes"] < len(big_log), cut
        assert upload_text(ep.port, log=big_log, compress=compress).status == 200
    assert len(ep.report_ids()) == 3

    # The launcher's retry: its first attempt meets a 500, the second sends text and
    # screenshot, which still end up in one report.
    ep.set("fail 500 1")
    assert launcher_head(ep.port).status == 200
    assert upload_text(ep.port, terminal="T-retry").status == 500
    retried = report_of(upload_text(ep.port, terminal="T-retry"))
    assert report_of(upload_screenshot(ep.port, terminal="T-retry")) == retried

    # Refused connections, until told otherwise or for a while.
    ep.set("fail refuse")
    assert upload_text(ep.port).outcome == "refused"
    assert launcher_head(ep.port).outcome == "refused"
    assert "fault=refuse" in ep.control("status") and "listening=no" in ep.control("status")
    ep.set("ok")
    assert upload_text(ep.port).status == 200
    ep.set("fail refuse 1")
    assert upload_text(ep.port).outcome == "refused"
    assert wait_for(lambda: launcher_head(ep.port).status == 200, timeout=10)
    assert ep.control("status").startswith("ok fault=none listening=yes")

    # The probe alone, or everything.
    ep.set("fail 500 1 head")
    assert launcher_head(ep.port).status == 500
    assert launcher_head(ep.port).status == 200
    ep.set("fail cut always any")
    assert launcher_head(ep.port).outcome == "cut"
    assert upload_text(ep.port).outcome == "cut"
    assert "fault=cut count=always scope=any" in ep.control("status")

    # No answer at all, until the client gives up.
    ep.set("fail hang 1")
    started = time.monotonic()
    assert exchange(ep.port, request_head(ep.port, "POST", "text/plain", 5), [b"hello"],
                    timeout=1.0).outcome == "silent"
    assert time.monotonic() - started >= 0.9
    assert wait_for(lambda: ep.requests()[-1].get("outcome") == "hang")
    assert upload_text(ep.port).status == 200
    assert all(r.get("fault") in (None, "500", "cut", "hang") for r in ep.requests())


def test_control_commands_refuse_nonsense(ep):
    for line, answer in [
        ("launch rockets", "error unknown command 'launch rockets'"),
        ("fail sometimes", "error expected fail 500|cut|hang|refuse"),
        ("fail 500 soon", "error expected a count, always, post, head or any, got 'soon'"),
        ("fail 500 0", "error expected a count, always, post, head or any, got '0'"),
        ("fail refuse later", "error expected fail refuse [SECONDS]"),
        ("ok now", "error unknown command 'ok now'"),
    ]:
        assert ep.control(line) == answer, (line, ep.control(line))
    assert ep.control("status").startswith("ok fault=none listening=yes")
    assert ep.control("ping") == "ok"


ENDPOINT_TESTS = [
    test_both_requests_as_the_launcher_sends_them,
    test_text_and_log_are_split_where_the_log_begins,
    test_screenshot_pairs_only_with_the_text_just_before_it_from_its_terminal,
    test_malformed_requests_are_answered_400,
    test_pages_list_reports_newest_first_with_escaped_text,
    test_page_paths_never_leave_the_reports,
    test_faults_switched_at_run_time,
    test_control_commands_refuse_nonsense,
]


# ---------------------------------------------------------------------------------------------
# Tests with endpoints of their own


def test_pairing_window_closes():
    with Endpoint("--pair-seconds", "0.5", name="window") as ep:
        text = report_of(upload_text(ep.port))
        time.sleep(1.0)
        assert report_of(upload_screenshot(ep.port)) != text
        assert not ep.report(text).has("screenshot.bmp")


def test_faults_from_the_command_line():
    with Endpoint("--fail", "500", name="fail500") as ep:
        assert launcher_head(ep.port).status == 200
        assert [upload_text(ep.port).status for _ in range(4)] == [500] * 4
        assert ep.report_ids() == []
        ep.set("ok")
        assert upload_text(ep.port).status == 200
        ep.set("reset")
        assert upload_text(ep.port).status == 500
    with Endpoint("--fail", "refuse", name="refuse") as ep:
        assert upload_text(ep.port).outcome == "refused"
        assert "listening=no" in ep.control("status")
        ep.set("ok")
        assert upload_text(ep.port).status == 200
        ep.set("reset")
        assert launcher_head(ep.port).outcome == "refused"
    with Endpoint("--fail", "cut", "--fail-scope", "any", name="cut") as ep:
        assert launcher_head(ep.port).outcome == "cut"
        assert upload_screenshot(ep.port).outcome == "cut"
        assert ep.report_ids() == []


def test_sizes_and_room_are_limited():
    limit = 300 * 1024
    with Endpoint("--max-body", str(limit), "--max-text-body", "100K", "--max-store", "1M",
                  name="limits") as ep:
        # A declared length over the limit is refused before the body is sent.
        head = request_head(ep.port, "POST", "application/x-www-form-urlencoded", limit + 1)
        assert exchange(ep.port, head, timeout=5).status == 413
        huge = request_head(ep.port, "POST", "application/x-www-form-urlencoded", 1 << 40,
                            compressed=True)
        assert exchange(ep.port, huge, timeout=5).status == 413, "Original-Length"
        # Chunks that never end are cut off at the limit.
        endless = chunk(report_header(forcewrite=True) + SAMPLE_BMP) + b"".join(
            chunk(b"x" * 8192) for _ in range(60))
        assert raw_post(ep.port, endless, framing="chunked").status == 413
        # A small body that inflates to 200 MB stops at the limit.
        bomb = zlib.compress(report_header() + bytes(200 << 20), 9)
        assert len(bomb) < limit
        answer = raw_post(ep.port, bomb, extra=["Content-Encoding: deflate"])
        assert answer.status == 413, answer
        assert ep.requests()[-1]["body_bytes"] <= limit + 65536, ep.requests()[-1]
        # The text request has a lower limit than the screenshot.
        log = memory_log([b"x" * 100] * 1100)
        assert upload_text(ep.port, log=log).status == 413
        assert upload_text(ep.port, log=log, compress=True).status == 413
        assert upload_text(ep.port, log=log[:60000]).status == 200
        # Screenshots up to the body limit are taken until the room is used up.
        bmp = make_bmp(200, 180)  # 144 KB, and a PNG beside it
        statuses = [upload_screenshot(ep.port, bmp=bmp, terminal=f"T-{i}").status
                    for i in range(6)]
        assert 200 in statuses and statuses[-1] == 507, statuses
        stored = sum(os.path.getsize(os.path.join(root, name))
                     for root, _, files in os.walk(os.path.join(ep.data, "reports"))
                     for name in files)
        assert stored <= 1 << 20, stored
        assert os.listdir(os.path.join(ep.data, "tmp")) == []
        assert ep.control("ping") == "ok"


def test_pages_on_a_port_of_their_own():
    view = free_ports(1)[0]
    with Endpoint("--view-port", str(view), name="view") as ep:
        report_id = report_of(upload_text(ep.port))
        assert http_get(ep.port, "/").status == 404
        page = http_get(view, "/")
        assert page.status == 200 and report_id.encode() in page.body
        assert launcher_post(view, [text_body("x", b"")]).status == 405
    result = subprocess.run([sys.executable, endpoint_script(), "--port", "0", "--data",
                             os.path.join(WORK_DIR, "public"), "--host", "0.0.0.0"],
                            capture_output=True, timeout=START_TIMEOUT)
    assert result.returncode == 2 and b"need a --view-port" in result.stderr, result


def test_background_run_keeps_reports_across_restarts():
    serve = os.path.join(SOURCE_DIR, "logging-endpoint", "serve.sh")
    pid_file = os.path.join(WORK_DIR, "endpoint.pid")
    data = os.path.join(WORK_DIR, "background")

    def start():
        for _ in range(5):
            port, control = free_ports(2)
            started = subprocess.run(["sh", serve, "start", "--pid-file", pid_file, "--port",
                                      str(port), "--control-port", str(control), "--data",
                                      data], capture_output=True, timeout=START_TIMEOUT)
            if b"cannot start" not in started.stderr:
                break
        assert started.returncode == 0, started
        assert started.stdout.startswith(f"ready http={port} control={control}".encode())
        return port

    def stop(port):
        stopped = subprocess.run(["sh", serve, "stop", "--pid-file", pid_file],
                                 capture_output=True, timeout=20)
        assert stopped.returncode == 0, stopped
        assert not os.path.exists(pid_file)
        assert wait_for(lambda: port_is_free(port))

    try:
        port = start()
        first = report_of(upload_text(port, text="before the restart"))
        with open(pid_file) as file:
            pid = int(file.read())
        running = subprocess.run(["sh", serve, "status", "--pid-file", pid_file],
                                 capture_output=True)
        assert running.returncode == 0 and f"pid={pid}".encode() in running.stdout, running
        stop(port)
        port = start()
        second = report_of(upload_text(port, text="after the restart"))
        assert second.rsplit("-", 1)[1] > first.rsplit("-", 1)[1], (first, second)
        text = parse_page(http_get(port, "/").body).text
        assert text.index("after the restart") < text.index("before the restart")
        stop(port)
        events = [r.get("event") for r in read_request_log(data) if "event" in r]
        assert events == ["started", "stopped", "started", "stopped"], events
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
        assert refused.returncode == 1 and b"not a logging endpoint" in refused.stderr, refused
        assert other.poll() is None, "the unrelated process was ended"
    finally:
        other.kill()
        other.wait()


def test_bad_options_are_refused_clearly():
    script = endpoint_script()
    data = os.path.join(WORK_DIR, "options")
    cases = [
        (["--data", data], b"--port"),
        (["--port", "18929"], b"--data"),
        (["--port", "70000", "--data", data], b"port out of range"),
        (["--port", "18929", "--data", data, "--daemon"], b"--daemon needs --pid-file"),
        (["--port", "18929", "--data", data, "--fail", "sometimes"], b"invalid choice"),
        (["--port", "18929", "--data", data, "--max-body", "lots"], b"expected a byte count"),
    ]
    for arguments, message in cases:
        result = subprocess.run([sys.executable, script] + arguments, capture_output=True,
                                timeout=START_TIMEOUT)
        assert result.returncode == 2 and message in result.stderr, (arguments, result)
    holder = socket.create_server(("127.0.0.1", free_ports(1)[0]))
    try:
        busy = holder.getsockname()[1]
        result = subprocess.run([sys.executable, script, "--port", str(busy), "--data", data],
                                capture_output=True, timeout=START_TIMEOUT)
        assert result.returncode == 1 and b"cannot start" in result.stderr, result
    finally:
        holder.close()


OWN_TESTS = [
    test_pairing_window_closes,
    test_faults_from_the_command_line,
    test_sizes_and_room_are_limited,
    test_pages_on_a_port_of_their_own,
    test_background_run_keeps_reports_across_restarts,
    test_bad_options_are_refused_clearly,
]



def main():
    global SOURCE_DIR, WORK_DIR
    SOURCE_DIR = sys.argv[1]
    binary_dir = sys.argv[2]
    os.makedirs(binary_dir, exist_ok=True)
    WORK_DIR = tempfile.mkdtemp(prefix="logging-endpoint-test-", dir=binary_dir)
    results = []
    # What one test stores must not change what the next one sees: each gets a new endpoint.
    for test in ENDPOINT_TESTS:
        def body(test=test):
            with Endpoint(name=test.__name__[5:]) as ep:
                test(ep)
        results.append(run_test(test.__name__, body))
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
