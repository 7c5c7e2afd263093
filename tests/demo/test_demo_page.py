#!/usr/bin/python3
"""The integrators' demo page and the client tolvane.js in headless Chromium,
or Firefox ESR, against the running program.

Usage: test_demo_page.py [--firefox <node_modules>] <build bin folder> <build demo/index.html>
                         <client/tolvane.js> [<test name> ...]
Chromium runs through chromedriver. With --firefox, Debian's firefox-esr runs
through firefox/driver.mjs (puppeteer-core over WebDriver BiDi, from the
node_modules folder named), and the same tests run in it.
The program runs from a private copy of the bin folder, with the reader
stand-in's built-in card. For the face button it runs on an Xvfb desktop, with
a picture sequence as its camera and the face services on a local server, and
xdotool clicks "开始采集" as the clerk would. An agent of the first protocol
is played by a small WebSocket server of the test's own.
"""
import argparse
import atexit
import base64
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import threading
import unittest
from functools import partial
from http.server import BaseHTTPRequestHandler, SimpleHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ARGUMENTS = argparse.ArgumentParser(description="The demo page and the client in a browser.")
ARGUMENTS.add_argument("--firefox", metavar="NODE_MODULES",
                       help="run in Firefox ESR, driven by puppeteer-core from this node_modules folder")
ARGUMENTS.add_argument("bin", type=Path)
ARGUMENTS.add_argument("page", type=Path)
ARGUMENTS.add_argument("client", type=Path)
ARGUMENTS.add_argument("tests", nargs="*", help="test names, such as ClientModule.test_card_and_status")
OPTIONS = ARGUMENTS.parse_args()
BIN_DIR = OPTIONS.bin
PAGE = OPTIONS.page.resolve()
CLIENT = OPTIONS.client.resolve()
if OPTIONS.firefox:
    import firefox_driver
    firefox_driver.use_node_modules(OPTIONS.firefox)
CARD_NAME = "张三"
CARD_ID = "99000019900101001X"


