// Type declarations of tolvane.js.

export declare const ErrorCode: {
  readonly NO_CARD: "NO_CARD";
  readonly NO_READER: "NO_READER";
  readonly NOT_CONNECTED: "NOT_CONNECTED";
  readonly TIMEOUT: "TIMEOUT";
  readonly PORT_REFUSED: "PORT_REFUSED";
  readonly CANCELLED: "CANCELLED";
  readonly BUSY: "BUSY";
  /** The agent does not serve this page's site (the clerk refused it, or the deployer named others). */
  readonly NOT_ALLOWED: "NOT_ALLOWED";
};
export type ErrorCode = (typeof ErrorCode)[keyof typeof ErrorCode];

export declare class TolvaneError extends Error {
  constructor(code: ErrorCode, message: string);
  readonly name: "TolvaneError";
  readonly code: ErrorCode;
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
  connect(port?: number): void;
  close(): void;
  readCard(options?: RequestOptions): Promise<CardRecord>;
  collectFace(options?: RequestOptions): Promise<FacePhoto>;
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
