// Drives Debian's Firefox ESR for the demo page tests, over WebDriver BiDi
// with puppeteer-core. Started by firefox_driver.py, it reads one JSON request
// a line on standard input and writes one JSON answer a line on standard
// output: {"id", "ok": value} or {"id", "error": {"name", "message"}}.
//
//   node driver.mjs <node_modules folder> [<firefox program>]
//
// Requests (each with its "id"):
//   {"op": "open", "allowPort10080": bool}  -> a page id: a fresh browser
//        context of the Firefox started with that setting (started once)
//   {"op": "goto", "page", "url"}
//   {"op": "script", "page", "script", "args", "async": bool}
//        -> what the script returns, as WebDriver's execute_script and
//           execute_async_script run it (the body of a function, `arguments`,
//           an asynchronous one calls the last argument with its result).
//           An argument {"$element": [selector, index]} is that element.
//   {"op": "count", "page", "selector"}     -> elements matching
//   {"op": "click", "page", "selector", "index"}
//   {"op": "close", "page"}                  ends the page's context
//   {"op": "quit"}                           ends every Firefox, then this program
// Requests run concurrently; answers come as they are done.
//
// puppeteer-core is held at 24.43.1 (package-lock.json): the last release
// that runs on Node 18, Debian 12's own, as well as on later ones; from 25 on
// it wants Node 22.
import { createRequire } from "node:module";
import { createInterface } from "node:readline";
import path from "node:path";

const [modules, firefox = "/usr/bin/firefox-esr"] = process.argv.slice(2);
if (!modules) {
  process.stderr.write("usage: node driver.mjs <node_modules folder> [<firefox program>]\n");
  process.exit(2);
}
const puppeteer = createRequire(path.resolve(modules) + path.sep)("puppeteer-core");

// One Firefox per port setting, started when first needed.
const browsers = new Map();
const pages = new Map();
let nextPage = 1;

function browserFor(allowPort10080) {
  const key = allowPort10080 ? "10080" : "default";
  if (!browsers.has(key)) {
    const prefs = {
      // Nothing of Firefox's own may reach for the network or pop up.
      "browser.shell.checkDefaultBrowser": false,
      "datareporting.policy.dataSubmissionEnabled": false,
    };
    if (allowPort10080) {
      // What a deployer sets to keep pages written for 10080 working.
      prefs["network.security.ports.banned.override"] = "10080";
    }
    browsers.set(key, puppeteer.launch({
      browser: "firefox",
      protocol: "webDriverBiDi",
      executablePath: firefox,
      headless: true,
      extraPrefsFirefox: prefs,
      handleSIGINT: false,
      handleSIGTERM: false,
      handleSIGHUP: false,
    }));
  }
  return browsers.get(key);
}

function pageOf(id) {
  const entry = pages.get(id);
  if (!entry) {
    throw Object.assign(new Error("no page " + id), { name: "NoSuchWindow" });
  }
  return entry.page;
}

// Runs in the page: WebDriver's way of running a script.
function runScript(script, args, isAsync) {
  const values = args.map((arg) => {
    if (arg && typeof arg === "object" && Array.isArray(arg.$element)) {
      const element = document.querySelectorAll(arg.$element[0])[arg.$element[1]];
      if (!element) {
        throw new Error("stale element: " + arg.$element[0] + " #" + arg.$element[1]);
      }
      return element;
    }
    return arg;
  });
  const body = new Function(script);
  if (!isAsync) {
    return body.apply(window, values);
  }
  return new Promise((resolve, reject) => {
    try {
      body.apply(window, values.concat([resolve]));
    } catch (error) {
      reject(error);
    }
  });
}

const operations = {
  async open({ allowPort10080 }) {
    const browser = await browserFor(allowPort10080 === true);
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    const id = nextPage++;
    pages.set(id, { context, page });
    return id;
  },
  async goto({ page, url }) {
    await pageOf(page).goto(url, { waitUntil: "load" });
    return null;
  },
  async script({ page, script, args, async: isAsync }) {
    return pageOf(page).evaluate(runScript, script, args || [], isAsync === true);
  },
  async count({ page, selector }) {
    return pageOf(page).evaluate((css) => document.querySelectorAll(css).length, selector);
  },
  async click({ page, selector, index }) {
    const elements = await pageOf(page).$$(selector);
    if (!elements[index]) {
      throw Object.assign(new Error("no element " + selector + " #" + index), { name: "NoSuchElement" });
    }
    await elements[index].click();
    return null;
  },
  async close({ page }) {
    const entry = pages.get(page);
    pages.delete(page);
    if (entry) {
      await entry.context.close();
    }
    return null;
  },
};

async function quit() {
  const started = [...browsers.values()];
  browsers.clear();
  await Promise.allSettled(started.map(async (launch) => (await launch).close()));
}

function answer(message) {
  process.stdout.write(JSON.stringify(message) + "\n");
}

const input = createInterface({ input: process.stdin });
input.on("line", async (line) => {
  let request;
  try {
    request = JSON.parse(line);
  } catch (error) {
    answer({ id: null, error: { name: "BadRequest", message: "not JSON: " + line.slice(0, 200) } });
    return;
  }
  if (request.op === "quit") {
    await quit();
    answer({ id: request.id, ok: null });
    process.exit(0);
  }
  const operation = operations[request.op];
  try {
    if (!operation) {
      throw Object.assign(new Error("unknown request " + JSON.stringify(request.op)), { name: "BadRequest" });
    }
    const value = await operation(request);
    answer({ id: request.id, ok: value === undefined ? null : value });
  } catch (error) {
    answer({ id: request.id, error: { name: (error && error.name) || "Error", message: String(error && error.message) } });
  }
});
// The test ended without a word: Firefox ends with it.
input.on("close", async () => {
  await quit();
  process.exit(0);
});