def wait_for_port(port, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def run_log(folder):
    try:
        return (folder / "log" / "RunLog.log").read_bytes().decode("utf-8", "replace")
    except OSError:
        return ""


def wait_until_serving(program, folder, log_start, timeout=15.0):
    """True once this program, not some other one, listens on both ports."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and program.poll() is None:
        lines = run_log(folder)[log_start:].split("\r\n")
        if any("failed to listen" in line for line in lines):
            return False
        started = [line for line in lines if "WebSocketServer start success" in line]
        if all(any(("port is : %d " % port) in line for line in started) for port in (10080, 10081)):
            return wait_for_port(10080) and wait_for_port(10081)
        time.sleep(0.1)
    return False


# Chromium's profiles, one a browser, in one folder removed at the end.
CHROMIUM_PROFILES = None


def browser(allow_port_10080=False):
    """A fresh headless browser, optionally started so that it allows port 10080 as deployers can."""
    global CHROMIUM_PROFILES
    if OPTIONS.firefox:
        return firefox_driver.Firefox(allow_port_10080)
    if CHROMIUM_PROFILES is None:
        CHROMIUM_PROFILES = tempfile.mkdtemp(prefix="demo-chromium-")
        atexit.register(shutil.rmtree, CHROMIUM_PROFILES, True)
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--user-data-dir=" + tempfile.mkdtemp(dir=CHROMIUM_PROFILES)):
        options.add_argument(argument)
    if allow_port_10080:
        options.add_argument("--explicitly-allowed-ports=10080")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class ProgramCase(unittest.TestCase):
    """A private copy of the program, started once for the class."""
    PLATFORM_ENV = {"QT_QPA_PLATFORM": "offscreen"}
    # The reader stand-in's simulation file, when a test drives the reader.
    READER_SIMULATION = None

    @classmethod
    def copy_program(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="demo-test-"))
        copy = cls.root / "bin"
        copy.mkdir()
        for entry in BIN_DIR.iterdir():
            if entry.is_file():
                shutil.copy2(entry, copy / entry.name)
        (cls.root / "tmp").mkdir()
        return copy

    @classmethod
    def start_program(cls):
        copy = cls.root / "bin"
        env = dict(os.environ, TMPDIR=str(cls.root / "tmp"), LC_ALL="C.UTF-8", **cls.PLATFORM_ENV)
        env.pop("SDTAPI_SIM", None)
        if cls.READER_SIMULATION:
            env["SDTAPI_SIM"] = str(cls.READER_SIMULATION)
        # In sanitizer builds a report goes into a file of the copy's, checked at the end.
        (cls.root / "sanitizer").mkdir(exist_ok=True)
        log_path = "log_path=%s" % (cls.root / "sanitizer" / "report")
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            env[name] = env[name] + ":" + log_path if env.get(name) else log_path
        log_start = len(run_log(copy))
        cls.program = subprocess.Popen([str(copy / "Tolvane")], cwd=str(copy), env=env)
        if not wait_until_serving(cls.program, copy, log_start):
            cls.program.kill()
            cls.program.wait()
            raise RuntimeError("the program does not serve on 10080 and 10081 (is another one running?)")

    @classmethod
    def stop_program(cls):
        cls.program.send_signal(signal.SIGTERM)
        try:
            cls.program.wait(10)
        except subprocess.TimeoutExpired:
            cls.program.kill()
            cls.program.wait()

    @classmethod
    def sanitizer_reports(cls):
        folder = cls.root / "sanitizer"
        if not folder.is_dir():
            return ""
        return "".join("==== %s\n%s" % (report.name, report.read_text(errors="replace"))
                       for report in sorted(folder.iterdir()))

    @classmethod
    def tearDownClass(cls):
        cls.stop_program()
        reports = cls.sanitizer_reports()
        shutil.rmtree(cls.root, ignore_errors=True)
        if reports:
            raise AssertionError("the program wrote a sanitizer report:\n" + reports)


class DemoPage(ProgramCase):
    @classmethod
    def setUpClass(cls):
        copy = cls.copy_program()
        # The page comes from the file system: origin "null", served only where the deployer names it.
        (copy / "Setup.ini").write_text("[base]\nallowedOrigins=null\n")
        cls.start_program()

    def read_card(self, driver, port):
        """Reads the card on the page at `port`, or on the page already open for None."""
        if port is not None:
            driver.get(PAGE.as_uri() + "?port=%d" % port)
        wait = WebDriverWait(driver, 15)
        wait.until(lambda d: "connected" in d.find_element(By.ID, "status").get_attribute("class"))
        driver.find_element(By.ID, "btn-card").click()
        wait.until(lambda d: d.find_element(By.ID, "card-id").text == CARD_ID)
        self.assertEqual(driver.find_element(By.ID, "card-name").text, CARD_NAME)
        photo = driver.find_element(By.CSS_SELECTOR, "#card-photo img")
        wait.until(lambda d: d.execute_script("return arguments[0].naturalWidth", photo) > 0)
        self.assertIn("成功", driver.find_element(By.ID, "message").text)

    def test_card_through_10081_in_the_browser_as_it_comes(self):
        driver = browser()
        try:
            self.read_card(driver, 10081)
        finally:
            driver.quit()

    def test_card_through_10080_with_the_port_allowed(self):
        driver = browser(allow_port_10080=True)
        try:
            self.read_card(driver, 10080)
        finally:
            driver.quit()

    def test_reconnects_when_the_program_restarts(self):
        driver = browser(allow_port_10080=True)
        try:
            driver.get(PAGE.as_uri() + "?port=10080")
            wait = WebDriverWait(driver, 15)
            wait.until(lambda d: "connected" in d.find_element(By.ID, "status").get_attribute("class"))
            self.stop_program()
            wait.until(lambda d: "failed" in d.find_element(By.ID, "status").get_attribute("class"))
            status = driver.find_element(By.ID, "status").text
            self.assertIn("断开", status)
            # The port served this page a moment ago: no word of a browser refusing it.
            self.assertNotIn("禁止", status)
            self.start_program()
            self.read_card(driver, None)
        finally:
            driver.quit()

    def test_refused_port_is_said_plainly(self):
        driver = browser()
        try:
            driver.get(PAGE.as_uri() + "?port=10080")
            wait = WebDriverWait(driver, 15)
            wait.until(lambda d: "failed" in d.find_element(By.ID, "status").get_attribute("class"))
            status = driver.find_element(By.ID, "status").text
            self.assertIn("10080", status)
            self.assertIn("10081", status)
            self.assertTrue(driver.find_element(By.ID, "btn-card").get_attribute("disabled"))
        finally:
            driver.quit()


PASSING_FACE = {"error_code": 0, "result": {"face_num": 1, "face_list": [{
    "location": {"left": 250, "top": 200, "width": 220, "height": 240, "rotation": 1},
    "quality": {"occlusion": {part: 0 for part in ("left_eye", "right_eye", "nose", "mouth", "left_cheek",
                                                   "right_cheek", "chin")},
                "blur": 0.1, "illumination": 150, "completeness": 1},
    "glasses": {"type": "none", "probability": 0.99}}]}}

# What the face services answer, by path; everything else gets 404.
FACE_SERVICES = {
    "/oauth/2.0/token": {"access_token": "face-token"},
    "/rest/2.0/face/v3/detect": PASSING_FACE,
    "/auth": {"success": True, "data": "valid-token"},
    "/valid/detect": {"code": "OP_SUS-1000"},
}


class FaceServices(BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        reply = FACE_SERVICES.get(self.path.split("?")[0])
        body = json.dumps(reply).encode() if reply is not None else b"{}"
        self.send_response(200 if reply is not None else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.server.paths.append(self.path.split("?")[0])

    do_GET = answer
    do_POST = answer

    def log_message(self, *arguments):
        pass


def write_frames(folder, count=10, width=640, height=480):
    """A picture sequence for the camera: frame_00.ppm ... of a light orange."""
    pixel = bytes((200, 150, 120))
    for index in range(count):
        (folder / ("frame_%02d.ppm" % index)).write_bytes(
            b"P6\n%d %d\n255\n" % (width, height) + pixel * (width * height))
    return folder / "frame_%02d.ppm"


class DemoPageFace(ProgramCase):
    """The face button on an X desktop: the clerk's click gives the page its photo."""
    TITLE = '"身份证人脸信息采集程序"'

    @classmethod
    def setUpClass(cls):
        tools = [tool for tool in ("Xvfb", "xdotool", "xwininfo") if not shutil.which(tool)]
        if tools:
            raise unittest.SkipTest("missing " + ", ".join(tools))
        copy = cls.copy_program()
        cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        display = cls.xvfb.stdout.readline().decode().strip()
        cls.display = ":" + display
        cls.PLATFORM_ENV = {"QT_QPA_PLATFORM": "xcb", "DISPLAY": cls.display}

        cls.services = ThreadingHTTPServer(("127.0.0.1", 0), FaceServices)
        cls.services.paths = []
        threading.Thread(target=cls.services.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d" % cls.services.server_address[1]
        frames = write_frames(cls.root)
        # Frames without a face: every attempt goes to the services, as
        # without the local face check.
        (copy / "Setup.ini").write_text(
            "[base]\nverifyType=1\ncollectTimer=0\nlocalCheck=0\nvideoSource=%s\nfaceApiUrl=%s\nauthUrl=%s/auth\n"
            "validUrl=%s/valid/detect\nfileUrl=%s/facesetting.json\nallowedOrigins=null\n"
            % (frames, url, url, url, url))
        cls.start_program()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.services.shutdown()
        cls.xvfb.terminate()
        cls.xvfb.wait()

    def x(self, *arguments):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run(arguments, env=env, capture_output=True, text=True, timeout=10).stdout

    def window_geometry(self):
        """The program's window while it is viewable: (x, y, width, height), else None."""
        for line in self.x("xwininfo", "-root", "-tree").splitlines():
            if self.TITLE not in line:
                continue
            window = line.split()[0]
            info = self.x("xwininfo", "-id", window)
            if "IsViewable" not in info:
                continue
            number = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
            return (number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                    number("Height"))
        return None

    def click(self, x, y):
        self.x("xdotool", "mousemove", str(x), str(y), "click", "1")

    def ask_for_face(self, driver):
        """Opens the demo page, clicks its face button and waits for the window: its geometry."""
        driver.get(PAGE.as_uri() + "?port=10081")
        WebDriverWait(driver, 15).until(
            lambda d: "connected" in d.find_element(By.ID, "status").get_attribute("class"))
        self.assertIn("协议版本 2", driver.find_element(By.ID, "status").text)
        driver.find_element(By.ID, "btn-face").click()
        # The window may still be up on the ID card page at first.
        face_page = lambda geometry: geometry if geometry and geometry[2:] == (1024, 700) else None
        return WebDriverWait(driver, 15).until(lambda d: face_page(self.window_geometry()))

    def face_failure(self, driver):
        """The page's message once the face request has failed."""
        WebDriverWait(driver, 15).until(lambda d: "error" in d.find_element(By.ID, "message").get_attribute("class"))
        return driver.find_element(By.ID, "message").text

    def test_cancel_on_the_page_closes_the_face_page(self):
        driver = browser()
        try:
            self.ask_for_face(driver)
            cancel = driver.find_element(By.ID, "btn-face-cancel")
            self.assertIsNone(cancel.get_attribute("disabled"))
            cancel.click()
            self.assertEqual(self.face_failure(driver), "人脸采集已取消。")
            # The window went back into the tray: the clerk is not left with a request nobody waits for.
            WebDriverWait(driver, 15).until(lambda d: self.window_geometry() is None)
            self.assertTrue(cancel.get_attribute("disabled"))
        finally:
            driver.quit()

    def test_id_card_page_chosen_by_the_clerk_ends_the_request(self):
        driver = browser()
        try:
            geometry = self.ask_for_face(driver)
            # "身份证阅读", the toolbar's first button.
            self.click(geometry[0] + 40, geometry[1] + 45)
            self.assertEqual(self.face_failure(driver), "人脸采集窗口已关闭,本次采集结束。")
            self.assertTrue(driver.find_element(By.ID, "btn-face-cancel").get_attribute("disabled"))
        finally:
            driver.quit()

    def test_face_button_gets_the_accepted_photo(self):
        driver = browser()
        try:
            driver.get(PAGE.as_uri() + "?port=10081")
            wait = WebDriverWait(driver, 15)
            wait.until(lambda d: "connected" in d.find_element(By.ID, "status").get_attribute("class"))
            driver.find_element(By.ID, "btn-face").click()

            # The window comes up on the face page.
            geometry = WebDriverWait(driver, 15).until(lambda d: self.window_geometry())
            self.assertEqual(geometry[2:], (1024, 700))
            # "开始采集" lies at 70,500 (100 x 30) in the page, which starts 9
            # pixels in and 76 down in the window; "停止采集" at 200,500. A click
            # before the camera has opened starts nothing: then stop and try again.
            start = (geometry[0] + 9 + 120, geometry[1] + 76 + 515)
            stop = (geometry[0] + 9 + 250, geometry[1] + 76 + 515)
            for _ in range(10):
                self.click(*start)
                try:
                    WebDriverWait(driver, 3).until(
                        lambda d: "/rest/2.0/face/v3/detect" in self.services.paths or not self.window_geometry())
                    break
                except Exception:
                    self.click(*stop)

            photo = WebDriverWait(driver, 20).until(
                lambda d: d.find_elements(By.CSS_SELECTOR, "#face-photo img"))[0]
            # The clerk's start was shown on the page as it came.
            self.assertIn("COLLECTING", [item.get_attribute("data-event")
                                         for item in driver.find_elements(By.CSS_SELECTOR, "#face-progress li")])
            wait.until(lambda d: d.execute_script("return arguments[0].naturalWidth", photo) == 640)
            source = photo.get_attribute("src")
            self.assertTrue(source.startswith("data:image/jpeg;base64,"))
            self.assertEqual(base64.b64decode(source.split(",", 1)[1])[:2], b"\xff\xd8")
            # The window went back into the tray.
            WebDriverWait(driver, 15).until(lambda d: self.window_geometry() is None)
        finally:
            driver.quit()


class QuietFiles(SimpleHTTPRequestHandler):
    def log_message(self, *arguments):
        pass


MODULE_PAGE = """<!DOCTYPE html><meta charset="utf-8"><title>client</title>
<script type="module">
import * as Tolvane from "./tolvane.js";
window.Tolvane = Tolvane;
window.clientLoaded = true;
</script>"""

# Runs `body` (the text of an async function with Tolvane in scope) in the
# page; resolves to {ok: value} or {error: code, message, detail, fromAgent}.
RUN_ASYNC = """
const done = arguments[arguments.length - 1];
const run = new Function("Tolvane", "return (async () => {" + arguments[0] + "})();");
run(window.Tolvane).then((value) => done({ok: value}),
                        (error) => done({error: error && error.code, message: String(error && error.message),
                                         detail: error && error.detail, fromAgent: error && error.fromAgent}));
"""


class ClientModule(ProgramCase):
    """tolvane.js as an ES module on a page served over HTTP, as a platform serves it."""

    @classmethod
    def setUpClass(cls):
        copy = cls.copy_program()
        cls.READER_SIMULATION = cls.root / "reader.json"
        cls.set_reader({})
        cls.trace = cls.root / "reader-trace.txt"
        site = cls.root / "site"
        site.mkdir()
        shutil.copy2(CLIENT, site / "tolvane.js")
        (site / "index.html").write_text(MODULE_PAGE, encoding="utf-8")
        cls.site = ThreadingHTTPServer(("127.0.0.1", 0), partial(QuietFiles, directory=str(site)))
        threading.Thread(target=cls.site.serve_forever, daemon=True).start()
        # A second site the clerk has not allowed; without a display nobody can allow it.
        cls.other_site = ThreadingHTTPServer(("127.0.0.1", 0), partial(QuietFiles, directory=str(site)))
        threading.Thread(target=cls.other_site.serve_forever, daemon=True).start()
        # And a third one the clerk has allowed too.
        cls.second_site = ThreadingHTTPServer(("127.0.0.1", 0), partial(QuietFiles, directory=str(site)))
        threading.Thread(target=cls.second_site.serve_forever, daemon=True).start()
        (copy / "Setup.ini").write_text("[base]\nconsentAllowed=http://127.0.0.1:%d,http://127.0.0.1:%d\n"
                                        % (cls.site.server_address[1], cls.second_site.server_address[1]))
        cls.start_program()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.site.shutdown()
        cls.other_site.shutdown()
        cls.second_site.shutdown()

    @classmethod
    def set_reader(cls, simulation):
        cls.READER_SIMULATION.write_text(json.dumps(simulation), encoding="utf-8")

    def setUp(self):
        self.set_reader({})
        self.driver = self.open_page(self.site)
        self.addCleanup(self.driver.quit)

    @staticmethod
    def open_page(site):
        driver = browser()
        try:
            driver.set_script_timeout(60)
            driver.get("http://127.0.0.1:%d/index.html" % site.server_address[1])
            WebDriverWait(driver, 15).until(lambda d: d.execute_script("return window.clientLoaded === true"))
        except Exception:
            driver.quit()
            raise
        return driver

    def run_js(self, body, driver=None):
        return (driver or self.driver).execute_async_script(RUN_ASYNC, body)

    def test_card_and_status(self):
        result = self.run_js("""
            const agent = new Tolvane.TolvaneClient({connect: false});
            const states = [];
            agent.addEventListener("statechange", (e) => states.push([e.detail.state, e.detail.protocolVersion]));
            agent.connect();
            const card = await agent.readCard();
            const status = await agent.status();
            const version = agent.protocolVersion;
            agent.close();
            return {card, status, state: agent.state, version, states};
        """)
        self.assertIn("ok", result, result)
        self.assertEqual(result["ok"]["version"], 2)
        self.assertEqual(result["ok"]["states"], [["connecting", None], ["open", 2], ["stopped", None]])
        card = result["ok"]["card"]
        self.assertEqual(card["idNumber"], CARD_ID)
        self.assertEqual(card["name"], CARD_NAME)
        self.assertEqual(card["birthday"], "19900101")
        # The built-in card is valid until 20400101.
        self.assertEqual((card["issuer"], card["validFrom"], card["validTo"], card["expired"]),
                         ("示例市公安局", "20200101", "20400101", False))
        self.assertTrue(card["photoUrl"].startswith("data:image/jpeg;base64,"))
        self.assertEqual(base64.b64decode(card["photoBase64"])[:2], b"\xff\xd8")
        status = result["ok"]["status"]
        self.assertEqual(status["reader"], True)
        self.assertEqual(status["collecting"], False)
        self.assertEqual(status["ports"], [10080, 10081])
        self.assertRegex(status["version"], r"^\d+\.\d+\.\d+$")
        self.assertEqual(result["ok"]["state"], "stopped")

    def test_site_not_allowed_stops_reconnecting(self):
        self.driver.get("http://127.0.0.1:%d/index.html" % self.other_site.server_address[1])
        WebDriverWait(self.driver, 15).until(lambda d: d.execute_script("return window.clientLoaded === true"))
        result = self.run_js("""
            const agent = new Tolvane.TolvaneClient({ minRetryMs: 50 });
            const failure = await agent.readCard().then(() => "read", (error) => [error.code, error.fromAgent]);
            const later = await agent.status().then(() => "answered", (error) => error.code);
            const state = agent.state;
            agent.close();
            return { failure, later, state };
        """)
        # The agent answers the card request before it closes the connection.
        self.assertEqual(result.get("ok"), {"failure": ["NOT_ALLOWED", True], "later": "NOT_ALLOWED",
                                            "state": "not-allowed"}, result)

    def test_reader_failures_are_typed(self):
        no_card = "未能读取身份证:请将身份证放在读卡器上后重试。"
        for simulation, code, text in (({"card": "absent"}, "NO_CARD", no_card),
                                       ({"card": "unreadable"}, "NO_CARD", no_card),
                                       ({"reader": "absent"}, "NO_READER", "读卡器未连接或无法打开,请检查读卡器后重试。")):
            with self.subTest(code=code, simulation=simulation):
                self.set_reader(simulation)
                result = self.run_js("""
                    const agent = new Tolvane.TolvaneClient();
                    try { await agent.readCard(); return "read"; } finally { agent.close(); }
                """)
                self.assertEqual(result.get("error"), code, result)
                # Version 2's answer: a text for the clerk, and the agent's code for the developer.
                self.assertEqual((result["fromAgent"], result["message"]), (True, text))
                self.assertIn(code, result["detail"])

    def test_card_validity_as_the_card_gives_it(self):
        holder = ["李四", "女", "汉", "19800101", "示例省示例市和平路2号", "990000198001010028"]
        cases = (
            ("expired", ["示例市公安局", "20050101", "20150101"],
             {"issuer": "示例市公安局", "validFrom": "20050101", "validTo": "20150101", "expired": True}),
            ("for life", ["示例市公安局", "20100101", "长期"],
             {"issuer": "示例市公安局", "validFrom": "20100101", "validTo": "长期", "expired": False}),
            # Neither a date nor for life: the dates as given, nothing said of the expiry.
            ("no date", ["示例市公安局", "20100101", "2030"],
             {"issuer": "示例市公安局", "validFrom": "20100101", "validTo": "2030"}),
            # An older card's text ends before the validity.
            ("older card", [], {}),
        )
        for name, fields, expected in cases:
            with self.subTest(name):
                self.set_reader({"fields": holder + fields})
                # The members that are not undefined.
                result = self.run_js("""
                    const agent = new Tolvane.TolvaneClient();
                    try {
                        const card = await agent.readCard();
                        return [card.idNumber, Object.fromEntries(["issuer", "validFrom", "validTo", "expired"]
                            .filter((key) => card[key] !== undefined).map((key) => [key, card[key]]))];
                    } finally { agent.close(); }
                """)
                self.assertEqual(result.get("ok"), [holder[5], expected], result)

    def test_face_answers_of_version_2(self):
        # Two clients on one page are two pages of one site to the agent.
        result = self.run_js("""
            const agent = new Tolvane.TolvaneClient();
            const other = new Tolvane.TolvaneClient();
            const outcome = (promise) => promise.then(() => "resolved",
                (error) => ({code: error.code, fromAgent: error.fromAgent, message: error.message}));
            // The agent's face page finds no camera here and says so before any answer.
            const notices = [];
            let noticed;
            const noticeCame = new Promise((resolve) => { noticed = resolve; });
            const first = outcome(agent.collectFace({onProgress: (notice) => { notices.push(notice); noticed(); }}));
            await noticeCame;
            // The site's other page takes the request over.
            const giveUp = new AbortController();
            const second = outcome(other.collectFace({signal: giveUp.signal}));
            const replaced = await first;
            // Given up: CANCELLED at once. The agent's own CANCELLED for it
            // comes later and must not end the request after it.
            giveUp.abort();
            const cancelled = await second;
            const third = outcome(other.collectFace());
            await other.status();
            const fourth = outcome(agent.collectFace({timeoutMs: 5000, cancelOnTimeout: true}));
            const thirdReplaced = await third;
            const status = await agent.status();
            agent.close();
            other.close();
            return {notices, replaced, cancelled, thirdReplaced, fourth: await fourth, collecting: status.collecting};
        """)
        self.assertIn("ok", result, result)
        outcome = result["ok"]
        self.assertEqual(outcome["notices"][0]["event"], "CAMERA_FAILED")
        self.assertIn("摄像头", outcome["notices"][0]["message"])
        self.assertEqual(outcome["replaced"], {"code": "REPLACED", "fromAgent": True,
                                               "message": "本网站的另一个页面发起了人脸采集,本次采集结束。"})
        self.assertEqual(outcome["cancelled"]["code"], "CANCELLED")
        self.assertFalse(outcome["cancelled"]["fromAgent"])
        self.assertEqual(outcome["thirdReplaced"]["code"], "REPLACED")
        # Closing the client ended the last one.
        self.assertEqual(outcome["fourth"]["code"], "NOT_CONNECTED")

    def test_face_request_of_another_site_is_busy_until_given_up(self):
        other_site = self.open_page(self.second_site)
        self.addCleanup(other_site.quit)
        self.driver.execute_script("window.agent = new Tolvane.TolvaneClient();")
        other_site.execute_script("window.agent = new Tolvane.TolvaneClient();")
        busy = ["BUSY", True, "信息采集程序正在为其他网站采集人脸,请稍后再试。"]

        def face(driver, options):
            result = self.run_js("""
                try { await window.agent.collectFace(%s); return "photo"; }
                catch (error) { return [error.code, error.fromAgent, error.message]; }
            """ % json.dumps(options), driver)
            return result.get("ok", result)

        # A time-out leaves the clerk's face page serving the first site ...
        self.assertEqual(face(self.driver, {"timeoutMs": 1000})[0], "TIMEOUT")
        self.assertEqual(face(other_site, {"timeoutMs": 10000}), busy)
        # ... unless the page asks for it to be closed.
        self.assertEqual(face(self.driver, {"timeoutMs": 1000, "cancelOnTimeout": True})[0], "TIMEOUT")
        self.assertEqual(face(other_site, {"timeoutMs": 1000, "cancelOnTimeout": True})[0], "TIMEOUT")
        self.assertEqual(face(self.driver, {"timeoutMs": 1000, "cancelOnTimeout": True})[0], "TIMEOUT")

    def test_two_reads_at_once_get_their_own_results(self):
        # The first read holds a card; once it is under way the card is taken
        # off, so the second read finds none. A status asked meanwhile is
        # answered before either.
        if self.trace.exists():
            self.trace.unlink()
        self.set_reader({"delayMs": 400, "trace": str(self.trace)})
        self.driver.execute_script("""
            const agent = new Tolvane.TolvaneClient();
            window.outcomes = [];
            const keep = (name) => [(value) => window.outcomes.push([name, value.idNumber || value.version]),
                                    (error) => window.outcomes.push([name, error.code])];
            agent.readCard().then(...keep("first"));
            agent.status().then(...keep("status"));
            agent.readCard().then(...keep("second"));
        """)
        deadline = time.monotonic() + 15
        while "ReadBaseMsgPhoto" not in (self.trace.read_text() if self.trace.exists() else ""):
            self.assertLess(time.monotonic(), deadline, "the first read did not begin")
            time.sleep(0.02)
        self.set_reader({"card": "absent"})
        WebDriverWait(self.driver, 20).until(lambda d: len(d.execute_script("return window.outcomes")) == 3)
        outcomes = self.driver.execute_script("return window.outcomes")
        self.assertEqual(outcomes[0][0], "status")
        self.assertEqual(outcomes[1:], [["first", CARD_ID], ["second", "NO_CARD"]])

    def test_face_request_times_out_or_is_given_up(self):
        result = self.run_js("""
            const agent = new Tolvane.TolvaneClient();
            const outcome = async (promise) => {
                try { await promise; return "resolved"; } catch (error) { return error.code; }
            };
            const started = Date.now();
            const timedOut = await outcome(agent.collectFace({timeoutMs: 1500}));
            const waited = Date.now() - started;
            const giveUp = new AbortController();
            const givenUp = agent.collectFace({signal: giveUp.signal});
            const busy = await outcome(agent.collectFace());
            giveUp.abort();
            const cancelled = await outcome(givenUp);
            const abortedBefore = await outcome(agent.collectFace({signal: AbortSignal.abort()}));
            const pending = agent.collectFace();
            const status = await agent.status();
            agent.close();
            return {timedOut, waited, busy, cancelled, abortedBefore, closedPending: await outcome(pending), status};
        """)
        self.assertIn("ok", result, result)
        outcome = result["ok"]
        self.assertEqual(outcome["timedOut"], "TIMEOUT")
        self.assertGreaterEqual(outcome["waited"], 1400)
        self.assertEqual(outcome["busy"], "BUSY")
        self.assertEqual(outcome["cancelled"], "CANCELLED")
        self.assertEqual(outcome["abortedBefore"], "CANCELLED")
        self.assertFalse(outcome["status"]["collecting"])
        # Still waiting when the client closed.
        self.assertEqual(outcome["closedPending"], "NOT_CONNECTED")
        # The connection still serves after the replies that never came.
        self.assertEqual(outcome["status"]["ports"], [10080, 10081])

    def test_reconnects_after_the_program_restarts(self):
        self.driver.execute_script("""
            window.agent = new Tolvane.TolvaneClient({maxRetryMs: 1000});
            window.states = [];
            agent.addEventListener("statechange", (event) => window.states.push(event.detail.state));
        """)
        wait = WebDriverWait(self.driver, 15)
        wait.until(lambda d: d.execute_script("return agent.state") == "open")
        self.driver.execute_script("""
            window.face = agent.collectFace().then(() => "photo", (error) => [error.code, error.fromAgent]);
        """)
        self.assertEqual(self.run_js("return (await window.agent.status()).ports;"), {"ok": [10080, 10081]})
        self.stop_program()
        wait.until(lambda d: d.execute_script("return agent.state") in ("closed", "connecting"))
        # The agent answered the face request as it ended.
        self.assertEqual(self.run_js("return await window.face;"), {"ok": ["SHUTDOWN", True]})
        # A request while it is away fails at once.
        result = self.run_js("return await window.agent.status({timeoutMs: 0});")
        self.assertEqual(result.get("error"), "NOT_CONNECTED", result)
        self.start_program()
        result = self.run_js("""
            while (window.agent.state !== "open") await new Promise((resolve) => setTimeout(resolve, 50));
            const card = await window.agent.readCard();
            window.agent.close();
            return card.idNumber;
        """)
        self.assertEqual(result, {"ok": CARD_ID})
        states = self.driver.execute_script("return window.states")
        self.assertIn("closed", states)
        self.assertEqual(states[-2:], ["open", "stopped"])

    def test_port_10080_refused_by_the_browser(self):
        result = self.run_js("""
            const agent = new Tolvane.TolvaneClient({port: 10080});
            let error;
            try { await agent.readCard(); } catch (e) { error = e; }
            // The other port answers: the refusal is certain.
            const confirmed = await new Promise((resolve) => {
                const check = (event) => { if (event.detail.otherPortAnswers) resolve(true); };
                agent.addEventListener("statechange", check);
                setTimeout(() => resolve(false), 10000);
            });
            agent.close();
            return {code: error && error.code, name: error && error.name, confirmed};
        """)
        self.assertEqual(result, {"ok": {"code": "PORT_REFUSED", "name": "TolvaneError", "confirmed": True}})

    def test_refusal_made_certain_once_the_program_starts(self):
        # The page is opened before the program runs: port 10080 fails as a
        # port nobody listens on would, and only the other port answering once
        # the program is up makes the refusal certain. No state meanwhile says
        # anything but "refused".
        self.stop_program()
        try:
            self.driver.execute_script("""
                window.agent = new Tolvane.TolvaneClient({port: 10080, maxRetryMs: 1000});
                window.states = [];
                agent.addEventListener("statechange", (event) => {
                    if (event.detail.state !== "connecting") {
                        window.states.push([event.detail.state, event.detail.otherPortAnswers,
                                            event.detail.error && event.detail.error.code]);
                    }
                });
            """)
            WebDriverWait(self.driver, 15).until(lambda d: d.execute_script("return window.states.length") >= 2)
        finally:
            self.start_program()
        WebDriverWait(self.driver, 20).until(lambda d: d.execute_script(
            "return window.states.some((state) => state[1] === true)"))
        result = self.run_js("""
            const failure = await window.agent.status().then(() => "answered", (error) => [error.code, error.message]);
            window.agent.close();
            return failure;
        """)
        states = self.driver.execute_script("return window.states")
        self.assertEqual(states[0], ["refused", False, "PORT_REFUSED"], states)
        self.assertEqual({tuple(state) for state in states[:-1]},
                         {("refused", False, "PORT_REFUSED"), ("refused", True, "PORT_REFUSED")}, states)
        self.assertEqual(states[-1], ["stopped", None, None])
        # Once certain it stays so.
        certain = [state[1] for state in states[:-1]]
        self.assertEqual(certain, sorted(certain), states)
        self.assertEqual(result.get("ok"), ["PORT_REFUSED", "the browser refuses port 10080; the agent answers on port "
                                                            "10081: use that one"], result)



def websocket_frame(text):
    """An unmasked final text frame, as a server sends it."""
    payload = text.encode()
    if len(payload) < 126:
        header = bytes((0x81, len(payload)))
    elif len(payload) < 65536:
        header = bytes((0x81, 126)) + len(payload).to_bytes(2, "big")
    else:
        header = bytes((0x81, 127)) + len(payload).to_bytes(8, "big")
    return header + payload


class VersionOneAgent:
    """An agent of the first protocol, as far as a page sees it: it takes up no
    subprotocol in the handshake, answers a card once, then "false", answers
    status requests and never a face request."""
    CARD = {"Address": "示例省示例市和平路1号", "Birthday": "19900101", "IDCard": CARD_ID, "ImgCode": "",
            "Name": CARD_NAME, "Nation": "汉", "Sex": "男", "type": 1}
    STATUS = {"type": 0, "version": "1.0.0", "reader": True, "collecting": False, "ports": [10080, 10081]}

    def __init__(self, port):
        self.listener = socket.create_server(("127.0.0.1", port))
        self.offers = []
        self.requests = []
        self.cards_read = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def close(self):
        self.listener.close()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.talk, args=(connection,), daemon=True).start()

    def talk(self, connection):
        with connection, connection.makefile("rb") as stream:
            headers = {}
            for line in iter(stream.readline, b"\r\n"):
                if not line:
                    return
                name, _, value = line.decode().partition(":")
                headers[name.strip().lower()] = value.strip()
            self.offers.append(headers.get("sec-websocket-protocol"))
            accept = base64.b64encode(hashlib.sha1(
                (headers["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
            connection.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                               b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            while True:
                head = stream.read(2)
                if len(head) < 2 or head[0] & 0x0F == 0x8:
                    return
                length = head[1] & 0x7F
                if length >= 126:
                    length = int.from_bytes(stream.read(2 if length == 126 else 8), "big")
                mask = stream.read(4)
                payload = bytes(byte ^ mask[index % 4] for index, byte in enumerate(stream.read(length)))
                if head[0] & 0x0F == 0x1:
                    reply = self.answer(payload.decode())
                    if reply is not None:
                        connection.sendall(websocket_frame(reply))

    def answer(self, request):
        self.requests.append(request)
        if request == "ID_CARD_RED":
            self.cards_read += 1
            return json.dumps(self.CARD, ensure_ascii=False) if self.cards_read == 1 else "false"
        if request == "TOLVANE_STATUS":
            return json.dumps(self.STATUS)
        return None


class OlderAgent(unittest.TestCase):
    """The client against an agent of the first protocol, on the port the
    browser would refuse if it were not allowed."""

    @classmethod
    def setUpClass(cls):
        cls.agent = VersionOneAgent(10080)
        cls.root = Path(tempfile.mkdtemp(prefix="demo-test-"))
        shutil.copy2(CLIENT, cls.root / "tolvane.js")
        (cls.root / "index.html").write_text(MODULE_PAGE, encoding="utf-8")
        cls.site = ThreadingHTTPServer(("127.0.0.1", 0), partial(QuietFiles, directory=str(cls.root)))
        threading.Thread(target=cls.site.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.site.shutdown()
        cls.agent.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_falls_back_to_version_1_at_once(self):
        driver = browser(allow_port_10080=True)
        try:
            driver.set_script_timeout(60)
            driver.get("http://127.0.0.1:%d/index.html" % self.site.server_address[1])
            WebDriverWait(driver, 15).until(lambda d: d.execute_script("return window.clientLoaded === true"))
            result = driver.execute_async_script(RUN_ASYNC, """
                const agent = new Tolvane.TolvaneClient({port: 10080, connect: false});
                const states = [];
                agent.addEventListener("statechange", (e) => states.push([e.detail.state, e.detail.protocolVersion]));
                agent.connect();
                const card = await agent.readCard();
                const noCard = await agent.readCard().then(() => "read",
                    (error) => [error.code, error.fromAgent, error.message]);
                const giveUp = new AbortController();
                const face = agent.collectFace({signal: giveUp.signal, onProgress: () => {}})
                    .then(() => "photo", (error) => error.code);
                await agent.status();
                giveUp.abort();
                const faceOutcome = await face;
                // A round trip after the abort: a cancel would have come before it.
                await agent.status();
                const version = agent.protocolVersion;
                agent.close();
                return {states, version, faceOutcome, noCard, idNumber: card.idNumber,
                        noIssuer: card.issuer === undefined};
            """)
        finally:
            driver.quit()
        self.assertEqual(result.get("ok"), {
            # No word of a closed or refused port between the two handshakes.
            "states": [["connecting", None], ["open", 1], ["stopped", None]], "version": 1,
            "faceOutcome": "CANCELLED", "idNumber": CARD_ID, "noIssuer": True,
            # As version 1 always said it.
            "noCard": ["NO_CARD", False, "no card on the reader, or it could not be read"]}, result)
        # Version 2 was offered first. Chromium fails a handshake that
        # confirms no subprotocol, so the page asked again without it; Firefox
        # opens the connection as it is, and that one is version 1 already.
        self.assertEqual(self.agent.offers, ["tolvane.v2"] if OPTIONS.firefox else ["tolvane.v2", None])
        # Nothing is sent on the abort.
        self.assertEqual(self.agent.requests,
                         ["ID_CARD_RED", "ID_CARD_RED", "ID_FACE_RED", "TOLVANE_STATUS", "TOLVANE_STATUS"])

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + OPTIONS.tests)
