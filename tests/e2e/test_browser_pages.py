"""What a person sees in a browser: the logging endpoint's report page with a stored report,
and a display shown through noVNC as tools/run.sh starts it (and refused without its
password). Both are loaded in headless Chromium and checked on its screenshots.

Run as: python3 test_browser_pages.py SOURCE_DIR BINARY_DIR"""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from fixture_tools import port_is_free, run_test  # noqa: E402

# e2e owns 18950-18999; these five are this script's.
ENDPOINT_PORT, ENDPOINT_CONTROL_PORT, VNC_PORT, WEB_PORT, DRIVER_PORT = 18990, 18991, 18992, 18993, 18994
DISPLAYS = range(172, 190)
SHOT_SIZE = (1000, 700)
# A colour nothing else on either page uses.
MARK = (0xC0, 0x30, 0x90)

SOURCE_DIR = ""
WORK_DIR = ""


class Browser:
    """Headless Chromium driven through chromedriver's WebDriver protocol (plain HTTP), so that
    a page gets real time to open its sockets and draw before its screenshot is taken."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.driver = subprocess.Popen(["chromedriver", f"--port={port}"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                self.call("GET", "/status")
                break
            except OSError:
                time.sleep(0.1)
        profile = tempfile.mkdtemp(prefix="chromium-", dir=WORK_DIR)
        options = {"args": ["--headless=new", "--no-sandbox", "--disable-gpu",
                            f"--user-data-dir={profile}",
                            f"--window-size={SHOT_SIZE[0]},{SHOT_SIZE[1]}"]}
        answer = self.call("POST", "/session",
                           {"capabilities": {"alwaysMatch": {"goog:chromeOptions": options}}})
        self.session = answer["value"]["sessionId"]

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=120) as answer:
            return json.loads(answer.read())

    def shot(self, url, name, wait_s):
        """Opens the page, gives it `wait_s` seconds, and returns its screenshot's pixels."""
        self.call("POST", f"/session/{self.session}/url", {"url": url})
        time.sleep(wait_s)
        png = base64.b64decode(self.call("GET", f"/session/{self.session}/screenshot")["value"])
        path = os.path.join(WORK_DIR, name + ".png")
        with open(path, "wb") as file:
            file.write(png)
        return read_png_as_ppm(path)

    def close(self):
        try:
            self.call("DELETE", f"/session/{self.session}")
        finally:
            self.driver.terminate()
            self.driver.wait(timeout=30)


