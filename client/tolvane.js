// Tolvane's client for web pages: reads the ID card and collects a face photo
// through the Tolvane agent running on this machine. One ES module, no
// dependencies:
//
//   import { TolvaneClient, ErrorCode } from "./tolvane.js";
//   const agent = new TolvaneClient();          // ws://127.0.0.1:10081
//   agent.addEventListener("statechange", (e) => console.log(e.detail.state));
//   const card = await agent.readCard();         // { name, idNumber, ..., photoUrl }
//
// Pages opened from the file system cannot load modules; the build makes a
// classic-script copy of this file (tolvane.classic.js, window.Tolvane).

// Why a request failed: the `code` of a TolvaneError.
export const ErrorCode = Object.freeze({
  // No card on the reader, or it could not be read (the agent's "false").
  NO_CARD: "NO_CARD",
  // The reader is not connected or its library is missing (the agent's "error").
  NO_READER: "NO_READER",
  // There is no connection to the agent, or it ended before the reply came.
  NOT_CONNECTED: "NOT_CONNECTED",
  // No reply within the time allowed.
  TIMEOUT: "TIMEOUT",
  // The browser refuses the port (10080 in today's browsers): use 10081.
  PORT_REFUSED: "PORT_REFUSED",
  // The caller gave up (its AbortSignal).
  CANCELLED: "CANCELLED",
  // A face collection for this page is already waiting.
  BUSY: "BUSY",
  // The agent does not serve this page's site: the clerk refused it, or the
  // deployer's list names other sites. Reconnecting does not help.
  NOT_ALLOWED: "NOT_ALLOWED",
});

export class TolvaneError extends Error {
  constructor(code, message) {
    super(message);
    this.name = "TolvaneError";
    this.code = code;
  }
}

// Connection states, as `state` and in "statechange" events.
export const State = Object.freeze({
  CONNECTING: "connecting",
  OPEN: "open",
  // Not connected; a new attempt follows after the back-off.
  CLOSED: "closed",
  // As CLOSED, but the browser refuses the port.
  REFUSED: "refused",
  // close() was called; nothing more happens.
  STOPPED: "stopped",
  // The agent closed the connection because it does not serve this page's
  // site; no new attempt follows until connect() is called.
  NOT_ALLOWED: "not-allowed",
});

// How the agent closes the connection of a site it does not serve.
const POLICY_VIOLATION = 1008;
const NOT_ALLOWED_REASON = "origin not allowed";

const CARD_REQUEST = "ID_CARD_RED";
const FACE_REQUEST = "ID_FACE_RED";
const STATUS_REQUEST = "TOLVANE_STATUS";
const REFUSED_PORT = 10080;
const OPEN_PORT = 10081;

function jpegUrl(base64) {
  return base64 ? "data:image/jpeg;base64," + base64 : "";
}

function text(value) {
  return typeof value === "string" ? value : "";
}

// A connection to the agent that reconnects by itself.
//
// Every request waits for its own reply: the agent answers card and status
// requests in the order they were sent, so each kind has a queue; a request
// whose caller gave up (time-out, AbortSignal) keeps its place until its late
// reply has arrived, so it never reaches a later call.
export class TolvaneClient extends EventTarget {
  constructor(options = {}) {
    super();
    this._host = options.host || "127.0.0.1";
    this._port = Number(options.port || OPEN_PORT);
    this._minRetryMs = options.minRetryMs ?? 500;
    this._maxRetryMs = options.maxRetryMs ?? 10000;
    this._cardTimeoutMs = options.cardTimeoutMs ?? 30000;
    this._statusTimeoutMs = options.statusTimeoutMs ?? 5000;
    this._socket = null;
    this._state = State.CLOSED;
    this._retryMs = this._minRetryMs;
    this._retryTimer = null;
    this._everOpen = false;
    this._refusedConfirmed = false;
    this._cards = [];
    this._statuses = [];
    this._face = null;
    this._waitingForOpen = [];
    if (options.connect !== false) {
      this.connect();
    }
  }

  get port() { return this._port; }
  get url() { return "ws://" + this._host + ":" + this._port; }
  get state() { return this._state; }
  get connected() { return this._state === State.OPEN; }

  // Starts connecting (again), to `port` when given.
  connect(port) {
    if (port !== undefined && Number(port) !== this._port) {
      this._port = Number(port);
      this._everOpen = false;
    }
    this._dropSocket(new TolvaneError(ErrorCode.NOT_CONNECTED, "the connection was switched to " + this.url));
    this._clearRetry();
    this._retryMs = this._minRetryMs;
    this._open();
  }

