// The page's one WebSocket to the backend agent: live events, heartbeats and
// confirmation requests, shared by every screen that listens. A dropped socket
// comes back after 1, 2, 4, 8 and 16 s; a socket refused for its token (1008)
// first tries to recover the session. The address carries the access token,
// so it is only ever shown with the token redacted.
import { backendClient } from './client';
import { backendSocketUrl } from './baseUrl';

export const MAX_RECONNECTS = 5;
export const FIRST_DELAY_MS = 1000;
export const MAX_DELAY_MS = 30_000;
export const CONNECTED_POLL_MS = 1500;

export const INVALID_DATA = 'Received invalid data from the Orvane WebSocket server';
export const CANNOT_CONNECT =
  'Unable to connect to the Orvane WebSocket server. Check that the backend is running and NEXT_PUBLIC_WS_URL is correct.';
export const SESSION_EXPIRED_TEXT = 'Session expired. Please log in again.';
export const NOT_CONNECTED = 'WebSocket is not connected';

export type SocketMessage = Record<string, unknown> & { type?: unknown };
export type MessageCallback = (message: SocketMessage) => void;

/** One screen that listens: its callback and where its connection errors go. */
export interface SocketCaller {
  onMessage: MessageCallback;
  onError: (text: string | null) => void;
}

/** The part of the browser's WebSocket the shared socket uses. */
export interface SocketLike {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: { code: number; reason: string }) => void) | null;
  send(data: string): void;
  close(code?: number, reason?: string): void;
}

export interface AgentSocketOptions {
  baseUrl?: () => string;
  token?: () => string | null;
  recoverSession?: () => Promise<boolean>;
  open?: (url: string) => SocketLike;
  log?: (line: string) => void;
}

const CONNECTING = 0;
const OPEN = 1;

/** The socket address: the base without "/", "/api/ws" or "/ws" at its end, then "/api/ws" and the query. */
export function socketAddress(base: string, token: string | null, sessionId: string): string {
  const root = base.replace(/\/+$/, '').replace(/\/api\/ws$|\/ws$/, '');
  const query = new URLSearchParams();
  if (token) query.set('token', token);
  if (sessionId) query.set('session_id', sessionId);
  const search = query.toString();
  return `${root}/api/ws${search ? `?${search}` : ''}`;
}

/** The address as it may be shown: the token's value replaced. */
export function redactedAddress(address: string): string {
  return address.replace(/([?&]token=)[^&]*/, '$1[redacted]');
}

export function closeText(code: number, reason: string): string {
  if (code === 1008) return reason || 'WebSocket authentication failed';
  if (code === 1002) return reason || 'WebSocket session_id is required';
  return reason ? `WebSocket closed: ${reason} (code ${code})` : `WebSocket closed unexpectedly (code ${code})`;
}

export function createAgentSocket(options: AgentSocketOptions = {}) {
  const baseUrl = options.baseUrl ?? backendSocketUrl;
  const token = options.token ?? (() => backendClient().getAccessToken());
  const recover = options.recoverSession ?? (() => backendClient().recoverSession());
  const open = options.open ?? ((url: string) => new WebSocket(url) as unknown as SocketLike);
  // eslint-disable-next-line no-console
  const log = options.log ?? ((line: string) => console.info(line));

  let socket: SocketLike | null = null;
  const callers = new Set<SocketCaller>();
  const listeners = new Set<() => void>();
  let owner: SocketCaller | null = null;
  let attempts = 0;
  let delay = FIRST_DELAY_MS;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let sessionId: string | null = null;
  let intentional = false;

  const notify = () => listeners.forEach((listener) => listener());
  const report = (text: string) => (owner ?? [...callers][0])?.onError(text);
  const cancelReconnect = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const live = () => socket !== null && (socket.readyState === OPEN || socket.readyState === CONNECTING);

  function openSocket(): void {
    const session = sessionId ?? '';
    const address = socketAddress(baseUrl(), token(), session);
    log(`[WebSocket] connecting to ${redactedAddress(address)}`);
    const ws = open(address);
    socket = ws;
    ws.onopen = () => {
      if (socket !== ws) return;
      attempts = 0;
      delay = FIRST_DELAY_MS;
      log(`[WebSocket] connected (session=${session})`);
      notify();
    };
    ws.onmessage = (event) => {
      let message: SocketMessage;
      try {
        message = JSON.parse(String(event.data)) as SocketMessage;
        if (typeof message !== 'object' || message === null) throw new Error('not an object');
      } catch {
        report(INVALID_DATA);
        return;
      }
      if (message.type === 'heartbeat') {
        if (ws.readyState === OPEN) ws.send(JSON.stringify({ type: 'pong' }));
        return;
      }
      [...callers].forEach((caller) => caller.onMessage(message));
    };
    ws.onerror = () => report(CANNOT_CONNECT);
    ws.onclose = (event) => void closed(ws, session, event.code, event.reason ?? '');
  }

  async function closed(ws: SocketLike, session: string, code: number, reason: string): Promise<void> {
    log(`[WebSocket] closed code=${code} reason=${reason || '(none)'}`);
    if (socket === ws) socket = null;
    notify();
    const wasIntentional = intentional;
    if (code === 1008 && !wasIntentional) {
      if (await recover()) {
        attempts = 0;
        delay = FIRST_DELAY_MS;
      } else {
        report(SESSION_EXPIRED_TEXT);
        return;
      }
    }
    const unchanged = (sessionId ?? '') === session && sessionId !== null;
    const newer = socket !== null && socket !== ws;
    if (!wasIntentional && unchanged && !newer && callers.size > 0 && attempts < MAX_RECONNECTS) {
      attempts += 1;
      const wait = delay;
      delay = Math.min(delay * 2, MAX_DELAY_MS);
      cancelReconnect();
      timer = setTimeout(() => {
        timer = null;
        // Still wanted: someone listens, for this session, and nothing replaced it.
        if (!intentional && callers.size > 0 && (sessionId ?? '') === session && socket === null) openSocket();
      }, wait);
      return;
    }
    if (!wasIntentional && code !== 1000 && !newer) report(closeText(code, reason));
  }

  return {
    connect(caller: SocketCaller, session: string): void {
      callers.add(caller);
      caller.onError(null);
      if (live() && sessionId === session) return;
      if (socket) {
        const old = socket;
        socket = null;
        old.close(1000, 'socket replaced');
      }
      cancelReconnect();
      sessionId = session;
      attempts = 0;
      delay = FIRST_DELAY_MS;
      intentional = false;
      owner = caller;
      openSocket();
    },
    disconnect(caller: SocketCaller): void {
      callers.delete(caller);
      if (owner === caller) owner = [...callers][0] ?? null;
      if (callers.size > 0) return;
      intentional = true;
      cancelReconnect();
      const old = socket;
      socket = null;
      sessionId = null;
      old?.close(1000);
      notify();
    },
    send(caller: SocketCaller, message: object): void {
      if (socket && socket.readyState === OPEN) socket.send(JSON.stringify(message));
      else caller.onError(NOT_CONNECTED);
    },
    isConnected: live,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export type AgentSocket = ReturnType<typeof createAgentSocket>;

let pageSocket: AgentSocket | undefined;

/** The page's one shared socket. */
export function agentSocket(): AgentSocket {
  pageSocket ??= createAgentSocket();
  return pageSocket;
}
