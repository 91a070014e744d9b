#!/usr/bin/env python3
"""Logging endpoint for the launcher's error reports: takes the report uploads (a text request
with the report header, the free text and the log; a screenshot request with a BMP file image),
stores them in a data folder, shows them to an operator as HTML pages, keeps a request log as
JSON lines, and fails on demand (refused connections, 500, cut connections) so that the
launcher's retry and fallback paths can be tested.

    logging_endpoint.py --port P --data DIR [--control-port C] [options]
    logging_endpoint.py control --control-port C COMMAND [ARGS...]
    logging_endpoint.py status|stop --pid-file FILE

See README.md beside this file for the request forms, the pages, the control commands and the
layout of the data folder.
"""
import argparse
import datetime
import html
import http.server
import ipaddress
import json
import mmap
import os
import re
import select
import shutil
import signal
import socket
import socketserver
import struct
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bitmap  # noqa: E402

MiB = 1 << 20
DEFAULT_MAX_BODY = 64 * MiB  # a 4K screen at 32 bits per pixel is 33 MB
DEFAULT_MAX_TEXT_BODY = 8 * MiB  # the memory log is at most 1 MiB, plus the text
DEFAULT_MAX_STORE = 2048 * MiB
DEFAULT_PAIR_SECONDS = 120
MAX_HEADER_BYTES = 8192
MAX_CHUNK_LINE = 1024
MAX_CONNECTIONS = 32
SOCKET_TIMEOUT = 30
LINGER_SECONDS = 2
LINGER_BYTES = 16 * MiB
INFLATE_STEP = 64 * 1024
POLL_SECONDS = 0.2
PAGE_SIZE = 50
LIST_TEXT_CHARS = 400
METADATA_ROOM = 16 * 1024  # header.txt and report.json beside the data

HEADER_FIELDS = ("date", "time", "projectid", "productid", "revision", "terminal_guid")
NUMERIC_FIELDS = ("projectid", "productid", "revision")
DATE = re.compile(rb"^\d{4}-\d{2}-\d{2}$")
TIME = re.compile(rb"^\d{2}:\d{2}:\d{2}$")
NUMBER = re.compile(rb"^-?\d{1,10}$")
# Every line of the launcher's memory log starts with its time: "2024.05.01 12:00:00.123 : ".
LOG_LINE_START = re.compile(rb"\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}\.\d{3} : ")
REPORT_ID = re.compile(r"^\d{8}-\d{6}-(\d{6,})$")
FAULT_MODES = ("500", "cut", "hang", "refuse")
FAULT_SCOPES = ("post", "head", "any")


def now_text():
    return datetime.datetime.now().isoformat(timespec="milliseconds")


# ---------------------------------------------------------------------------------------------
# The report request


class Malformed(Exception):
    """The request is not a report upload: 400."""


class ClientGone(Exception):
    """The connection failed or timed out while the body was read: nobody to answer."""


class Refused(Exception):
    """The request is refused for its size or for want of room: the status and the reason."""

    def __init__(self, status, reason):
        super().__init__(reason)
        self.status = status


class ReportHeader:
    def __init__(self, raw, fields, forcewrite):
        self.raw = raw  # the header bytes as they came, up to and including the data= line
        self.fields = fields  # name -> raw bytes
        self.forcewrite = forcewrite

    def number(self, name):
        return int(self.fields[name])

    def text(self, name):
        return self.fields[name].decode("cp1251", "replace")

    def as_json(self):
        result = {name: self.text(name) for name in HEADER_FIELDS}
        for name in NUMERIC_FIELDS:
            result[name] = self.number(name)
        return result


def parse_report_header(buffer, complete):
    """The report header at the start of a decoded body: (header, offset of the data), or
    None while more bytes are needed. `complete` says the body has ended. Raises Malformed.

    The header is an empty line, then date=, time=, projectid=, productid=, revision=,
    terminal_guid=, in this order, "forcewrite=1" in the screenshot request, and "data=", each
    line ended by CR LF."""
    if len(buffer) < 2:
        if complete:
            raise Malformed("the body is too short for a report header")
        return None
    if not buffer.startswith(b"\r\n"):
        raise Malformed("the report header does not start with an empty line")
    end = buffer.find(b"\r\ndata=")
    if end < 0 or end > MAX_HEADER_BYTES:
        if complete or len(buffer) > MAX_HEADER_BYTES:
            raise Malformed("no data= line in the report header")
        return None
    data_start = end + len(b"\r\ndata=")
    if len(buffer) < data_start + 2 and not complete:
        return None
    # The data= line ends with CR LF; data that follows "data=" on the same line is read too.
    if buffer[data_start:data_start + 2] == b"\r\n":
        data_start += 2
    lines = bytes(buffer[2:end]).split(b"\r\n") if end > 2 else []
    fields = {}
    forcewrite = False
    for index, line in enumerate(lines):
        name, equals, value = line.partition(b"=")
        name = name.decode("latin-1")
        if not equals:
            raise Malformed(f"header line {index + 2} has no '='")
        if index < len(HEADER_FIELDS):
            if name != HEADER_FIELDS[index]:
                raise Malformed(f"header line {index + 2} is '{name}', expected "
                                f"'{HEADER_FIELDS[index]}'")
            fields[name] = value
        elif index == len(HEADER_FIELDS) and name == "forcewrite":
            if value != b"1":
                raise Malformed("forcewrite is not 1")
            forcewrite = True
        else:
            raise Malformed(f"unexpected header line '{name}'")
    missing = [name for name in HEADER_FIELDS if name not in fields]
    if missing:
        raise Malformed("the report header lacks " + ", ".join(missing))
    if not DATE.match(fields["date"]):
        raise Malformed("date is not YYYY-MM-DD")
    if not TIME.match(fields["time"]):
        raise Malformed("time is not HH:MM:SS")
    for name in NUMERIC_FIELDS:
        if not NUMBER.match(fields[name]) or not -(1 << 31) <= int(fields[name]) < (1 << 32):
            raise Malformed(f"{name} is not a 32-bit number")
    return ReportHeader(bytes(buffer[:data_start]), fields, forcewrite), data_start


def split_text_and_log(data):
    """The free text and the log of a text request. The text is followed by CR LF; the log
    starts there with its first line, which carries the memory log's time stamp. A text of
    several lines is kept whole: the split is at the first CR LF that is followed by such a
    line or by the end of the data. Without either, the text is the first line."""
    position = 0
    while True:
        found = data.find(b"\r\n", position)
        if found < 0:
            break
        rest = found + 2
        if rest == len(data) or LOG_LINE_START.match(data, rest):
            return data[:found], data[rest:]
        position = found + 1
    first = data.find(b"\r\n")
    if first < 0:
        return data, b""
    return data[:first], data[first + 2:]