  // Ends the connection for good; pending requests fail with NOT_CONNECTED.
  close() {
    this._clearRetry();
    this._dropSocket(new TolvaneError(ErrorCode.NOT_CONNECTED, "the client was closed"));
    this._setState(State.STOPPED);
  }

  // The card on the reader: { name, sex, nation, birthday, address, idNumber,
  // photoBase64, photoUrl }. Fails with NO_CARD, NO_READER, NOT_CONNECTED,
  // PORT_REFUSED, TIMEOUT (default 30 s) or CANCELLED.
  readCard(options = {}) {
    return this._request(CARD_REQUEST, this._cards, options, this._cardTimeoutMs);
  }

  // A face photo that passed the checks, taken after the clerk starts the
  // collection in the agent's window: { photoBase64, photoUrl }. Waits as long
  // as the clerk needs unless `timeoutMs` is given; `signal` gives up. Giving
  // up does not close the agent's face page. BUSY while one is already waiting.
  collectFace(options = {}) {
    if (this._face) {
      return Promise.reject(new TolvaneError(ErrorCode.BUSY, "a face collection is already waiting"));
    }
    return this._request(FACE_REQUEST, null, options, 0);
  }

  // { version, reader, collecting, ports }: the agent's version, whether the
  // reader library is loaded, whether a face collection runs and the ports it
  // serves. Answered at once, also during a card read.
  status(options = {}) {
    return this._request(STATUS_REQUEST, this._statuses, options, this._statusTimeoutMs);
  }

  // Internals.

  _request(message, queue, options, defaultTimeoutMs) {
    const timeoutMs = options.timeoutMs ?? defaultTimeoutMs;
    const signal = options.signal;
    return new Promise((resolve, reject) => {
      const pending = { settled: false, timer: null };
      const finish = (error, value) => {
        if (pending.settled) {
          return;
        }
        pending.settled = true;
        if (pending.timer !== null) {
          clearTimeout(pending.timer);
        }
        if (signal) {
          signal.removeEventListener("abort", onAbort);
        }
        if (error) {
          reject(error);
        } else {
          resolve(value);
        }
      };
      const onAbort = () => {
        finish(new TolvaneError(ErrorCode.CANCELLED, "the request was cancelled"));
        if (queue === null && this._face === pending) {
          this._face = null;
        }
        this._waitingForOpen = this._waitingForOpen.filter((send) => send !== sendNow);
      };
      pending.finish = finish;
      if (signal) {
        if (signal.aborted) {
          onAbort();
          return;
        }
        signal.addEventListener("abort", onAbort);
      }
      if (timeoutMs > 0) {
        pending.timer = setTimeout(() => {
          finish(new TolvaneError(ErrorCode.TIMEOUT, "no reply within " + timeoutMs + " ms"));
          if (queue === null && this._face === pending) {
            this._face = null;
          }
        }, timeoutMs);
      }
      const sendNow = (error) => {
        if (error) {
          finish(error);
          return;
        }
        if (pending.settled) {
          return;
        }
        if (queue === null) {
          this._face = pending;
        } else {
          queue.push(pending);
        }
        this._socket.send(message);
      };
      if (this._state === State.OPEN) {
        sendNow();
      } else if (this._state === State.CONNECTING) {
        this._waitingForOpen.push(sendNow);
      } else {
        sendNow(this._notConnectedError());
      }
    });
  }

  _notConnectedError() {
    if (this._state === State.NOT_ALLOWED) {
      return new TolvaneError(ErrorCode.NOT_ALLOWED,
        "the agent does not serve this site (" + (globalThis.location ? location.origin : "") + ")");
    }
    if (this._state === State.REFUSED) {
      return new TolvaneError(ErrorCode.PORT_REFUSED, this._refusedText());
    }
    return new TolvaneError(ErrorCode.NOT_CONNECTED, "not connected to the agent at " + this.url);
  }

  _refusedText() {
    return "the browser refuses port " + this._port + (this._refusedConfirmed
      ? "; the agent answers on port " + OPEN_PORT + ": use that one"
      : " (or the agent is not running); use port " + OPEN_PORT);
  }

  _open() {
    this._setState(State.CONNECTING);
    let socket;
    try {
      socket = new WebSocket(this.url);
    } catch (e) {
      // A port the browser blocks may already fail here.
      this._closed(null);
      return;
    }
    this._socket = socket;
    socket.onopen = () => {
      if (this._socket !== socket) {
        return;
      }
      this._everOpen = true;
      this._retryMs = this._minRetryMs;
      this._setState(State.OPEN);
      const waiting = this._waitingForOpen;
      this._waitingForOpen = [];
      waiting.forEach((send) => send());
    };
    socket.onmessage = (event) => {
      if (this._socket === socket && typeof event.data === "string") {
        this._reply(event.data);
      }
    };
    socket.onclose = (event) => {
      if (this._socket === socket) {
        const notAllowed = event.code === POLICY_VIOLATION && event.reason === NOT_ALLOWED_REASON;
        this._closed(socket, notAllowed);
      }
    };
  }

