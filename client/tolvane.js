// Tolvane's client for web pages: reads the ID card and collects a face photo
// through the Tolvane agent running on this machine. One ES module, no
// dependencies:
//
//   import { TolvaneClient, ErrorCode } from "./tolvane.js";
//   const agent = new TolvaneClient();          // ws://127.0.0.1:10081
//   agent.addEventListener("statechange", (e) => console.log(e.detail.state));
//   const card = await agent.readCard();         // { name, idNumber, ..., photoUrl }
//
// The client speaks protocol version 2 (every request gets a final answer,
// face requests report progress and can be cancelled) and falls back to
// version 1 by itself when the agent is older.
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
  // A face collection for this page is already waiting; on version 2 also:
  // another site's page has the face request, or too many card reads wait.
  BUSY: "BUSY",
  // The agent does not serve this page's site: the clerk refused it, or the
  // deployer's list names other sites. Reconnecting does not help.
  NOT_ALLOWED: "NOT_ALLOWED",
  // Version 2: the clerk closed or minimised the window, or chose the ID card page.
  WINDOW_CLOSED: "WINDOW_CLOSED",
  // Version 2: a later face request of the same site (another tab) took over.
  REPLACED: "REPLACED",
  // Version 2: the agent's face page cannot work.
  UNAVAILABLE: "UNAVAILABLE",
  // Version 2: the agent is ending.
  SHUTDOWN: "SHUTDOWN",
});

// What a face request reports while the clerk works: the `event` given to
// collectFace's onProgress (version 2 only).
export const FaceEvent = Object.freeze({
  // The clerk started a collection.
  COLLECTING: "COLLECTING",
  // A photo did not pass the checks; the collection goes on.
  ATTEMPT_REFUSED: "ATTEMPT_REFUSED",
  // The clerk stopped the collection.
  STOPPED: "STOPPED",
  // No photo passed in the attempts allowed; the clerk may start again.
  ATTEMPTS_EXHAUSTED: "ATTEMPTS_EXHAUSTED",
  // The camera could not be opened or stopped delivering.
  CAMERA_FAILED: "CAMERA_FAILED",
  // The face services failed several times in a row; the collection paused.
  SERVICE_PAUSED: "SERVICE_PAUSED",
  // What the person at the camera should do, as the agent's local face check
  // sees it ("请靠近一点"); an empty message once the face is right. Sent as it
  // changes, at most four times a second.
  GUIDANCE: "GUIDANCE",
  // The request (a card too) waits for the clerk to allow this site.
  AWAITING_CONSENT: "AWAITING_CONSENT",
});

// What the clerk is told of a version 2 answer the agent sent without a
// text of its own: the `message` of its error, by code.
const ANSWER_TEXTS = {
  NO_CARD: "未能读取身份证:请将身份证放在读卡器上后重试。",
  NO_READER: "读卡器未连接或无法打开,请检查读卡器后重试。",
  CANCELLED: "人脸采集已取消。",
  BUSY: "信息采集程序正在为其他网站采集人脸,请稍后再试。",
  NOT_ALLOWED: "信息采集程序不为本网站服务。",
  WINDOW_CLOSED: "人脸采集窗口已关闭,本次采集结束。",
  REPLACED: "本网站的另一个页面发起了人脸采集,本次采集结束。",
  UNAVAILABLE: "人脸采集无法进行,请检查摄像头和网络设置。",
  SHUTDOWN: "信息采集程序已退出。",
};
// A card request is BUSY for another reason than a face request.
const CARD_BUSY_TEXT = "等待读卡的请求过多,请稍后再试。";

// The same for notices, by event.
const NOTICE_TEXTS = {
  COLLECTING: "正在采集人脸…",
  ATTEMPT_REFUSED: "照片未通过检测,请调整姿势后继续。",
  STOPPED: "人脸采集已停止。",
  ATTEMPTS_EXHAUSTED: "多次采集均未通过,请重新开始采集。",
  CAMERA_FAILED: "摄像头无法打开。",
  SERVICE_PAUSED: "人脸服务暂不可用,采集已暂停,请稍后重新开始采集。",
  GUIDANCE: "",
  AWAITING_CONSENT: "请在信息采集程序中确认是否允许本网站…",
};

// The programmer's side of the agent's version 2 codes.
const CODE_DETAILS = {
  NO_CARD: "no card on the reader, or it could not be read",
  NO_READER: "the card reader is not connected",
  BUSY: "the agent is busy: another site's page has the face request, or too many card reads wait",
  NOT_ALLOWED: "the agent does not serve this site",
  WINDOW_CLOSED: "the clerk closed the face page",
  REPLACED: "another page of this site asked for a face photo",
  CANCELLED: "the page cancelled its face request",
  UNAVAILABLE: "the agent's face page cannot work",
  SHUTDOWN: "the agent is ending",
};

