"""Firefox ESR for the demo page tests: the part of Selenium's WebDriver that
the tests use (get, find_element(s), text, get_attribute, click,
execute_script, execute_async_script, quit), carried out by firefox/driver.mjs
with puppeteer-core over WebDriver BiDi. Debian 12 has no geckodriver.

One driver process serves the whole test run; it starts one headless Firefox
for each port setting, and every Firefox() is a fresh browser context of it.
"""
import atexit
import itertools
import json
import queue
import shutil
import subprocess
import threading
from pathlib import Path

from selenium.common.exceptions import (JavascriptException, NoSuchElementException, TimeoutException,
                                        WebDriverException)
from selenium.webdriver.common.by import By

DRIVER_SCRIPT = Path(__file__).resolve().parent / "firefox" / "driver.mjs"
FIREFOX = "/usr/bin/firefox-esr"
# Starting Firefox on a busy machine may take a while; nothing else should.
LAUNCH_TIMEOUT = 90
REQUEST_TIMEOUT = 60


class _Driver:
    """The node process and its answers, by request id."""

    def __init__(self, node, node_modules):
        self.process = subprocess.Popen([node, str(DRIVER_SCRIPT), str(node_modules), FIREFOX],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        encoding="utf-8", bufsize=1)
        self.ids = itertools.count(1)
        self.lock = threading.Lock()
        self.waiting = {}
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            try:
                answer = json.loads(line)
            except ValueError:
                continue
            with self.lock:
                box = self.waiting.pop(answer.get("id"), None)
            if box is not None:
                box.put(answer)
        with self.lock:
            boxes = list(self.waiting.values())
            self.waiting.clear()
        for box in boxes:
            box.put({"error": {"name": "DriverEnded", "message": "the Firefox driver ended"}})

    def request(self, op, timeout=REQUEST_TIMEOUT, **fields):
        box = queue.Queue(1)
        with self.lock:
            request_id = next(self.ids)
            self.waiting[request_id] = box
        try:
            self.process.stdin.write(json.dumps(dict(fields, id=request_id, op=op)) + "\n")
            self.process.stdin.flush()
        except (BrokenPipeError, ValueError):
            with self.lock:
                self.waiting.pop(request_id, None)
            raise WebDriverException("the Firefox driver ended (exit code %s)" % self.process.poll())
        try:
            answer = box.get(timeout=timeout)
        except queue.Empty:
            with self.lock:
                self.waiting.pop(request_id, None)
            raise TimeoutException("Firefox did not finish %s within %s s" % (op, timeout))
        if "error" in answer:
            error = answer["error"]
            kind = {"NoSuchElement": NoSuchElementException}.get(error.get("name"))
            if kind is None:
                kind = JavascriptException if op == "script" else WebDriverException
            raise kind("%s: %s" % (error.get("name"), error.get("message")))
        return answer.get("ok")

    def end(self):
        if self.process.poll() is None:
            try:
                self.request("quit", timeout=30)
            except WebDriverException:
                pass
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


_driver = None
_node_modules = None
_node = None


def use_node_modules(folder):
    """Where `npm ci` put puppeteer-core (the build's tests/demo/firefox/node_modules)."""
    global _node_modules, _node
    _node = shutil.which("node") or shutil.which("nodejs")
    if not _node:
        raise SystemExit("node is not installed: scripts/install-deps.sh installs it (Debian's nodejs)")
    if not Path(FIREFOX).is_file():
        raise SystemExit("%s is not installed: scripts/install-deps.sh installs it (Debian's firefox-esr)" % FIREFOX)
    _node_modules = Path(folder)
    if not (_node_modules / "puppeteer-core" / "package.json").is_file():
        raise SystemExit("%s holds no puppeteer-core: the test's install step (npm ci) did not run"
                         % _node_modules)


def _shared_driver():
    global _driver
    if _driver is None:
        if _node_modules is None:
            raise RuntimeError("use_node_modules() first")
        _driver = _Driver(_node, _node_modules)
        atexit.register(_driver.end)
    return _driver


def _selector(by, value):
    if by == By.ID:
        return '[id="%s"]' % value.replace("\\", "\\\\").replace('"', '\\"')
    if by == By.CSS_SELECTOR:
        return value
    raise ValueError("only By.ID and By.CSS_SELECTOR are supported here, not %r" % by)


# What Selenium's get_attribute answers: "true" or None for these, the
# property where there is one of a plain kind, else the attribute.
_ELEMENT_ATTRIBUTE = """
const element = arguments[0], name = arguments[1];
const booleans = ["async", "autofocus", "checked", "defer", "disabled", "hidden", "multiple", "readonly",
                  "required", "selected"];
if (booleans.includes(name)) return element.hasAttribute(name) || element[name] === true ? "true" : null;
if (name === "class") return element.className;
const property = element[name];
if (property !== undefined && property !== null && ["string", "number", "boolean"].includes(typeof property))
  return String(property);
return element.getAttribute(name);
"""


class FirefoxElement:
    """The `index`th element matching `selector`, looked up afresh on each use."""

    def __init__(self, page, selector, index):
        self.page = page
        self.selector = selector
        self.index = index

    def _script_argument(self):
        return {"$element": [self.selector, self.index]}

    @property
    def text(self):
        return self.page.execute_script("return arguments[0].innerText.trim();", self)

    def get_attribute(self, name):
        return self.page.execute_script(_ELEMENT_ATTRIBUTE, self, name)

    def click(self):
        self.page._request("click", selector=self.selector, index=self.index)


class Firefox:
    """A page in a fresh browser context of headless Firefox ESR."""

    def __init__(self, allow_port_10080=False):
        self.driver = _shared_driver()
        self.script_timeout = 30
        self.page = self.driver.request("open", timeout=LAUNCH_TIMEOUT, allowPort10080=allow_port_10080)

    def _request(self, op, timeout=REQUEST_TIMEOUT, **fields):
        return self.driver.request(op, timeout=timeout, page=self.page, **fields)

    def get(self, url):
        self._request("goto", url=url)

    def set_script_timeout(self, seconds):
        self.script_timeout = seconds

    @staticmethod
    def _arguments(arguments):
        return [argument._script_argument() if isinstance(argument, FirefoxElement) else argument
                for argument in arguments]

    def execute_script(self, script, *arguments):
        return self._request("script", script=script, args=self._arguments(arguments))

    def execute_async_script(self, script, *arguments):
        return self._request("script", timeout=self.script_timeout, script=script, args=self._arguments(arguments),
                             **{"async": True})

    def find_elements(self, by, value):
        selector = _selector(by, value)
        return [FirefoxElement(self, selector, index) for index in range(self._request("count", selector=selector))]

    def find_element(self, by, value):
        elements = self.find_elements(by, value)
        if not elements:
            raise NoSuchElementException("no element %s" % _selector(by, value))
        return elements[0]

    def quit(self):
        self._request("close")
