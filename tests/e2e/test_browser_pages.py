"""What a person sees in a browser: the logging endpoint's report page with a stored report,
and a display shown through noVNC as tools/run.sh starts it (and refused without its
password). Both are loaded in headless Chromium and checked on its screenshots.

Run as: python3 test_browser_pages.py SOURCE_DIR BINARY_DIR"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from fixture_tools import port_is_free, run_test  # noqa: E402

# e2e owns 18950-18999; these five are this script's.
ENDPOINT_PORT, ENDPOINT_CONTROL_PORT, VNC_PORT, WEB_PORT = 18990, 18991, 18992, 18993
DISPLAYS = range(172, 190)
SHOT_SIZE = (1000, 700)
# A colour nothing else on either page uses.
MARK = (0xC0, 0x30, 0x90)

SOURCE_DIR = ""
WORK_DIR = ""


def chromium_shot(url, name, wait_ms=15000):
    """Loads the page in headless Chromium and returns its screenshot's pixels as rows of
    (r, g, b). Virtual time lets the page's own requests and sockets finish first."""
    shot = os.path.join(WORK_DIR, name + ".png")
    profile = tempfile.mkdtemp(prefix="chromium-", dir=WORK_DIR)
    subprocess.run(["chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                    f"--user-data-dir={profile}", f"--window-size={SHOT_SIZE[0]},{SHOT_SIZE[1]}",
                    f"--virtual-time-budget={wait_ms}", f"--screenshot={shot}", url],
                   capture_output=True, timeout=120, check=True)
    return read_png_as_ppm(shot)


def read_png_as_ppm(path):
    ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                         check=True).stdout
    # P6\n<w> <h>\n255\n<bytes>
    parts = ppm.split(b"\n", 3)
    width, height = (int(v) for v in parts[1].split())
    data = parts[3]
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
        rows = chromium_shot(url, "report-page")
        # The thumbnail of the screenshot is drawn on the page, not just linked.
        assert share_of(rows, MARK) > 0.005, share_of(rows, MARK)
    finally:
        subprocess.run([serve, "stop", "--pid-file", pid_file], capture_output=True, timeout=30)


def free_display():
    for number in DISPLAYS:
        if not os.path.exists(f"/tmp/.X{number}-lock") and \
                not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return number
    raise AssertionError("no free X display number")


def test_novnc_shows_the_display_and_only_with_its_password():
    for port in (VNC_PORT, WEB_PORT):
        assert port_is_free(port), f"port {port} is taken"
    number = free_display()
    display = f":{number}"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    state = os.path.join(WORK_DIR, "novnc")
    novnc = os.path.join(SOURCE_DIR, "tools", "novnc.sh")
    try:
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                break
            time.sleep(0.1)
        background = os.path.join(WORK_DIR, "background.png")
        subprocess.run(["convert", "-size", "800x600", "xc:#%02x%02x%02x" % MARK, background],
                       check=True)
        # ImageMagick's display paints the root window and leaves; its status says nothing.
        subprocess.run(["display", "-display", display, "-window", "root", background],
                       capture_output=True, timeout=30)
        address = subprocess.run([novnc, "start", state, display, str(VNC_PORT), str(WEB_PORT)],
                                 capture_output=True, text=True, timeout=60,
                                 check=True).stdout.strip()
        assert address.startswith(f"http://127.0.0.1:{WEB_PORT}/vnc.html?"), address
        assert "password=" in address, address

        shown = chromium_shot(address, "novnc")
        assert share_of(shown, MARK) > 0.5, share_of(shown, MARK)

        refused = chromium_shot(address.split("&password=")[0], "novnc-without-password")
        assert share_of(refused, MARK) < 0.01, share_of(refused, MARK)
    finally:
        subprocess.run([novnc, "stop", state], capture_output=True, timeout=30)
        xvfb.terminate()
        xvfb.wait(timeout=10)


def main():
    global SOURCE_DIR, WORK_DIR
    SOURCE_DIR, binary_dir = sys.argv[1], sys.argv[2]
    if shutil.which("chromium") is None:
        print("chromium is missing; run tools/setup.sh")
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