class BodyReader:
    """The request body as the client framed it (Content-Length or chunked) and coded it
    (deflate in zlib format, or none), with limits on the bytes on the wire and after
    inflating. Raises Malformed or Refused(413)."""

    def __init__(self, rfile, headers, max_wire):
        self.rfile = rfile
        self.max_wire = max_wire
        self.wire_bytes = 0
        self.decoded_bytes = 0
        transfer = (headers.get("Transfer-Encoding") or "").strip().lower()
        coding = (headers.get("Content-Encoding") or "").strip().lower()
        if transfer not in ("", "chunked"):
            raise Malformed(f"unsupported Transfer-Encoding '{transfer}'")
        if coding not in ("", "identity", "deflate"):
            raise Malformed(f"unsupported Content-Encoding '{coding}'")
        self.chunked = transfer == "chunked"
        self.deflate = coding == "deflate"
        self.content_length = None
        self.original_length = None
        if not self.chunked:
            text = (headers.get("Content-Length") or "").strip()
            if not text.isdigit():
                raise Malformed("no valid Content-Length")
            self.content_length = int(text)
            if self.content_length > max_wire:
                raise Refused(413, f"Content-Length {self.content_length} exceeds {max_wire}")
        original = headers.get("Original-Length")
        if original is not None:
            original = original.strip()
            if not original.isdigit():
                raise Malformed("Original-Length is not a number")
            self.original_length = int(original)

    def check_original_length(self, limit):
        if self.original_length is not None and self.original_length > limit:
            raise Refused(413, f"Original-Length {self.original_length} exceeds {limit}")

    def read_exact(self, count):
        try:
            data = self.rfile.read(count)
        except OSError as error:
            raise ClientGone(str(error) or type(error).__name__)
        if len(data) != count:
            raise Malformed("the body ended early")
        return data

    def read_line(self):
        try:
            line = self.rfile.readline(MAX_CHUNK_LINE + 1)
        except OSError as error:
            raise ClientGone(str(error) or type(error).__name__)
        if not line.endswith(b"\n"):
            raise Malformed("chunk line too long or the body ended early")
        return line

    def count_wire(self, count):
        self.wire_bytes += count
        if self.wire_bytes > self.max_wire:
            raise Refused(413, f"the body exceeds {self.max_wire} bytes")

    def wire_pieces(self):
        if not self.chunked:
            left = self.content_length
            while left:
                piece = self.read_exact(min(left, INFLATE_STEP))
                left -= len(piece)
                self.count_wire(len(piece))
                yield piece
            return
        while True:
            size_text = self.read_line().split(b";")[0].strip()
            if not re.fullmatch(rb"[0-9A-Fa-f]{1,8}", size_text):
                raise Malformed("invalid chunk size line")
            size = int(size_text, 16)
            if size == 0:
                for _ in range(64):  # trailer lines up to the empty line
                    if self.read_line().strip() == b"":
                        return
                raise Malformed("too many trailer lines")
            self.count_wire(size)
            left = size
            while left:
                piece = self.read_exact(min(left, INFLATE_STEP))
                left -= len(piece)
                yield piece
            if self.read_line().strip() != b"":
                raise Malformed("chunk data longer than its size")

    def pieces(self, limit):
        """Decoded pieces of the body; Refused(413) once more than `limit` bytes came out."""
        if not self.deflate:
            for piece in self.wire_pieces():
                yield self.count_decoded(piece, limit)
            return
        inflater = zlib.decompressobj()
        for piece in self.wire_pieces():
            if inflater.eof:
                raise Malformed("data after the end of the compressed body")
            pending = piece
            while pending:
                try:
                    # Bounded steps: a small body that inflates to gigabytes is stopped at the
                    # limit instead of filling memory.
                    out = inflater.decompress(pending, INFLATE_STEP)
                except zlib.error as error:
                    raise Malformed(f"bad deflate data: {error}")
                pending = inflater.unconsumed_tail
                if out:
                    yield self.count_decoded(out, limit)
                if inflater.eof:
                    if pending or inflater.unused_data:
                        raise Malformed("data after the end of the compressed body")
                    break
        try:
            out = inflater.flush()
        except zlib.error as error:
            raise Malformed(f"bad deflate data: {error}")
        if out:
            yield self.count_decoded(out, limit)
        if not inflater.eof:
            raise Malformed("the compressed body ends early")

    def count_decoded(self, piece, limit):
        self.decoded_bytes += len(piece)
        if self.decoded_bytes > limit:
            raise Refused(413, f"the report exceeds {limit} bytes")
        return piece


# ---------------------------------------------------------------------------------------------
# The data folder


