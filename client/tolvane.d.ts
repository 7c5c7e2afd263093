// Type declarations of tolvane.js.

export declare const ErrorCode: {
  readonly NO_CARD: "NO_CARD";
  readonly NO_READER: "NO_READER";
  readonly NOT_CONNECTED: "NOT_CONNECTED";
  readonly TIMEOUT: "TIMEOUT";
  readonly PORT_REFUSED: "PORT_REFUSED";
  readonly CANCELLED: "CANCELLED";
  /** A face collection of this page already waits; from a version 2 agent also: another site's page
   *  has the face request, or too many card reads wait. */
  readonly BUSY: "BUSY";
  /** The agent does not serve this page's site (the clerk refused it, or the deployer named others). */
  readonly NOT_ALLOWED: "NOT_ALLOWED";
  /** Version 2: the clerk closed or minimised the window, or chose the ID card page. */
  readonly WINDOW_CLOSED: "WINDOW_CLOSED";
  /** Version 2: a later face request of the same site took over. */
  readonly REPLACED: "REPLACED";
  /** Version 2: the agent's face page cannot work. */
  readonly UNAVAILABLE: "UNAVAILABLE";
  /** Version 2: the agent is ending. */
  readonly SHUTDOWN: "SHUTDOWN";
};
export type ErrorCode = (typeof ErrorCode)[keyof typeof ErrorCode];

/** What a face request reports while the clerk works (version 2). */
export declare const FaceEvent: {
  readonly COLLECTING: "COLLECTING";
  readonly ATTEMPT_REFUSED: "ATTEMPT_REFUSED";
  readonly STOPPED: "STOPPED";
  readonly ATTEMPTS_EXHAUSTED: "ATTEMPTS_EXHAUSTED";
  readonly CAMERA_FAILED: "CAMERA_FAILED";
  readonly SERVICE_PAUSED: "SERVICE_PAUSED";
  readonly GUIDANCE: "GUIDANCE";
  /** Also given to readCard's onProgress. */
  readonly AWAITING_CONSENT: "AWAITING_CONSENT";
};
export type FaceEvent = (typeof FaceEvent)[keyof typeof FaceEvent];

export declare class TolvaneError extends Error {
  constructor(code: ErrorCode, message: string, detail?: string, fromAgent?: boolean);
  readonly name: "TolvaneError";
  /** One of ErrorCode; a code of a newer agent passes through as it is. */
  readonly code: ErrorCode;
  /** For clerks (Chinese) when fromAgent; otherwise the same as detail. */
  readonly message: string;
  /** What happened, for the page's developer (English). */
  readonly detail: string;
  /** A version 2 answer of the agent's ended the request. */
  readonly fromAgent: boolean;
}

export declare const State: {
  readonly CONNECTING: "connecting";
  readonly OPEN: "open";
  readonly CLOSED: "closed";
  readonly REFUSED: "refused";
  readonly STOPPED: "stopped";
  /** The agent closed the connection: it does not serve this site. No new attempt until connect(). */
  readonly NOT_ALLOWED: "not-allowed";
};
export type State = (typeof State)[keyof typeof State];

export interface ClientOptions {
  /** 10081 (default) or 10080. */
  port?: number;
  /** Default "127.0.0.1". */
  host?: string;
  /** First and longest pause between two connection attempts; default 500 and 10000 ms. */
  minRetryMs?: number;
  maxRetryMs?: number;
  /** Default time-outs of readCard() (30000 ms) and status() (5000 ms). */
  cardTimeoutMs?: number;
  statusTimeoutMs?: number;
  /** false: do not connect until connect() is called (to add listeners first). */
  connect?: boolean;
}

export interface RequestOptions {
  /** Fails with TIMEOUT after this long; 0 waits without a limit. */
  timeoutMs?: number;
  /** Fails with CANCELLED when aborted. */
  signal?: AbortSignal;
  /** Version 2: called for each notice of the request (a card request hears AWAITING_CONSENT only). */
  onProgress?: (progress: FaceProgress) => void;
}

export interface FaceRequestOptions extends RequestOptions {
  /** Version 2: a time-out also closes the clerk's face page, as an abort does. Default false. */
  cancelOnTimeout?: boolean;
}

export interface FaceProgress {
  event: FaceEvent;
  /** What the clerk sees (Chinese): the agent's text, or the client's for the event. */
  message: string;
}

export interface CardRecord {
  name: string;
  sex: string;
  nation: string;
  /** As the reader delivers it, such as "19900101". */
  birthday: string;
  address: string;
  /** The eighteen-character ID number. */
  idNumber: string;
  /** The card photo as Base64 JPEG; "" when the card gave none. */
  photoBase64: string;
  /** "data:image/jpeg;base64,…", or "" without a photo. */
  photoUrl: string;
  /** From a version 2 agent and a card that gives them, as the reader delivers them. */
  issuer?: string;
  /** Such as "20200101". */
  validFrom?: string;
  /** Such as "20400101", or "长期" for life. */
  validTo?: string;
  /** Version 2: whether validTo lies in the past; undefined when validTo is neither a date nor "长期". */
  expired?: boolean;
}

export interface FacePhoto {
  photoBase64: string;
  photoUrl: string;
}

export interface AgentStatus {
  version: string;
  /** The card reader library is loaded. */
  reader: boolean;
  /** A face collection is running. */
  collecting: boolean;
  /** The ports the agent serves. */
  ports: number[];
}

export interface StateChangeDetail {
  state: State;
  port: number;
  url: string;
  /** The protocol version of the open connection; null in any other state. */
  protocolVersion: 1 | 2 | null;
  /** With state "refused". */
  error?: TolvaneError;
  /** With state "refused": the agent answers on 10081. */
  otherPortAnswers?: boolean;
}

export declare class TolvaneClient extends EventTarget {
  constructor(options?: ClientOptions);
  readonly port: number;
  readonly url: string;
  readonly state: State;
  readonly connected: boolean;
  /** 2, or 1 with an agent of the first protocol, while connected; null otherwise. */
  readonly protocolVersion: 1 | 2 | null;
  connect(port?: number): void;
  close(): void;
  readCard(options?: RequestOptions): Promise<CardRecord>;
  /** On version 2 the signal's abort also closes the clerk's face page. */
  collectFace(options?: FaceRequestOptions): Promise<FacePhoto>;
  status(options?: RequestOptions): Promise<AgentStatus>;
  addEventListener(
    type: "statechange",
    listener: (event: CustomEvent<StateChangeDetail>) => void,
    options?: boolean | AddEventListenerOptions
  ): void;
  addEventListener(
    type: "unknownreply",
    listener: (event: CustomEvent<{ message: string }>) => void,
    options?: boolean | AddEventListenerOptions
  ): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject | null,
    options?: boolean | AddEventListenerOptions): void;
}
