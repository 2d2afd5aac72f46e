// The one module that talks to the desktop host's bridge. Everything else calls
// `invoke` and `listen` from here, so tests swap the bridge in one place.
import { failureText } from './failure';
import { BUILT_HOST_COMMANDS, HOST_ERROR_CODES } from './hostCommands.generated';

/** What the host's injected bridge puts on the page's global object. */
export interface HostBridge {
  /** Rejects with the host's sentence as a plain string. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** As `invoke`, but rejects with `{ message, code }`: the sentence and the kind of failure. */
  invokeWithCode(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  openUrl(url: string): Promise<unknown>;
  platform(): Promise<unknown>;
}

declare global {
  // eslint-disable-next-line no-var
  var __ORVANE__: HostBridge | undefined;
}

/**
 * Every host command with its argument keys in the order the host's handler
 * takes them: the host's own table, written into hostCommands.generated.ts by
 * the host's build. A misspelt, renamed or missing command fails the type
 * check instead of failing at run time.
 */
export const HOST_COMMANDS = BUILT_HOST_COMMANDS satisfies Record<string, readonly string[]>;

/** A host command name. */
export type HostCommand = keyof typeof HOST_COMMANDS;

/** The arguments of `C`: only its own keys. */
export type HostArgs<C extends HostCommand> = Partial<Record<(typeof HOST_COMMANDS)[C][number], unknown>>;

export const NO_BRIDGE_MESSAGE = 'The desktop host is not available in this browser.';

/** The bridge when the page runs inside the desktop app, else undefined. */
export function hostBridge(): HostBridge | undefined {
  return typeof globalThis === 'undefined' ? undefined : globalThis.__ORVANE__;
}

/** Whether the page runs inside the desktop app. */
export function isDesktop(): boolean {
  return hostBridge() !== undefined;
}

/** A kind of failure the host tells apart: the host's own list, generated with the commands. */
export type HostErrorCode = (typeof HOST_ERROR_CODES)[number];

const ERROR_CODES: ReadonlySet<string> = new Set(HOST_ERROR_CODES);

/** Whether `value` is one of the host's error codes. */
export function isHostErrorCode(value: unknown): value is HostErrorCode {
  return typeof value === 'string' && ERROR_CODES.has(value);
}

/** A failed host call: the host's sentence as the message, and the kind of failure. */
export class HostError extends Error {
  readonly code: HostErrorCode;

  constructor(message: string, code: HostErrorCode) {
    super(message);
    this.name = 'HostError';
    this.code = code;
  }
}

function hostErrorOf(reason: unknown): HostError {
  const code = typeof reason === 'object' && reason !== null ? (reason as { code?: unknown }).code : undefined;
  return new HostError(failureText(reason), isHostErrorCode(code) ? code : 'failed');
}

// Settles once, whatever the bridge does after its first answer.
function settleOnce<T>(call: Promise<unknown>, failure: (reason: unknown) => unknown): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let settled = false;
    call.then(
      (value) => {
        if (settled) return;
        settled = true;
        resolve(value as T);
      },
      (reason: unknown) => {
        if (settled) return;
        settled = true;
        reject(failure(reason));
      },
    );
  });
}

/**
 * Calls a host command. The promise settles once: with the reply's JSON value,
 * or rejected with the host's error sentence as a plain string.
 */
export function invoke<T = unknown, C extends HostCommand = HostCommand>(cmd: C, args?: HostArgs<C>): Promise<T> {
  const bridge = hostBridge();
  if (!bridge) return Promise.reject(NO_BRIDGE_MESSAGE);
  return settleOnce<T>(bridge.invoke(cmd, args), (reason) => failureText(reason));
}

/**
 * Calls a host command like `invoke`, for callers that act on the kind of
 * failure: a failure rejects with a `HostError` carrying the host's code
 * beside its sentence (no host at all is 'failed').
 */
export function invokeWithCode<T = unknown, C extends HostCommand = HostCommand>(
  cmd: C,
  args?: HostArgs<C>,
): Promise<T> {
  const bridge = hostBridge();
  if (!bridge) return Promise.reject(new HostError(NO_BRIDGE_MESSAGE, 'failed'));
  return settleOnce<T>(bridge.invokeWithCode(cmd, args), hostErrorOf);
}

/** Listens to a host event; resolves to the function that stops listening. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const bridge = hostBridge();
  if (!bridge) return Promise.reject(NO_BRIDGE_MESSAGE);
  return bridge.listen(event, (payload) => handler(payload as T));
}

/** Opens a mail, telephone or web link with the system's default handler. */
export function openWithSystem(url: string): Promise<void> {
  const bridge = hostBridge();
  if (!bridge) return Promise.reject(NO_BRIDGE_MESSAGE);
  return bridge.openUrl(url).then(
    () => undefined,
    (reason: unknown) => Promise.reject(failureText(reason)),
  );
}