class Store:
    """Reports in DATA/reports/<id>/ with fixed file names; ids are made here, never taken
    from a request. A report folder appears whole (built in DATA/tmp, then renamed), and a
    screenshot joins an existing report by renames as well."""

    def __init__(self, root, max_store, pair_seconds):
        self.root = root
        self.reports_dir = os.path.join(root, "reports")
        self.tmp_dir = os.path.join(root, "tmp")
        self.max_store = max_store
        self.pair_seconds = pair_seconds
        self.lock = threading.Lock()
        self.convert_lock = threading.Lock()  # one conversion at a time bounds the memory
        for folder in (root, self.reports_dir, self.tmp_dir):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        for leftover in os.listdir(self.tmp_dir):  # uploads cut short by a stop
            path = os.path.join(self.tmp_dir, leftover)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        self.reports = {}
        self.sequence = 0
        self.stored_bytes = 0
        self.reserved_bytes = 0
        self.candidates = {}  # pairing key -> (report id, monotonic time of the text request)
        self.load()

    def load(self):
        for name in os.listdir(self.reports_dir):
            match = REPORT_ID.match(name)
            if not match:
                continue
            self.sequence = max(self.sequence, int(match.group(1)))
            folder = os.path.join(self.reports_dir, name)
            self.stored_bytes += folder_size(folder)
            try:
                with open(os.path.join(folder, "report.json"), encoding="utf-8") as file:
                    self.reports[name] = json.load(file)
            except (OSError, ValueError):
                continue

    # Room ------------------------------------------------------------------------------------

    def reservation(self):
        return Reservation(self)

    def full(self):
        with self.lock:
            return self.stored_bytes + self.reserved_bytes >= self.max_store

    def spool_file(self):
        handle, path = tempfile.mkstemp(prefix="upload-", dir=self.tmp_dir)
        return os.fdopen(handle, "w+b"), path

    # Storing ---------------------------------------------------------------------------------

    def new_id(self):
        self.sequence += 1
        return time.strftime("%Y%m%d-%H%M%S-") + f"{self.sequence:06d}"

    def add_text(self, header, text, log, client, request):
        """Stores a text request as a new report; returns its id."""
        key = pairing_key(header, client)
        with self.lock:
            report_id = self.new_id()
            folder = os.path.join(self.tmp_dir, report_id)
            os.mkdir(folder, 0o700)
            write_file(os.path.join(folder, "header.txt"), header.raw)
            write_file(os.path.join(folder, "text.txt"), text)
            write_file(os.path.join(folder, "log.txt"), log)
            meta = {
                "id": report_id,
                "received": request["time"],
                "client": client,
                "header": header.as_json(),
                "text_bytes": len(text),
                "log_bytes": len(log),
                "screenshot": None,
                "requests": [request],
            }
            self.publish(report_id, folder, meta)
            self.candidates[key] = (report_id, time.monotonic())
            return report_id

    def add_screenshot(self, header, spool_path, client, request):
        """Stores a screenshot request: with the text report that came just before from the
        same terminal, or as a report of its own. Returns (report id, paired)."""
        shot_dir = tempfile.mkdtemp(prefix="shot-", dir=self.tmp_dir)
        try:
            files, shot = self.prepare_screenshot(spool_path, shot_dir, header, request)
            key = pairing_key(header, client)
            with self.lock:
                candidate = self.candidates.pop(key, None)
                if candidate and time.monotonic() - candidate[1] <= self.pair_seconds:
                    report_id = candidate[0]
                    meta = self.reports.get(report_id)
                    if meta is not None and meta["screenshot"] is None:
                        folder = os.path.join(self.reports_dir, report_id)
                        for name in files:
                            os.rename(os.path.join(shot_dir, name), os.path.join(folder, name))
                        meta = dict(meta, screenshot=shot, requests=meta["requests"] + [request])
                        write_json(os.path.join(folder, "report.json"), meta)
                        self.reports[report_id] = meta
                        self.stored_bytes += sum(
                            os.path.getsize(os.path.join(folder, name)) for name in files)
                        return report_id, True
                report_id = self.new_id()
                folder = os.path.join(self.tmp_dir, report_id)
                os.rename(shot_dir, folder)
                shot_dir = None
                write_file(os.path.join(folder, "header.txt"), header.raw)
                meta = {
                    "id": report_id,
                    "received": request["time"],
                    "client": client,
                    "header": header.as_json(),
                    "text_bytes": None,
                    "log_bytes": None,
                    "screenshot": shot,
                    "requests": [request],
                }
                self.publish(report_id, folder, meta)
                return report_id, False
        finally:
            if shot_dir is not None:
                shutil.rmtree(shot_dir, ignore_errors=True)

    def prepare_screenshot(self, spool_path, shot_dir, header, request):
        """Moves the BMP into `shot_dir` and writes the PNG and the thumbnail beside it when
        the bitmap can be converted. Returns the file names and the screenshot's record."""
        bmp_path = os.path.join(shot_dir, "screenshot.bmp")
        os.rename(spool_path, bmp_path)
        shot = {
            "received": request["time"],
            "header": header.as_json(),
            "bmp_bytes": os.path.getsize(bmp_path),
            "png": False,
        }
        files = ["screenshot.bmp"]
        png_path = os.path.join(shot_dir, "screenshot.png")
        thumb_path = os.path.join(shot_dir, "thumbnail.png")
        try:
            with self.convert_lock, open(bmp_path, "rb") as source, \
                    mmap.mmap(source.fileno(), 0, access=mmap.ACCESS_READ) as data, \
                    new_file(png_path) as png, new_file(thumb_path) as thumb:
                width, height, bits, thumb_width, thumb_height = bitmap.convert(data, png, thumb)
            shot.update(png=True, width=width, height=height, bits=bits,
                        thumb_width=thumb_width, thumb_height=thumb_height)
            files += ["screenshot.png", "thumbnail.png"]
        except (bitmap.Unsupported, ValueError, OSError) as error:
            shot["png_error"] = str(error)
            for path in (png_path, thumb_path):
                if os.path.exists(path):
                    os.remove(path)
        return files, shot

    def publish(self, report_id, folder, meta):
        """Called with the lock held: the finished folder becomes a report."""
        write_json(os.path.join(folder, "report.json"), meta)
        target = os.path.join(self.reports_dir, report_id)
        os.rename(folder, target)
        self.stored_bytes += folder_size(target)
        self.reports[report_id] = meta

    # Reading ---------------------------------------------------------------------------------

    def newest_first(self):
        with self.lock:
            reports = list(self.reports.values())
        return sorted(reports, key=lambda meta: int(meta["id"].rsplit("-", 1)[1]), reverse=True)

    def get(self, report_id):
        with self.lock:
            return self.reports.get(report_id)

    def count(self):
        with self.lock:
            return len(self.reports)


class Reservation:
    """Room in the store held for one upload while it arrives and is converted; a body that
    would take the store over its limit is refused with 507 before it is written."""

    def __init__(self, store):
        self.store = store
        self.held = 0

    def grow(self, count):
        store = self.store
        with store.lock:
            if store.stored_bytes + store.reserved_bytes + count > store.max_store:
                raise Refused(507, "the report store is full")
            store.reserved_bytes += count
            self.held += count

    def release(self):
        with self.store.lock:
            self.store.reserved_bytes -= self.held
            self.held = 0


def pairing_key(header, client):
    return (client, header.fields["terminal_guid"], header.fields["projectid"],
            header.fields["productid"])


