#!/usr/bin/python3
"""The integrators' demo page and the client tolvane.js in headless Chromium
against the running program.

Usage: test_demo_page.py <build bin folder> <build demo/index.html> <client/tolvane.js>
The program runs from a private copy of the bin folder, with the reader
stand-in's built-in card. For the face button it runs on an Xvfb desktop, with
a picture sequence as its camera and the face services on a local server, and
xdotool clicks "开始采集" as the clerk would.
"""
import base64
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

BIN_DIR = Path(sys.argv[1])
PAGE = Path(sys.argv[2]).resolve()
CLIENT = Path(sys.argv[3]).resolve()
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


def browser(extra_arguments=()):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--user-data-dir=" + tempfile.mkdtemp(prefix="demo-chromium-")):
        options.add_argument(argument)
    for argument in extra_arguments:
        options.add_argument(argument)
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
        driver = browser(["--explicitly-allowed-ports=10080"])
        try:
            self.read_card(driver, 10080)
        finally:
            driver.quit()

    def test_reconnects_when_the_program_restarts(self):
        driver = browser(["--explicitly-allowed-ports=10080"])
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
        (copy / "Setup.ini").write_text(
            "[base]\nverifyType=1\ncollectTimer=0\nvideoSource=%s\nfaceApiUrl=%s\nauthUrl=%s/auth\n"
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
# page; resolves to {ok: value} or {error: code, message}.
RUN_ASYNC = """
const done = arguments[arguments.length - 1];
const run = new Function("Tolvane", "return (async () => {" + arguments[0] + "})();");
run(window.Tolvane).then((value) => done({ok: value}),
                        (error) => done({error: error && error.code, message: String(error && error.message)}));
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
        (copy / "Setup.ini").write_text("[base]\nconsentAllowed=http://127.0.0.1:%d\n" % cls.site.server_address[1])
        cls.start_program()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.site.shutdown()
        cls.other_site.shutdown()

    @classmethod
    def set_reader(cls, simulation):
        cls.READER_SIMULATION.write_text(json.dumps(simulation), encoding="utf-8")

    def setUp(self):
        self.set_reader({})
        self.driver = browser()
        self.driver.set_script_timeout(60)
        self.driver.get("http://127.0.0.1:%d/index.html" % self.site.server_address[1])
        WebDriverWait(self.driver, 15).until(lambda d: d.execute_script("return window.clientLoaded === true"))

    def tearDown(self):
        self.driver.quit()

    def run_js(self, body):
        return self.driver.execute_async_script(RUN_ASYNC, body)

    def test_card_and_status(self):
        result = self.run_js("""
            const agent = new Tolvane.TolvaneClient();
            const card = await agent.readCard();
            const status = await agent.status();
            agent.close();
            return {card, status, state: agent.state};
        """)
        self.assertIn("ok", result, result)
        card = result["ok"]["card"]
        self.assertEqual(card["idNumber"], CARD_ID)
        self.assertEqual(card["name"], CARD_NAME)
        self.assertEqual(card["birthday"], "19900101")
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
            const failure = await agent.readCard().then(() => "read", (error) => error.code);
            const later = await agent.status().then(() => "answered", (error) => error.code);
            const state = agent.state;
            agent.close();
            return { failure, later, state };
        """)
        self.assertEqual(result.get("ok"), {"failure": "NOT_ALLOWED", "later": "NOT_ALLOWED",
                                            "state": "not-allowed"}, result)

    def test_reader_failures_are_typed(self):
        for simulation, code in (({"card": "absent"}, "NO_CARD"), ({"card": "unreadable"}, "NO_CARD"),
                                 ({"reader": "absent"}, "NO_READER")):
            with self.subTest(code=code, simulation=simulation):
                self.set_reader(simulation)
                result = self.run_js("""
                    const agent = new Tolvane.TolvaneClient();
                    try { await agent.readCard(); return "read"; } finally { agent.close(); }
                """)
                self.assertEqual(result.get("error"), code, result)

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
        self.stop_program()
        wait.until(lambda d: d.execute_script("return agent.state") in ("closed", "connecting"))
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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