export class TolvaneError extends Error {
  // With `fromAgent` (a version 2 answer of the agent's) `message` is the
  // text for the clerk; `detail` always says what happened, for developers.
  constructor(code, message, detail, fromAgent = false) {
    super(message);
    this.name = "TolvaneError";
    this.code = code;
    this.detail = detail === undefined ? message : detail;
    this.fromAgent = fromAgent;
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

const VERSION_TWO = "tolvane.v2";
const CARD_REQUEST = "ID_CARD_RED";
const FACE_REQUEST = "ID_FACE_RED";
const FACE_CANCEL = "ID_FACE_CANCEL";
const STATUS_REQUEST = "TOLVANE_STATUS";
const REFUSED_PORT = 10080;
const OPEN_PORT = 10081;

function jpegUrl(base64) {
  return base64 ? "data:image/jpeg;base64," + base64 : "";
}

function text(value) {
  return typeof value === "string" ? value : "";
}

function optionalText(value) {
  return typeof value === "string" ? value : undefined;
}

// A version 2 final answer other than a card or photo, as the error it ends its request with.
function agentError(request, code, message) {
  let clerk = typeof message === "string" && message ? message : "";
  if (!clerk) {
    clerk = code === ErrorCode.BUSY && request === CARD_REQUEST ? CARD_BUSY_TEXT : ANSWER_TEXTS[code] || code;
  }
  const why = CODE_DETAILS[code] ? ": " + CODE_DETAILS[code] : "";
  return new TolvaneError(code, clerk, "the agent answered " + code + " to " + request + why, true);
}

// A connection to the agent that reconnects by itself.
//
// Every request waits for its own reply: the agent answers card and status
// requests in the order they were sent, so each kind has a queue; a request
// whose caller gave up (time-out, AbortSignal) keeps its place until its late
// reply has arrived, so it never reaches a later call. On version 2 face
// requests queue the same way, since each gets exactly one final answer; on
// version 1 a photo goes to the face request waiting, if any.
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
    this._version = null;
    this._state = State.CLOSED;
    this._retryMs = this._minRetryMs;
    this._retryTimer = null;
    this._everOpen = false;
    this._refusedConfirmed = false;
    this._cards = [];
    this._statuses = [];
    // Version 2: the face requests the agent owes a final answer.
    this._faces = [];
    // The face request still waited for, which gets the progress notices.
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
  // 2 or 1 while connected, null otherwise.
  get protocolVersion() { return this._state === State.OPEN ? this._version : null; }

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
  // photoBase64, photoUrl, issuer, validFrom, validTo, expired }; the last
  // four only from a version 2 agent and a card that has them. Fails with
  // NO_CARD, NO_READER, BUSY, NOT_CONNECTED, PORT_REFUSED, TIMEOUT (default
  // 30 s), CANCELLED, NOT_ALLOWED or SHUTDOWN. `onProgress({event, message})`
  // hears AWAITING_CONSENT while the clerk is asked about this site (version 2).
  readCard(options = {}) {
    return this._request(CARD_REQUEST, options, this._cardTimeoutMs);
  }

  // A face photo that passed the checks, taken after the clerk starts the
  // collection in the agent's window: { photoBase64, photoUrl }. Waits as long
  // as the clerk needs unless `timeoutMs` is given; `signal` gives up, and on
  // version 2 also closes the agent's face page, as a time-out does with
  // `cancelOnTimeout: true`. `onProgress({event, message})` hears what the
  // clerk sees meanwhile (version 2). BUSY while one is already waiting.
  collectFace(options = {}) {
    if (this._face) {
      return Promise.reject(new TolvaneError(ErrorCode.BUSY, "a face collection is already waiting"));
    }
    return this._request(FACE_REQUEST, options, 0);
  }

  // { version, reader, collecting, ports }: the agent's version, whether the
  // reader library is loaded, whether a face collection runs and the ports it
  // serves. Answered at once, also during a card read.
  status(options = {}) {
    return this._request(STATUS_REQUEST, options, this._statusTimeoutMs);
  }

  // Internals.

  _request(message, options, defaultTimeoutMs) {
    const face = message === FACE_REQUEST;
    const queue = message === CARD_REQUEST ? this._cards : message === STATUS_REQUEST ? this._statuses : null;
    const timeoutMs = options.timeoutMs ?? defaultTimeoutMs;
    const signal = options.signal;
    return new Promise((resolve, reject) => {
      const pending = { settled: false, timer: null, socket: null, version: null, finish: null, onProgress: null };
      if (message !== STATUS_REQUEST && typeof options.onProgress === "function") {
        pending.onProgress = options.onProgress;
      }
      const finish = (error, value) => {
        if (pending.settled) {
          return;
        }
        pending.settled = true;
        if (this._face === pending) {
          this._face = null;
        }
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
      // Version 2 closes the clerk's face page of a request the page gives up.
      const giveUp = (error, cancel) => {
        const live = face && this._face === pending;
        finish(error);
        if (cancel && live && pending.version === 2 && pending.socket === this._socket
            && this._state === State.OPEN) {
          this._socket.send(FACE_CANCEL);
        }
      };
      const onAbort = () => {
        giveUp(new TolvaneError(ErrorCode.CANCELLED, "the request was cancelled"), true);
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
          giveUp(new TolvaneError(ErrorCode.TIMEOUT, "no reply within " + timeoutMs + " ms"),
            options.cancelOnTimeout === true);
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
        pending.socket = this._socket;
        pending.version = this._version;
        if (face) {
          this._face = pending;
          if (this._version === 2) {
            this._faces.push(pending);
          }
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
    this._attempt(2);
  }

  _attempt(version) {
    let socket;
    try {
      socket = version === 2 ? new WebSocket(this.url, [VERSION_TWO]) : new WebSocket(this.url);
    } catch (e) {
      // A port the browser blocks may already fail here.
      if (version === 2) {
        this._attempt(1);
      } else {
        this._closed(null);
      }
      return;
    }
    this._socket = socket;
    let opened = false;
    socket.onopen = () => {
      if (this._socket !== socket) {
        return;
      }
      opened = true;
      this._version = socket.protocol === VERSION_TWO ? 2 : 1;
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
      if (this._socket !== socket) {
        return;
      }
      const notAllowed = event.code === POLICY_VIOLATION && event.reason === NOT_ALLOWED_REASON;
      if (version === 2 && !opened && !notAllowed) {
        // An agent of version 1 does not confirm the subprotocol. Chromium
        // then fails the handshake as if nobody listened: ask once more
        // without it before anyone hears of a failure. (Firefox opens such a
        // connection with no subprotocol, and onopen takes it for version 1.)
        socket.onopen = socket.onmessage = socket.onclose = null;
        this._socket = null;
        this._attempt(1);
        return;
      }
      this._closed(socket, notAllowed);
    };
  }

  _closed(socket, notAllowed = false) {
    this._socket = null;
    this._version = null;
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
      // Without the subprotocol: agents of either version take it.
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
    const pending = this._cards.concat(this._statuses, this._faces, this._face ? [this._face] : []);
    this._cards = [];
    this._statuses = [];
    this._faces = [];
    this._face = null;
    pending.forEach((request) => request.finish(error));
  }

  _dropSocket(error) {
    const socket = this._socket;
    this._socket = null;
    this._version = null;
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
    const detail = { state: state, port: this._port, url: this.url, protocolVersion: this.protocolVersion };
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
        photoUrl: jpegUrl(text(reply.ImgCode)), issuer: optionalText(reply.Issuer),
        validFrom: optionalText(reply.ValidFrom), validTo: optionalText(reply.ValidTo),
        expired: typeof reply.Expired === "boolean" ? reply.Expired : undefined,
      });
    } else if (type === 2) {
      const photo = { photoBase64: text(reply.ImgCode), photoUrl: jpegUrl(text(reply.ImgCode)) };
      this._settle(this._version === 2 ? this._faces.shift() : this._face, null, photo);
    } else if (type === 0) {
      this._settle(this._statuses.shift(), null, {
        version: text(reply.version), reader: reply.reader === true, collecting: reply.collecting === true,
        ports: Array.isArray(reply.ports) ? reply.ports.slice() : [],
      });
    } else if (type === 3 && this._finalAnswer(reply)) {
      return;
    } else if (type === 4 && reply.request === FACE_REQUEST) {
      this._notice(reply);
    } else {
      this.dispatchEvent(new CustomEvent("unknownreply", { detail: { message: message } }));
    }
  }

  // A version 2 answer that ends a request without a card or photo; false
  // when it answers nothing this client asks.
  _finalAnswer(reply) {
    const request = reply.request;
    const code = text(reply.code);
    if (request === FACE_CANCEL) {
      // DONE, or NOTHING_TO_CANCEL when the face answer came first: the
      // request's own answer has settled it either way.
      return true;
    }
    const queue = request === CARD_REQUEST ? this._cards : request === FACE_REQUEST ? this._faces
      : request === STATUS_REQUEST ? this._statuses : null;
    if (queue === null && code !== ErrorCode.NOT_ALLOWED) {
      return false;
    }
    const error = agentError(text(request), code, reply.message);
    this._settle(queue ? queue.shift() : null, error);
    if (code === ErrorCode.NOT_ALLOWED) {
      // The agent closes the connection next; reconnecting would not help.
      const socket = this._socket;
      this._closed(socket, true);
      if (socket) {
        socket.close(1000);
      }
    }
    return true;
  }

  _notice(reply) {
    // A card request hears only that it waits for the clerk's consent, once
    // each, in the order they were sent.
    const pending = text(reply.request) === CARD_REQUEST
      ? this._cards.find((card) => !card.awaitedConsent) : this._face;
    if (pending && text(reply.request) === CARD_REQUEST) {
      pending.awaitedConsent = true;
    }
    if (!pending || !pending.onProgress || pending.version !== 2) {
      return;
    }
    const event = text(reply.event);
    const message = text(reply.message) || NOTICE_TEXTS[event] || "";
    try {
      pending.onProgress({ event: event, message: message });
    } catch (e) {
      // The page's mistake is reported, but the replies after it still arrive.
      setTimeout(() => { throw e; }, 0);
    }
  }

  _settle(pending, error, value) {
    // A reply nobody waits for any more (the caller gave up) is dropped.
    if (pending) {
      pending.finish(error, value);
    }
  }
}