def read_png_as_ppm(path):
    ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                         check=True).stdout
    # P6, width, height, maximum value (comment lines may come between them), one blank, bytes
    fields, at = [], 0
    while len(fields) < 4:
        line_end = ppm.index(b"\n", at)
        line = ppm[at:line_end]
        at = line_end + 1
        if not line.startswith(b"#"):
            fields.extend(line.split())
    width, height = int(fields[1]), int(fields[2])
    data = ppm[at:]
    return [[tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]


def share_of(rows, colour, tolerance=8):
    matching = total = 0
    for row in rows[::4]:
        for pixel in row[::4]:
            total += 1
            if all(abs(a - b) <= tolerance for a, b in zip(pixel, colour)):
                matching += 1
    return matching / total


def chromium_text(url):
    return subprocess.run(["chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                           "--virtual-time-budget=5000", "--dump-dom", url],
                          capture_output=True, timeout=120, check=True, text=True).stdout


def solid_bmp(width, height, colour):
    """A 24-bit bottom-up BMP of one colour, as a screenshot upload carries it."""
    r, g, b = colour
    row = bytes((b, g, r)) * width
    row += b"\0" * ((4 - len(row) % 4) % 4)
    pixels = row * height
    info = (40).to_bytes(4, "little") + width.to_bytes(4, "little") + \
        height.to_bytes(4, "little") + (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + \
        bytes(4) + len(pixels).to_bytes(4, "little") + bytes(16)
    head = b"BM" + (54 + len(pixels)).to_bytes(4, "little") + bytes(4) + (54).to_bytes(4, "little")
    return head + info + pixels


def report_header(forcewrite):
    lines = ["", "date=2026-12-13", "time=12:00:00", "projectid=7", "productid=8",
             "revision=3", "terminal_guid=T-browser"]
    if forcewrite:
        lines.append("forcewrite=1")
    lines.append("data=")
    return "".join(line + "\r\n" for line in lines).encode("cp1251")


def post(port, body):
    head = (f"POST /cgi-bin/logger.cgi HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(head + body)
        answer = b""
        while True:
            part = s.recv(65536)
            if not part:
                break
            answer += part
    assert answer.startswith(b"HTTP/1.1 200") or answer.startswith(b"HTTP/1.0 200"), answer
    return answer


def test_report_page_shows_the_report_and_its_picture():
    serve = os.path.join(SOURCE_DIR, "logging-endpoint", "serve.sh")
    pid_file = os.path.join(WORK_DIR, "endpoint.pid")
    subprocess.run([serve, "start", "--pid-file", pid_file, "--port", str(ENDPOINT_PORT),
                    "--control-port", str(ENDPOINT_CONTROL_PORT), "--data",
                    os.path.join(WORK_DIR, "reports")], check=True, capture_output=True,
                   timeout=60)
    try:
        text = "The roulette table froze after my bet."
        log = b"2026.12.13 11:59:58.000 : [gateway] connected\n"
        post(ENDPOINT_PORT, report_header(False) + text.encode("cp1251") + b"\r\n" + log)
        post(ENDPOINT_PORT, report_header(True) + solid_bmp(320, 240, MARK))
        url = f"http://127.0.0.1:{ENDPOINT_PORT}/"
        page = chromium_text(url)
        assert text in page, page
        assert "T-browser" in page, page
        browser = Browser(DRIVER_PORT)
        try:
            rows = browser.shot(url, "report-page", 3)
        finally:
            browser.close()
        # The thumbnail of the screenshot is drawn on the page, not just linked.
        assert share_of(rows, MARK) > 0.005, share_of(rows, MARK)
    finally:
        subprocess.run([serve, "stop", "--pid-file", pid_file], capture_output=True, timeout=30)


def logs_of(state):
    texts = []
    for name in ("x11vnc.log", "websockify.log"):
        try:
            with open(os.path.join(state, name), errors="replace") as file:
                texts.append(f"{name}: {file.read()[-2000:]}")
        except OSError:
            pass
    return "\n".join(texts)


def free_display():
    for number in DISPLAYS:
        if not os.path.exists(f"/tmp/.X{number}-lock") and \
                not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return number
    raise AssertionError("no free X display number")


def test_novnc_shows_the_display_and_only_with_its_password():
    for port in (VNC_PORT, WEB_PORT, DRIVER_PORT):
        assert port_is_free(port), f"port {port} is taken"
    number = free_display()
    display = f":{number}"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    state = os.path.join(WORK_DIR, "novnc")
    novnc = os.path.join(SOURCE_DIR, "tools", "novnc.sh")
    shown_window = None
    try:
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                break
            time.sleep(0.1)
        # A window of one colour over the whole display, as a program would show.
        picture = os.path.join(WORK_DIR, "background.png")
        subprocess.run(["convert", "-size", "800x600", "xc:#%02x%02x%02x" % MARK, picture],
                       check=True, timeout=30)
        shown_window = subprocess.Popen(["display", "-display", display, "-geometry", "+0+0",
                                         picture], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        # What the display itself shows, before any browser is involved.
        on_display = os.path.join(WORK_DIR, "display.png")
        painted = 0.0
        for _ in range(100):
            dump = subprocess.run(["xwd", "-root", "-silent", "-display", display],
                                  capture_output=True, timeout=30).stdout
            if dump:
                subprocess.run(["convert", "xwd:-", on_display], input=dump, check=True,
                               timeout=30)
                painted = share_of(read_png_as_ppm(on_display), MARK)
                if painted > 0.9:
                    break
            time.sleep(0.2)
        assert painted > 0.9, f"the display shows the window only to {painted:.2f}"
        address = subprocess.run([novnc, "start", state, display, str(VNC_PORT), str(WEB_PORT)],
                                 capture_output=True, text=True, timeout=60,
                                 check=True).stdout.strip()
        assert address.startswith(f"http://127.0.0.1:{WEB_PORT}/vnc.html?"), address
        assert "password=" in address, address

        browser = Browser(DRIVER_PORT)
        try:
            # The page connects and draws in a few seconds; a loaded machine gets up to 40.
            share = 0.0
            for second in range(0, 40, 8):
                share = share_of(browser.shot(address, f"novnc-{second}", 8), MARK)
                if share > 0.5:
                    break
            assert share > 0.5, (share, logs_of(state))
            refused = browser.shot(address.split("&password=")[0], "novnc-without-password", 8)
            assert share_of(refused, MARK) < 0.01, share_of(refused, MARK)
        finally:
            browser.close()
    finally:
        subprocess.run([novnc, "stop", state], capture_output=True, timeout=30)
        if shown_window is not None:
            shown_window.terminate()
        xvfb.terminate()
        xvfb.wait(timeout=10)


def main():
    global SOURCE_DIR, WORK_DIR
    SOURCE_DIR, binary_dir = sys.argv[1], sys.argv[2]
    if shutil.which("chromium") is None or shutil.which("chromedriver") is None:
        print("chromium or chromedriver is missing; run tools/setup.sh")
        return 1
    WORK_DIR = tempfile.mkdtemp(prefix="browser-pages-", dir=binary_dir)
    tests = [test_report_page_shows_the_report_and_its_picture,
             test_novnc_shows_the_display_and_only_with_its_password]
    failed = sum(0 if run_test(test.__name__, test) else 1 for test in tests)
    if failed == 0:
        shutil.rmtree(WORK_DIR, ignore_errors=True)
    print(f"{len(tests) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