def new_file(path):
    """A new file that only this user may read: reports carry logs."""
    return os.fdopen(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb")


def write_file(path, data):
    with new_file(path) as file:
        file.write(data)


def write_json(path, value):
    temporary = path + ".tmp"
    with os.fdopen(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w",
                   encoding="utf-8") as file:
        json.dump(value, file, ensure_ascii=False, indent=1)
    os.replace(temporary, path)


def folder_size(folder):
    total = 0
    for name in os.listdir(folder):
        try:
            total += os.path.getsize(os.path.join(folder, name))
        except OSError:
            pass
    return total


# ---------------------------------------------------------------------------------------------
# Request log


class RequestLog:
    """One JSON object per line: every request with its outcome, and the server's events."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
        self.lock = threading.Lock()

    def write(self, record):
        line = json.dumps(record, ensure_ascii=False) + "\n"
        with self.lock:
            if self.fd is not None:
                os.write(self.fd, line.encode("utf-8"))

    def event(self, text, **fields):
        self.write(dict(time=now_text(), event=text, **fields))

    def close(self):
        with self.lock:
            if self.fd is not None:
                os.close(self.fd)
                self.fd = None


# ---------------------------------------------------------------------------------------------
# Faults


class Fault:
    """A fault in force: its mode, how many more requests it hits (None: all), which requests
    (post, head or any) and, for refuse, how long (None: until told otherwise)."""

    def __init__(self, mode=None, count=None, scope="post", seconds=None):
        self.mode = mode
        self.count = count
        self.scope = scope
        self.seconds = seconds

    def describe(self):
        if self.mode is None:
            return "fault=none"
        if self.mode == "refuse":
            return f"fault=refuse seconds={self.seconds if self.seconds else 'always'}"
        count = "always" if self.count is None else self.count
        return f"fault={self.mode} count={count} scope={self.scope}"

    @staticmethod
    def parse(words):
        """fail 500|cut|hang [N|always] [post|head|any]; fail refuse [SECONDS]."""
        if not words or words[0] not in FAULT_MODES:
            raise ValueError("expected fail 500|cut|hang|refuse")
        mode, rest = words[0], words[1:]
        if mode == "refuse":
            if len(rest) > 1 or (rest and not re.fullmatch(r"\d+(\.\d+)?", rest[0])):
                raise ValueError("expected fail refuse [SECONDS]")
            seconds = float(rest[0]) if rest else None
            return Fault("refuse", seconds=seconds if seconds else None)
        count, scope = None, "post"
        for word in rest:
            if word.isdigit() and int(word) > 0:
                count = int(word)
            elif word == "always":
                count = None
            elif word in FAULT_SCOPES:
                scope = word
            else:
                raise ValueError(f"expected a count, always, post, head or any, got '{word}'")
        return Fault(mode, count, scope)


# ---------------------------------------------------------------------------------------------
# HTTP


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "LoggingEndpoint/1"
    timeout = SOCKET_TIMEOUT

    def __init__(self, request, client_address, endpoint, port):
        self.endpoint = endpoint
        self.port = port
        super().__init__(request, client_address, None)

    def log_message(self, format, *args):
        pass  # the request log records what matters

    def send_error(self, code, message=None, explain=None):
        # Bad request lines and headers, unknown methods: answered and logged like the rest.
        self.close_connection = True
        reason = message or self.responses.get(code, ("",))[0]
        method = getattr(self, "command", None) or "-"
        self.log_request_record(method, getattr(self, "path", "") or "-", code, error=reason)
        self.respond(code, (reason + "\n").encode("latin-1", "replace"))

    def version_string(self):
        return self.server_version

    # Answers ---------------------------------------------------------------------------------

    def respond(self, status, body=b"", content_type="text/plain; charset=utf-8", headers=()):
        reason = self.responses.get(status, ("Unknown",))[0]
        head = [f"HTTP/1.1 {status} {reason}", f"Server: {self.server_version}",
                f"Content-Type: {content_type}", f"Content-Length: {len(body)}",
                "X-Content-Type-Options: nosniff"]
        head += [f"{name}: {value}" for name, value in headers]
        if self.close_connection:
            head.append("Connection: close")
        data = ("\r\n".join(head) + "\r\n\r\n").encode("latin-1")
        if getattr(self, "command", None) != "HEAD":
            data += body
        self.wfile.write(data)

    def log_request_record(self, method, path, status, **fields):
        record = {"time": now_text(), "client": f"{self.client_address[0]}:"
                  f"{self.client_address[1]}", "port": self.port.port, "method": method,
                  "path": path, "status": status}
        record.update(fields)
        self.endpoint.log.write(record)

    def client_host(self):
        return self.client_address[0]

    def request_path(self):
        return urllib.parse.urlsplit(self.path).path or "/"

    # HEAD: the launcher's proxy probe ---------------------------------------------------------

    def do_HEAD(self):
        fault = self.endpoint.take_fault("head") if self.port.uploads else None
        if fault == "cut":
            self.log_request_record("HEAD", self.path, None, kind="probe", fault="cut",
                                    outcome="cut")
            self.cut()
            return
        if fault == "hang":
            self.log_request_record("HEAD", self.path, None, kind="probe", fault="hang",
                                    outcome="hang")
            self.hang()
            return
        status = 500 if fault == "500" else 200
        self.log_request_record("HEAD", self.path, status, kind="probe", fault=fault)
        self.respond(status)

    # POST: report uploads -------------------------------------------------------------------

    def handle_expect_100(self):
        # A body that will be refused for its size is not asked for.
        length = (self.headers.get("Content-Length") or "").strip()
        if self.command == "POST" and length.isdigit() and int(length) > self.endpoint.max_body:
            return True
        return super().handle_expect_100()

    def do_POST(self):
        if not self.port.uploads:
            self.close_connection = True
            self.log_request_record("POST", self.path, 405, error="uploads go to the upload port")
            self.respond(405, b"uploads go to the upload port\n", headers=[("Allow", "GET, HEAD")])
            return
        endpoint = self.endpoint
        fault = endpoint.take_fault("post")
        if fault == "cut":
            self.cut_in_body()
            return
        record = {"kind": None, "report": None, "fault": fault}
        reader = None
        room = endpoint.store.reservation()
        spool = None

        def clean_up():
            # Before the answer: whoever has it may look at the data folder at once.
            nonlocal spool
            room.release()
            if spool is not None:
                spool[0].close()
                if os.path.exists(spool[1]):
                    os.remove(spool[1])
                spool = None

        try:
            reader = BodyReader(self.rfile, self.headers, endpoint.max_body)
            record.update(chunked=reader.chunked, deflate=reader.deflate,
                          content_length=reader.content_length,
                          original_length=reader.original_length)
            reader.check_original_length(endpoint.max_body)
            if fault is not None:
                for _ in reader.pieces(endpoint.max_body):
                    pass
                self.finish_fault(fault, reader, record)
                return
            header, data, spool = self.receive(reader, record, room)
            request = {"time": now_text(), "kind": record["kind"],
                       "wire_bytes": reader.wire_bytes, "body_bytes": reader.decoded_bytes,
                       "chunked": reader.chunked, "deflate": reader.deflate}
            room.grow(METADATA_ROOM)
            if header.forcewrite:
                spool[0].seek(0)
                room.grow(bitmap.conversion_size_bound(spool[0].read(bitmap.FILE_HEADER + 40)))
                spool[0].close()
                report_id, paired = endpoint.store.add_screenshot(
                    header, spool[1], self.client_host(), request)
                spool = None
                record["paired"] = paired
            else:
                text, log = split_text_and_log(bytes(data))
                report_id = endpoint.store.add_text(header, text, log, self.client_host(),
                                                    request)
                record.update(text_bytes=len(text), log_bytes=len(log))
            record["report"] = report_id
            clean_up()
            self.finish_upload(200, reader, record, f"ok report={report_id}\n")
        except Malformed as error:
            clean_up()
            self.refuse_upload(400, str(error), reader, record)
        except Refused as error:
            clean_up()
            self.refuse_upload(error.status, str(error), reader, record)
        except ClientGone as error:
            clean_up()
            self.close_connection = True
            record.update(wire_bytes=reader.wire_bytes, body_bytes=reader.decoded_bytes)
            self.log_request_record("POST", self.path, None, outcome="client gone",
                                    error=str(error), **record)
        except OSError as error:  # the disk, not the client: the client hears of it
            clean_up()
            self.refuse_upload(500, f"cannot store the report: {error}", reader, record)
        finally:
            clean_up()

    def receive(self, reader, record, room):
        """Reads the body: the header, then the text request's data into memory or the
        screenshot's BMP into a spool file. Returns (header, data, (file, path) or None)."""
        endpoint = self.endpoint
        buffer = bytearray()
        header = None
        data = bytearray()
        spool = None
        try:
            for piece in reader.pieces(endpoint.max_body):
                room.grow(len(piece))
                if header is None:
                    buffer += piece
                    parsed = parse_report_header(buffer, complete=False)
                    if parsed is None:
                        continue
                    header, start = parsed
                    piece = bytes(buffer[start:])
                    record["kind"] = "screenshot" if header.forcewrite else "text"
                    if header.forcewrite:
                        spool = endpoint.store.spool_file()
                    else:
                        reader.check_original_length(endpoint.max_text_body)
                if spool is not None:
                    spool[0].write(piece)
                else:
                    data += piece
                    if reader.decoded_bytes > endpoint.max_text_body:
                        raise Refused(413, "the text request exceeds "
                                      f"{endpoint.max_text_body} bytes")
            if header is None:
                header, start = parse_report_header(buffer, complete=True)
                record["kind"] = "screenshot" if header.forcewrite else "text"
                rest = bytes(buffer[start:])
                if header.forcewrite:
                    spool = endpoint.store.spool_file()
                    spool[0].write(rest)
                else:
                    data += rest
            if header.forcewrite:
                spool[0].flush()
                spool[0].seek(0)
                if not bitmap.looks_like_bmp(spool[0].read(bitmap.FILE_HEADER + 40)):
                    raise Malformed("the screenshot request's data is not a BMP file image")
        except BaseException:
            if spool is not None:
                spool[0].close()
                os.remove(spool[1])
            raise
        return header, data, spool

    def finish_upload(self, status, reader, record, text):
        record.update(wire_bytes=reader.wire_bytes, body_bytes=reader.decoded_bytes)
        if (reader.original_length is not None
                and reader.original_length != reader.decoded_bytes):
            record["original_length_differs"] = True
        self.log_request_record("POST", self.path, status, **record)
        self.respond(status, text.encode("utf-8"))

    def finish_fault(self, fault, reader, record):
        record.update(wire_bytes=reader.wire_bytes, body_bytes=reader.decoded_bytes)
        if fault == "hang":
            self.log_request_record("POST", self.path, None, outcome="hang", **record)
            self.hang()
            return
        self.log_request_record("POST", self.path, 500, **record)
        self.respond(500, b"failing on purpose\n")

    def refuse_upload(self, status, reason, reader, record):
        """Answers a refused upload and closes the connection: the rest of the body is not
        read, beyond a short drain that lets the client see the answer."""
        self.close_connection = True
        if reader is not None:
            record.update(wire_bytes=reader.wire_bytes, body_bytes=reader.decoded_bytes)
        self.log_request_record("POST", self.path, status, error=reason, **record)
        try:
            self.respond(status, (reason + "\n").encode("utf-8"))
            self.wfile.flush()
            self.linger()
        except OSError:
            pass

    def linger(self):
        """Half-closes and reads what the client still sends for a moment, so that the answer
        is not lost to a reset caused by unread data."""
        try:
            self.connection.shutdown(socket.SHUT_WR)
        except OSError:
            return
        deadline = time.monotonic() + LINGER_SECONDS
        drained = 0
        while drained < LINGER_BYTES:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            readable, _, _ = select.select([self.connection], [], [], left)
            if not readable:
                break
            try:
                data = self.connection.recv(65536)
            except OSError:
                break
            if not data:
                break
            drained += len(data)

    # Faults ----------------------------------------------------------------------------------

    def cut_in_body(self):
        """Reads about half of the body as it travels, then drops the connection."""
        read = 0
        try:
            if (self.headers.get("Transfer-Encoding") or "").strip().lower() == "chunked":
                line = self.rfile.readline(MAX_CHUNK_LINE + 1)
                read += len(line)
                size_text = line.split(b";")[0].strip()
                size = int(size_text, 16) if re.fullmatch(rb"[0-9A-Fa-f]{1,8}", size_text) else 0
                read += len(self.rfile.read(max(1, size // 2)))
            else:
                length = (self.headers.get("Content-Length") or "").strip()
                length = int(length) if length.isdigit() else 0
                read += len(self.rfile.read(min(max(1, length // 2), self.endpoint.max_body)))
        except OSError:
            pass
        self.log_request_record("POST", self.path, None, fault="cut", outcome="cut",
                                wire_bytes=read)
        self.cut()

    def cut(self):
        """Ends the connection with a reset, as a dropped line or a crashed server would."""
        self.close_connection = True
        try:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
        except OSError:
            pass
        self.rfile.close()
        self.connection.close()

    def hang(self):
        """Never answers: holds the connection until the client gives up or the server stops."""
        self.close_connection = True
        stopping = self.endpoint.stopping
        while not stopping.is_set():
            try:
                readable, _, _ = select.select([self.connection], [], [], POLL_SECONDS)
                if readable and not self.connection.recv(65536):
                    break
            except (OSError, ValueError):
                break
        self.cut()

    # GET: the operator's pages ---------------------------------------------------------------

    def do_GET(self):
        path = self.request_path()
        if not self.port.pages:
            self.close_connection = True
            self.log_request_record("GET", path, 404, error="pages are on the view port")
            self.respond(404, b"not found\n")
            return
        status, body, content_type, headers = pages.route(self.endpoint, path,
                                                          urllib.parse.urlsplit(self.path).query)
        self.log_request_record("GET", path, status, kind="page", bytes=len(body))
        self.respond(status, body, content_type, headers)


# ---------------------------------------------------------------------------------------------
# Pages


class Pages:
    STYLE = (
        "body{font-family:DejaVu Sans,Arial,sans-serif;margin:1em 2em;background:#f7f7f5;"
        "color:#222}h1{font-size:1.4em}table{border-collapse:collapse;width:100%;background:#fff}"
        "th,td{border:1px solid #ccc;padding:4px 6px;vertical-align:top;text-align:left}"
        "th{background:#e8e8e4}.text{white-space:pre-wrap;word-break:break-word;"
        "font-family:DejaVu Sans Mono,monospace;font-size:.9em;max-width:48em}"
        ".muted{color:#888}.nav{margin:1em 0}img{border:1px solid #999;max-width:100%}"
        "td.num{white-space:nowrap}")

    def __init__(self):
        import base64
        import hashlib
        digest = base64.b64encode(hashlib.sha256(self.STYLE.encode()).digest()).decode()
        # Texts come from anyone who can reach the upload URL: even if something slipped
        # through the escaping, the page runs no script and loads nothing from elsewhere.
        self.policy = (f"default-src 'none'; img-src 'self'; style-src 'sha256-{digest}'; "
                       "base-uri 'none'; form-action 'none'; frame-ancestors 'none'")

    FILES = {
        "text.txt": "text/plain; charset=windows-1251",
        "log.txt": "text/plain; charset=windows-1251",
        "header.txt": "text/plain; charset=windows-1251",
        "report.json": "application/json; charset=utf-8",
        "screenshot.bmp": "image/bmp",
        "screenshot.png": "image/png",
        "thumbnail.png": "image/png",
    }

    def route(self, endpoint, path, query):
        """(status, body, content type, extra headers) for a GET."""
        if path == "/":
            return self.html(self.index(endpoint.store, query))
        parts = path.split("/")
        # /report/<id> and /report/<id>/<file>: both names must be ones this server made.
        if len(parts) in (3, 4) and parts[1] == "report" and REPORT_ID.match(parts[2]):
            meta = endpoint.store.get(parts[2])
            if meta is not None:
                if len(parts) == 3:
                    return self.html(self.report_page(endpoint.store, meta))
                name = parts[3]
                if name in self.FILES:
                    file_path = os.path.join(endpoint.store.reports_dir, meta["id"], name)
                    try:
                        with open(file_path, "rb") as file:
                            body = file.read()
                    except OSError:
                        return self.not_found()
                    return 200, body, self.FILES[name], [
                        ("Content-Disposition", f'inline; filename="{meta["id"]}-{name}"'),
                        ("Cache-Control", "no-store")]
        return self.not_found()

    def not_found(self):
        return 404, b"not found\n", "text/plain; charset=utf-8", []

    def html(self, text):
        return 200, text.encode("utf-8"), "text/html; charset=utf-8", [
            ("Content-Security-Policy", self.policy), ("Cache-Control", "no-store")]

    def document(self, title, body):
        return (f'<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
                f"<title>{esc(title)}</title><style>{self.STYLE}</style></head>\n"
                f"<body>\n{body}\n</body></html>\n")

    def index(self, store, query):
        reports = store.newest_first()
        page = 1
        values = urllib.parse.parse_qs(query).get("page", [])
        if values and values[0].isdigit() and int(values[0]) > 0:
            page = int(values[0])
        pages = max(1, (len(reports) + PAGE_SIZE - 1) // PAGE_SIZE)
        page = min(page, pages)
        shown = reports[(page - 1) * PAGE_SIZE:page * PAGE_SIZE]
        rows = "\n".join(self.index_row(store, meta) for meta in shown)
        if not rows:
            rows = '<tr><td colspan="8" class="muted">No reports yet.</td></tr>'
        nav = []
        if page > 1:
            nav.append(f'<a href="/?page={page - 1}">newer</a>')
        nav.append(f"page {page} of {pages}")
        if page < pages:
            nav.append(f'<a href="/?page={page + 1}">older</a>')
        body = (f"<h1>Error reports</h1>\n<p>{len(reports)} reports, newest first.</p>\n"
                f'<div class="nav">{" · ".join(nav)}</div>\n'
                "<table>\n<tr><th>Received</th><th>Report time</th><th>Revision</th>"
                "<th>Project / product</th><th>Terminal</th><th>Text</th><th>Log</th>"
                f"<th>Screenshot</th></tr>\n{rows}\n</table>\n"
                f'<div class="nav">{" · ".join(nav)}</div>')
        return self.document("Error reports", body)

    def index_row(self, store, meta):
        header = meta["header"]
        link = f"/report/{meta['id']}"
        text = read_text(store, meta, "text.txt")
        if text is None:
            text_cell = '<span class="muted">(screenshot only)</span>'
        else:
            shortened = text[:LIST_TEXT_CHARS] + ("…" if len(text) > LIST_TEXT_CHARS else "")
            text_cell = f'<div class="text">{esc(shortened)}</div>'
        return (f'<tr><td class="num"><a href="{link}">{esc(received_text(meta))}</a></td>'
                f'<td class="num">{esc(header["date"])} {esc(header["time"])}</td>'
                f'<td class="num">{header["revision"]}</td>'
                f'<td class="num">{header["projectid"]} / {header["productid"]}</td>'
                f'<td>{esc(header["terminal_guid"]) or "<span class=muted>none</span>"}</td>'
                f"<td>{text_cell}</td><td>{self.log_link(meta)}</td>"
                f"<td>{self.picture(meta, thumbnail=True)}</td></tr>")

    def log_link(self, meta):
        if meta.get("log_bytes") is None:
            return '<span class="muted">none</span>'
        return f'<a href="/report/{meta["id"]}/log.txt">log</a> ({meta["log_bytes"]} bytes)'

    def picture(self, meta, thumbnail):
        shot = meta.get("screenshot")
        if not shot:
            return '<span class="muted">none</span>'
        base = f"/report/{meta['id']}"
        if shot.get("png"):
            if thumbnail:
                image = (f'<img src="{base}/thumbnail.png" width="{shot["thumb_width"]}" '
                         f'height="{shot["thumb_height"]}" alt="screenshot">')
            else:
                image = (f'<img src="{base}/screenshot.png" width="{shot["width"]}" '
                         f'height="{shot["height"]}" alt="screenshot">')
            return (f'<a href="{base}/screenshot.png">{image}</a><br>'
                    f'<a href="{base}/screenshot.bmp">BMP</a> ({shot["bmp_bytes"]} bytes)')
        return (f'<a href="{base}/screenshot.bmp">BMP</a> ({shot["bmp_bytes"]} bytes, '
                f'no PNG: {esc(shot.get("png_error", ""))})')

    def report_page(self, store, meta):
        header = meta["header"]
        base = f"/report/{meta['id']}"
        text = read_text(store, meta, "text.txt")
        text_html = (f'<div class="text">{esc(text)}</div>' if text is not None
                     else '<span class="muted">(screenshot only)</span>')
        rows = [("Received", received_text(meta) + " from " + meta["client"]),
                ("Report time", f'{header["date"]} {header["time"]}'),
                ("Revision", str(header["revision"])),
                ("Project / product", f'{header["projectid"]} / {header["productid"]}'),
                ("Terminal", header["terminal_guid"])]
        table = "\n".join(f"<tr><th>{esc(name)}</th><td>{esc(value)}</td></tr>"
                          for name, value in rows)
        files = [f'<a href="{base}/header.txt">header</a>',
                 f'<a href="{base}/report.json">report.json</a>']
        if text is not None:
            files.insert(0, f'<a href="{base}/text.txt">text</a>')
        body = (f'<p><a href="/">all reports</a></p>\n<h1>Report {esc(meta["id"])}</h1>\n'
                f"<table>\n{table}\n<tr><th>Text</th><td>{text_html}</td></tr>\n"
                f"<tr><th>Log</th><td>{self.log_link(meta)}</td></tr>\n"
                f'<tr><th>Files</th><td>{" · ".join(files)}</td></tr>\n</table>\n'
                f"<h2>Screenshot</h2>\n<p>{self.picture(meta, thumbnail=False)}</p>")
        return self.document(f"Report {meta['id']}", body)


def esc(text):
    """HTML text and attribute values; other control characters than tab and line breaks are
    shown as replacement characters."""
    text = re.sub(r"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]", "\ufffd", str(text))
    return html.escape(text, quote=True)


def received_text(meta):
    return meta["received"].replace("T", " ")


def read_text(store, meta, name):
    """A stored text file decoded from Windows-1251 for display; None when the report has
    none."""
    if meta.get("text_bytes") is None:
        return None
    path = os.path.join(store.reports_dir, meta["id"], name)
    try:
        with open(path, "rb") as file:
            return file.read().decode("cp1251", "replace")
    except OSError:
        return ""


pages = Pages()


# ---------------------------------------------------------------------------------------------
# Listening ports


class Port:
    """A listening socket that can be closed and opened again (refused connections), with a
    thread per connection up to a limit."""

    def __init__(self, endpoint, host, port, uploads, pages_served):
        self.endpoint = endpoint
        self.host = host
        self.port = port
        self.uploads = uploads
        self.pages = pages_served
        self.listener = None
        self.thread = None
        self.lock = threading.Lock()

    def open(self):
        with self.lock:
            if self.listener is not None:
                return False
            family = socket.AF_INET6 if ":" in self.host else socket.AF_INET
            listener = socket.create_server((self.host, self.port), family=family, backlog=128)
            listener.settimeout(POLL_SECONDS)
            self.port = listener.getsockname()[1]
            self.listener = listener
            self.thread = threading.Thread(target=self.accept_loop, args=(listener,),
                                           daemon=True)
            self.thread.start()
            return True

    def close(self):
        with self.lock:
            listener, self.listener = self.listener, None
            thread, self.thread = self.thread, None
        if listener is not None:
            listener.close()
        if thread is not None and thread is not threading.current_thread():
            thread.join()
        return listener is not None

    def listening(self):
        with self.lock:
            return self.listener is not None

    def accept_loop(self, listener):
        while not self.endpoint.stopping.is_set():
            try:
                sock, peer = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return  # closed by refuse or stop
            if not self.endpoint.connections.acquire(blocking=False):
                try:
                    sock.sendall(b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                                 b"Connection: close\r\n\r\n")
                finally:
                    sock.close()
                continue
            threading.Thread(target=self.serve, args=(sock, peer), daemon=True).start()

    def serve(self, sock, peer):
        try:
            Handler(sock, peer, self.endpoint, self)
        except Exception as error:  # one broken connection must not end the server
            self.endpoint.log.event("connection error", error=repr(error))
        finally:
            self.endpoint.connections.release()
            try:
                sock.close()
            except OSError:
                pass


# ---------------------------------------------------------------------------------------------
# Control channel


class ControlHandler(socketserver.StreamRequestHandler):
    def handle(self):
        for raw in self.rfile:
            line = raw.decode("utf-8", "replace").strip()
            if not line:
                continue
            endpoint = self.server.endpoint
            answer = endpoint.control(line)
            self.wfile.write((answer + "\n").encode("utf-8"))
            if line == "quit":
                endpoint.stop()  # after the answer has gone out
                return


class ControlPort(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, endpoint, port):
        self.endpoint = endpoint
        # Loopback only, whatever --host says: these commands break and stop the server.
        super().__init__(("127.0.0.1", port), ControlHandler)


# ---------------------------------------------------------------------------------------------
# The endpoint


class Endpoint:
    def __init__(self, options):
        self.options = options
        self.max_body = options.max_body
        self.max_text_body = options.max_text_body
        self.stopping = threading.Event()
        self.connections = threading.BoundedSemaphore(MAX_CONNECTIONS)
        self.store = Store(options.data, options.max_store, options.pair_seconds)
        self.log = RequestLog(options.request_log or os.path.join(options.data, "requests.log"))
        self.initial = Fault(options.fail, None, options.fail_scope)
        self.fault = Fault()
        self.fault_lock = threading.Lock()
        self.fault_generation = 0
        self.upload = None
        self.view = None
        self.control_port = None

    def start(self):
        options = self.options
        self.upload = Port(self, options.host, options.port, True, options.view_port is None)
        self.upload.open()
        if options.view_port is not None:
            self.view = Port(self, "127.0.0.1", options.view_port, False, True)
            self.view.open()
        if options.control_port is not None:
            self.control_port = ControlPort(self, options.control_port)
            threading.Thread(target=self.control_port.serve_forever, args=(POLL_SECONDS,),
                             daemon=True).start()
        self.set_fault(self.initial)
        self.log.event("started", ports=self.ports_text(), data=os.path.abspath(options.data))

    def ports_text(self):
        parts = [f"http={self.upload.port}"]
        if self.view:
            parts.append(f"view={self.view.port}")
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
        for port in (self.upload, self.view):
            if port:
                port.close()
        self.log.event("stopped")
        self.log.close()

    # Faults ----------------------------------------------------------------------------------

    def take_fault(self, method):
        """The fault that hits this request (POST or HEAD), counting it; None for none."""
        with self.fault_lock:
            fault = self.fault
            if fault.mode not in ("500", "cut", "hang"):
                return None
            if fault.scope != "any" and fault.scope != method:
                return None
            if fault.count is not None:
                fault.count -= 1
                if fault.count <= 0:
                    self.fault = Fault()
            return fault.mode

    def set_fault(self, fault):
        with self.fault_lock:
            self.fault = Fault(fault.mode, fault.count, fault.scope, fault.seconds)
            self.fault_generation += 1
            generation = self.fault_generation
        if fault.mode == "refuse":
            if self.upload.close():
                self.log.event("refusing", port=self.upload.port)
            if fault.seconds:
                timer = threading.Timer(fault.seconds, self.end_refusal, args=(generation,))
                timer.daemon = True
                timer.start()
        elif self.upload.open():
            self.log.event("listening", port=self.upload.port)

    def end_refusal(self, generation):
        with self.fault_lock:
            if generation != self.fault_generation or self.stopping.is_set():
                return
        self.set_fault(Fault())

    # Control ---------------------------------------------------------------------------------

    def control(self, line):
        words = line.split()
        try:
            return self.run_control(words[0], words[1:])
        except ValueError as error:
            return f"error {error}"
        except OSError as error:
            return f"error {error}"

    def run_control(self, command, args):
        if command == "ping" and not args:
            return "ok"
        if command == "status" and not args:
            with self.fault_lock:
                fault = self.fault.describe()
            listening = "yes" if self.upload.listening() else "no"
            return (f"ok {fault} listening={listening} reports={self.store.count()} "
                    f"{self.ports_text()}")
        if command == "fail":
            self.set_fault(Fault.parse(args))
            return "ok"
        if command == "ok" and not args:
            self.set_fault(Fault())
            return "ok"
        if command == "reset" and not args:
            self.set_fault(self.initial)
            return "ok"
        if command == "quit" and not args:
            return "ok"
        raise ValueError(f"unknown command '{' '.join([command] + args)}'")


# ---------------------------------------------------------------------------------------------
# Command line


def port_number(text):
    value = int(text)
    if not 0 <= value <= 65535:
        raise argparse.ArgumentTypeError(f"port out of range: {text}")
    return value


def byte_count(text):
    match = re.fullmatch(r"(\d+)([KkMmGg]?)", text.strip())
    if not match:
        raise argparse.ArgumentTypeError(f"expected a byte count such as 65536, 64M or 2G: {text}")
    scale = {"": 1, "k": 1 << 10, "m": 1 << 20, "g": 1 << 30}[match.group(2).lower()]
    return int(match.group(1)) * scale


def serve_parser():
    parser = argparse.ArgumentParser(
        prog="logging_endpoint.py",
        description="Logging endpoint for the launcher's error reports.")
    parser.add_argument("--port", type=port_number, required=True,
                        help="upload port (0: any free port)")
    parser.add_argument("--data", required=True, help="data folder: reports and request log")
    parser.add_argument("--host", default="127.0.0.1", help="address of the upload port")
    parser.add_argument("--view-port", type=port_number,
                        help="serve the pages on this 127.0.0.1 port instead of the upload port")
    parser.add_argument("--control-port", type=port_number, help="control port on 127.0.0.1")
    parser.add_argument("--request-log", help="request log (default: DATA/requests.log)")
    parser.add_argument("--fail", choices=FAULT_MODES,
                        help="fail every request of the run this way")
    parser.add_argument("--fail-scope", choices=FAULT_SCOPES, default="post",
                        help="which requests --fail hits (default: post, the uploads)")
    parser.add_argument("--max-body", type=byte_count, default=DEFAULT_MAX_BODY,
                        help="largest request body, on the wire and inflated")
    parser.add_argument("--max-text-body", type=byte_count, default=DEFAULT_MAX_TEXT_BODY,
                        help="largest text request (header, text and log), inflated")
    parser.add_argument("--max-store", type=byte_count, default=DEFAULT_MAX_STORE,
                        help="room the stored reports may take; more is refused with 507")
    parser.add_argument("--pair-seconds", type=float, default=DEFAULT_PAIR_SECONDS,
                        help="how long after a text request its screenshot may come")
    parser.add_argument("--daemon", action="store_true",
                        help="run in the background once the ports listen")
    parser.add_argument("--pid-file", help="file that holds the process id while it runs")
    return parser


def is_loopback(host):
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def parse_serve_options(argv):
    parser = serve_parser()
    options = parser.parse_args(argv)
    if options.daemon and not options.pid_file:
        parser.error("--daemon needs --pid-file")
    if options.view_port is None and not is_loopback(options.host):
        # The pages show every report to whoever reaches them: never on a public port.
        parser.error("with a --host other than loopback the pages need a --view-port")
    if options.pair_seconds < 0:
        parser.error("--pair-seconds must not be negative")
    if options.max_text_body > options.max_body:
        options.max_text_body = options.max_body
    return options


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


def run(options, ready):
    """Opens the ports, reports readiness through `ready(text)`, serves until asked to stop."""
    try:
        endpoint = Endpoint(options)
    except OSError as error:
        raise SystemExit(f"logging_endpoint: cannot use the data folder: {error}")
    try:
        endpoint.start()
    except OSError as error:
        endpoint.shutdown()
        raise SystemExit(f"logging_endpoint: cannot start: {error}")
    signal.signal(signal.SIGTERM, lambda *_: endpoint.stop())
    signal.signal(signal.SIGINT, lambda *_: endpoint.stop())
    if options.pid_file:
        write_pid_file(options.pid_file)
    ready(f"ready {endpoint.ports_text()} pid={os.getpid()}")
    try:
        while not endpoint.stopping.wait(POLL_SECONDS):
            pass
    finally:
        endpoint.shutdown()
        if options.pid_file:
            remove_own_pid_file(options.pid_file)
    return 0


def run_daemon(options):
    """Forks; the parent returns once the child listens (or has failed)."""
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
        print(status.strip() or "logging_endpoint: the background server ended at start",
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
        code = run(options, ready)
    except BaseException as error:  # the parent must hear why the child did not start
        message = error.code if isinstance(error, SystemExit) else f"logging_endpoint: {error!r}"
        if not pipe.closed:
            pipe.write(f"{message}\n")
            pipe.close()
    os._exit(code)


def is_endpoint(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as file:
            arguments = file.read().split(b"\0")
    except OSError:
        return False
    return any(os.path.basename(a) == b"logging_endpoint.py" for a in arguments)


def recorded_pid(path):
    try:
        with open(path) as file:
            return int(file.read().strip())
    except (OSError, ValueError):
        return None


def status_command(argv):
    parser = argparse.ArgumentParser(prog="logging_endpoint.py status",
                                     description="Tell whether a background endpoint runs.")
    parser.add_argument("--pid-file", required=True)
    options = parser.parse_args(argv)
    pid = recorded_pid(options.pid_file)
    if pid is not None and is_endpoint(pid):
        print(f"running pid={pid}")
        return 0
    print("not running")
    return 1


def stop_command(argv):
    parser = argparse.ArgumentParser(prog="logging_endpoint.py stop",
                                     description="Stop a background endpoint.")
    parser.add_argument("--pid-file", required=True)
    parser.add_argument("--timeout", type=float, default=5.0)
    options = parser.parse_args(argv)
    pid = recorded_pid(options.pid_file)
    if pid is None:
        print(f"logging_endpoint: no server recorded in {options.pid_file}", file=sys.stderr)
        return 1
    # A stale file may name a process id that now belongs to another program.
    if not is_endpoint(pid):
        print(f"logging_endpoint: process {pid} is not a logging endpoint; removing the stale "
              "pid file", file=sys.stderr)
        os.remove(options.pid_file)
        return 1
    os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + options.timeout
    while time.monotonic() < deadline:
        if not is_endpoint(pid):
            return 0
        time.sleep(0.05)
    print(f"logging_endpoint: process {pid} did not stop within {options.timeout} s",
          file=sys.stderr)
    return 1


def control_command(argv):
    parser = argparse.ArgumentParser(prog="logging_endpoint.py control",
                                     description="Send one command to a running endpoint.")
    parser.add_argument("--control-port", type=port_number, required=True)
    parser.add_argument("words", nargs="+", help="the command, e.g. fail 500 2")
    options = parser.parse_args(argv)
    try:
        with socket.create_connection(("127.0.0.1", options.control_port), timeout=10) as sock:
            sock.sendall((" ".join(options.words) + "\n").encode("utf-8"))
            answer = sock.makefile("r", encoding="utf-8").readline().strip()
    except OSError as error:
        print(f"logging_endpoint: control port {options.control_port}: {error}",
              file=sys.stderr)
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
    options = parse_serve_options(argv)
    if options.daemon:
        return run_daemon(options)
    return run(options, lambda text: print(text, flush=True))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