  _closed(socket, notAllowed = false) {
    this._socket = null;
    if (socket) {
      socket.onopen = socket.onmessage = socket.onclose = null;
    }
    if (notAllowed) {
      this._clearRetry();
      this._setState(State.NOT_ALLOWED);
      this._failPending(this._notConnectedError());
      return;
    }
    // Browsers report a refused port like a closed one; a port that never
    // served this page is taken for refused, and an answer on the other port
    // makes it certain.
    const refused = !this._everOpen && this._port === REFUSED_PORT;
    this._setState(refused ? State.REFUSED : State.CLOSED);
    if (refused) {
      this._probeOpenPort();
    }
    this._failPending(this._notConnectedError());
    this._scheduleRetry();
  }

  _probeOpenPort() {
    if (this._refusedConfirmed) {
      return;
    }
    let probe;
    try {
      probe = new WebSocket("ws://" + this._host + ":" + OPEN_PORT);
    } catch (e) {
      return;
    }
    probe.onopen = () => {
      probe.close(1000);
      if (this._state === State.REFUSED && !this._refusedConfirmed) {
        this._refusedConfirmed = true;
        this._setState(State.REFUSED);
      }
    };
  }

  _failPending(error) {
    const waiting = this._waitingForOpen;
    this._waitingForOpen = [];
    waiting.forEach((send) => send(error));
    const pending = this._cards.concat(this._statuses, this._face ? [this._face] : []);
    this._cards = [];
    this._statuses = [];
    this._face = null;
    pending.forEach((request) => request.finish(error));
  }

  _dropSocket(error) {
    const socket = this._socket;
    this._socket = null;
    if (socket) {
      socket.onopen = socket.onmessage = socket.onclose = null;
      socket.close(1000);
    }
    this._failPending(error);
  }

  _scheduleRetry() {
    if (this._retryTimer !== null || this._state === State.STOPPED || this._state === State.NOT_ALLOWED) {
      return;
    }
    const delay = this._retryMs;
    this._retryMs = Math.min(this._retryMs * 2, this._maxRetryMs);
    this._retryTimer = setTimeout(() => {
      this._retryTimer = null;
      this._open();
    }, delay);
  }

  _clearRetry() {
    if (this._retryTimer !== null) {
      clearTimeout(this._retryTimer);
      this._retryTimer = null;
    }
  }

  _setState(state) {
    this._state = state;
    const detail = { state: state, port: this._port, url: this.url };
    if (state === State.REFUSED) {
      detail.error = new TolvaneError(ErrorCode.PORT_REFUSED, this._refusedText());
      detail.otherPortAnswers = this._refusedConfirmed;
    }
    this.dispatchEvent(new CustomEvent("statechange", { detail: detail }));
  }

  _reply(message) {
    if (message === "false" || message === "error") {
      const code = message === "false" ? ErrorCode.NO_CARD : ErrorCode.NO_READER;
      const why = message === "false" ? "no card on the reader, or it could not be read"
        : "the card reader is not connected";
      this._settle(this._cards.shift(), new TolvaneError(code, why));
      return;
    }
    let reply;
    try {
      reply = JSON.parse(message);
    } catch (e) {
      reply = null;
    }
    const type = reply && typeof reply === "object" ? reply.type : undefined;
    if (type === 1) {
      this._settle(this._cards.shift(), null, {
        name: text(reply.Name), sex: text(reply.Sex), nation: text(reply.Nation), birthday: text(reply.Birthday),
        address: text(reply.Address), idNumber: text(reply.IDCard), photoBase64: text(reply.ImgCode),
        photoUrl: jpegUrl(text(reply.ImgCode)),
      });
    } else if (type === 2) {
      const face = this._face;
      this._face = null;
      this._settle(face, null, { photoBase64: text(reply.ImgCode), photoUrl: jpegUrl(text(reply.ImgCode)) });
    } else if (type === 0) {
      this._settle(this._statuses.shift(), null, {
        version: text(reply.version), reader: reply.reader === true, collecting: reply.collecting === true,
        ports: Array.isArray(reply.ports) ? reply.ports.slice() : [],
      });
    } else {
      this.dispatchEvent(new CustomEvent("unknownreply", { detail: { message: message } }));
    }
  }

  _settle(pending, error, value) {
    // A reply nobody waits for any more (the caller gave up) is dropped.
    if (pending) {
      pending.finish(error, value);
    }
  }
}
