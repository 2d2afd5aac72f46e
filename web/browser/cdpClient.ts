// The page's client of the browser's DevTools protocol: the HTTP endpoints that
// list, open, close and activate tabs, and one WebSocket per tab for protocol
// commands. Callers make a client per operation, use it and close it; the client
// keeps only its open sockets and the requests waiting for an answer.
import { failureText } from '@/core/failure';
import {
  AUTH_DETECTION,
  FILL,
  INTERACTIVE_ELEMENTS,
  SELECT_OPTION,
  SET_CHECKED,
  callScript,
  snapshotScript,
} from './pageScripts';

export { snapshotScript };

export class CdpError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CdpError';
  }
}

/** One tab (protocol target) as the HTTP endpoints describe it. */
export interface CdpTarget {
  id: string;
  type?: string;
  url: string;
  title?: string;
  webSocketDebuggerUrl?: string;
}

/** The part of a WebSocket the client uses (the page's WebSocket and the `ws` package both fit). */
export interface CdpSocket {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
  addEventListener(type: 'open' | 'error' | 'close', listener: () => void): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
}

export interface CdpClientOptions {
  baseUrl?: string;
  fetchFn?: typeof fetch;
  socketFactory?: (url: string) => CdpSocket;
  timeoutMs?: number;
  connectWaitMs?: number;
  /** Protocol events of the client's tab sockets (those of enabled domains). */
  onEvent?: (tabId: string, method: string, params: unknown) => void;
  /**
   * Asked before the client first reaches the endpoint: true when the browser
   * there is the one the app started, false when nothing listens yet; throws
   * (the host's sentence) for any other listener, so nothing is sent to it.
   */
  checkEndpoint?: () => Promise<boolean>;
}

export interface InteractiveElement {
  index: number;
  tag: string;
  type?: string;
  text: string;
  id?: string;
  name?: string;
  placeholder?: string;
  ariaLabel?: string;
  role?: string;
  selector: string;
  isPassword: boolean;
  isSubmit: boolean;
  box: { x: number; y: number; width: number; height: number };
}

export interface AuthDetection {
  isAuthPage: boolean;
  hasPassword: boolean;
  hasOtp: boolean;
  hasCaptcha: boolean;
  message?: string;
}

export const NOT_RESPONDING = 'Chrome is not responding on the debugging port. Launch it first (browser_launch).';

const OPEN = 1;
const RETRY_PAUSE_MS = 250;

interface Pending {
  resolve: (result: unknown) => void;
  reject: (error: Error) => void;
  timer: ReturnType<typeof setTimeout>;
  socket: CdpSocket;
  method: string;
}

// Windows virtual key codes of the keys the agent presses by name; Chrome's
// editing and form submission look at them, not only at the key's name.
const KEY_CODES: Record<string, number> = {
  Enter: 13, Tab: 9, Backspace: 8, Escape: 27, Delete: 46, ' ': 32, Home: 36, End: 35,
  PageUp: 33, PageDown: 34, ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, ArrowDown: 40,
};

function keyCode(key: string): number | undefined {
  if (key in KEY_CODES) return KEY_CODES[key];
  if (/^[a-z0-9]$/i.test(key)) return key.toUpperCase().charCodeAt(0);
  return undefined;
}

// What a key types: Enter a carriage return (which submits a form), a printable
// character itself, other named keys nothing.
function keyText(key: string): string | undefined {
  if (key === 'Enter') return '\r';
  const points = Array.from(key);
  if (points.length === 1 && !/[\u0000-\u001f\u007f]/.test(key)) return key;
  return undefined;
}

function firstLine(text: string): string {
  const end = text.indexOf('\n');
  return (end < 0 ? text : text.slice(0, end)).trim();
}

function defaultSocketFactory(url: string): CdpSocket {
  const Ctor = (globalThis as { WebSocket?: new (url: string) => CdpSocket }).WebSocket;
  if (!Ctor) throw new CdpError('WebSocket is unavailable in this runtime.');
  return new Ctor(url);
}

export class CdpClient {
  readonly baseUrl: string;
  private readonly fetchFn: typeof fetch;
  private readonly socketFactory: (url: string) => CdpSocket;
  private readonly timeoutMs: number;
  private readonly connectWaitMs: number;
  private readonly onEvent?: (tabId: string, method: string, params: unknown) => void;
  private readonly checkEndpoint?: () => Promise<boolean>;
  /** Set once the endpoint passed its check; a failed check is asked again next time. */
  private endpointChecked: Promise<void> | null = null;
  private readonly sockets = new Map<string, CdpSocket>();
  private readonly opening = new Map<string, Promise<CdpSocket>>();
  private readonly pending = new Map<number, Pending>();
  private messageId = 0;

  constructor(options: CdpClientOptions = {}) {
    this.baseUrl = (options.baseUrl ?? 'http://127.0.0.1:9222').replace(/\/+$/, '');
    this.fetchFn = options.fetchFn ?? ((input, init) => fetch(input, init));
    this.socketFactory = options.socketFactory ?? defaultSocketFactory;
    this.timeoutMs = options.timeoutMs ?? 25000;
    this.connectWaitMs = Math.max(0, options.connectWaitMs ?? 0);
    this.onEvent = options.onEvent;
    this.checkEndpoint = options.checkEndpoint;
  }

  /** Whether the tab's socket is open now. */
  isOpen(tabId: string): boolean {
    return this.sockets.get(tabId)?.readyState === OPEN;
  }

  // --- HTTP endpoints -------------------------------------------------------

  async tabs(): Promise<CdpTarget[]> {
    const targets = (await this.http('/json/list')) as CdpTarget[];
    return targets.filter((t) => (t.type !== undefined || t.webSocketDebuggerUrl !== undefined) && t.url !== '');
  }

  async newTab(url = 'about:blank'): Promise<CdpTarget> {
    // Chrome reads the whole query, unescaped, as the address: a "url=" key
    // would make it an invalid address and open a blank tab instead.
    return (await this.http(`/json/new?${encodeURIComponent(url)}`, { method: 'PUT' })) as CdpTarget;
  }

  async closeTab(id: string): Promise<void> {
    // Chrome answers these two with plain text, not JSON.
    await this.http(`/json/close/${encodeURIComponent(id)}`, undefined, false);
    this.dropSocket(id, 'The tab was closed.');
  }

  async activateTab(target: CdpTarget): Promise<void> {
    await this.http(`/json/activate/${encodeURIComponent(target.id)}`, undefined, false);
  }

  // --- Protocol commands ----------------------------------------------------

  async evaluate(target: CdpTarget, expression: string): Promise<unknown> {
    const answer = (await this.send(target, 'Runtime.evaluate', {
      expression,
      awaitPromise: true,
      returnByValue: true,
    })) as {
      result?: { value?: unknown };
      exceptionDetails?: { text?: string; exception?: { description?: string } };
    };
    if (answer.exceptionDetails) {
      const details = answer.exceptionDetails;
      const text = details.exception?.description || details.text || 'exception';
      throw new CdpError(`Page script failed: ${firstLine(text)}`);
    }
    return answer.result?.value;
  }

  async navigate(target: CdpTarget, url: string): Promise<void> {
    if (!/^https?:\/\//i.test(url)) throw new CdpError('Only http(s) URLs can be opened.');
    await this.send(target, 'Page.navigate', { url });
  }

  async reload(target: CdpTarget): Promise<void> {
    await this.send(target, 'Page.reload', { ignoreCache: false });
  }

  async goBack(target: CdpTarget): Promise<void> {
    await this.evaluate(target, 'window.history.back()');
  }

  async goForward(target: CdpTarget): Promise<void> {
    await this.evaluate(target, 'window.history.forward()');
  }

  async screenshot(target: CdpTarget): Promise<string> {
    const answer = (await this.send(target, 'Page.captureScreenshot', { format: 'png', quality: 90 })) as {
      data?: string;
    };
    if (!answer?.data) throw new CdpError('Chrome returned an empty screenshot.');
    return `data:image/png;base64,${answer.data}`;
  }

  async clickAt(target: CdpTarget, x: number, y: number, clickCount = 1, button = 'left'): Promise<void> {
    if (!validPoint(x, y)) throw new CdpError('Click coordinates must be non-negative numbers.');
    const at = { x: Math.round(x), y: Math.round(y), button, clickCount };
    await this.send(target, 'Input.dispatchMouseEvent', { type: 'mousePressed', ...at });
    await this.send(target, 'Input.dispatchMouseEvent', { type: 'mouseReleased', ...at });
  }

  async doubleClickAt(target: CdpTarget, x: number, y: number): Promise<void> {
    await this.clickAt(target, x, y, 1, 'left');
    await this.clickAt(target, x, y, 2, 'left');
  }

  async hoverAt(target: CdpTarget, x: number, y: number): Promise<void> {
    if (!validPoint(x, y)) throw new CdpError('Hover coordinates must be non-negative numbers.');
    await this.send(target, 'Input.dispatchMouseEvent', { type: 'mouseMoved', x: Math.round(x), y: Math.round(y) });
  }

  async scroll(target: CdpTarget, x: number, y: number, deltaX: number, deltaY: number): Promise<void> {
    await this.send(target, 'Input.dispatchMouseEvent', {
      type: 'mouseWheel',
      x: Math.round(x),
      y: Math.round(y),
      deltaX,
      deltaY,
    });
  }

  async keyPress(target: CdpTarget, key: string, code?: string): Promise<void> {
    const base: Record<string, unknown> = { key, code: code || key };
    const virtualKey = keyCode(key);
    if (virtualKey !== undefined) {
      base.windowsVirtualKeyCode = virtualKey;
      base.nativeVirtualKeyCode = virtualKey;
    }
    const text = keyText(key);
    const typing = text === undefined ? {} : { text, unmodifiedText: text };
    await this.send(target, 'Input.dispatchKeyEvent', { type: 'keyDown', ...base, ...typing });
    await this.send(target, 'Input.dispatchKeyEvent', { type: 'keyUp', ...base });
  }

  async typeText(target: CdpTarget, text: string): Promise<void> {
    for (const character of Array.from(text)) {
      await this.send(target, 'Input.dispatchKeyEvent', { type: 'char', text: character });
    }
  }

  async handleDialog(target: CdpTarget, accept: boolean, promptText?: string): Promise<void> {
    await this.send(target, 'Page.handleJavaScriptDialog', { accept, promptText });
  }

  async getInteractiveElements(target: CdpTarget): Promise<InteractiveElement[]> {
    const value = await this.evaluate(target, callScript(INTERACTIVE_ELEMENTS));
    return Array.isArray(value) ? (value as InteractiveElement[]) : [];
  }

  async detectAuth(target: CdpTarget): Promise<AuthDetection> {
    const value = await this.evaluate(target, callScript(AUTH_DETECTION));
    if (value && typeof value === 'object') return value as AuthDetection;
    return { isAuthPage: false, hasPassword: false, hasOtp: false, hasCaptcha: false };
  }

  async fill(target: CdpTarget, selector: string, value: string): Promise<string> {
    return String(await this.evaluate(target, callScript(FILL, selector, value)));
  }

  async selectOption(target: CdpTarget, selector: string, value: string): Promise<string> {
    return String(await this.evaluate(target, callScript(SELECT_OPTION, selector, value)));
  }

  async setChecked(target: CdpTarget, selector: string, checked: boolean): Promise<string> {
    return String(await this.evaluate(target, callScript(SET_CHECKED, selector, checked)));
  }

  /** Closes every socket; requests still waiting are rejected now. */
  close(): void {
    for (const id of Array.from(this.sockets.keys())) this.dropSocket(id, 'The DevTools client was closed.');
    this.sockets.clear();
  }

  // --- Plumbing ---------------------------------------------------------------

  /** Sends one protocol command on the target's socket and waits for its answer. */
  async send(target: CdpTarget, method: string, params: Record<string, unknown> = {}): Promise<unknown> {
    await this.ensureEndpointChecked();
    const socket = await this.socketFor(target);
    this.messageId = (this.messageId + 1) % Number.MAX_SAFE_INTEGER;
    const id = this.messageId;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new CdpError(`CDP '${method}' timed out.`));
      }, this.timeoutMs);
      this.pending.set(id, { resolve, reject, timer, socket, method });
      try {
        socket.send(JSON.stringify({ id, method, params }));
      } catch (error) {
        clearTimeout(timer);
        this.pending.delete(id);
        reject(error as Error);
      }
    });
  }

  private ensureEndpointChecked(): Promise<void> {
    if (!this.checkEndpoint) return Promise.resolve();
    if (!this.endpointChecked) {
      this.endpointChecked = this.waitForCheckedEndpoint();
      this.endpointChecked.catch(() => {
        this.endpointChecked = null;
      });
    }
    return this.endpointChecked;
  }

  // Nothing listening yet is waited for like a connection (connectWaitMs), then
  // reported as not responding; a listener the app did not start ends it at once.
  private async waitForCheckedEndpoint(): Promise<void> {
    const deadline = Date.now() + this.connectWaitMs;
    for (;;) {
      let listening: boolean;
      try {
        listening = await this.checkEndpoint!();
      } catch (reason) {
        throw new CdpError(failureText(reason));
      }
      if (listening) return;
      if (Date.now() >= deadline) throw new CdpError(NOT_RESPONDING);
      await new Promise((r) => setTimeout(r, RETRY_PAUSE_MS));
    }
  }

  private async http(path: string, init?: RequestInit, parseJson = true): Promise<unknown> {
    await this.ensureEndpointChecked();
    let response: Response;
    try {
      response = await this.fetchWithConnectWait(this.baseUrl + path, init);
    } catch {
      throw new CdpError(NOT_RESPONDING);
    }
    if (response.status < 200 || response.status > 299) {
      throw new CdpError(`Chrome answered HTTP ${response.status} for ${path}.`);
    }
    return parseJson ? response.json() : response.text();
  }

  private async fetchWithConnectWait(url: string, init?: RequestInit): Promise<Response> {
    const deadline = Date.now() + this.connectWaitMs;
    for (;;) {
      try {
        return await this.fetchFn(url, init);
      } catch (error) {
        if (Date.now() >= deadline) throw error;
        await new Promise((r) => setTimeout(r, RETRY_PAUSE_MS));
      }
    }
  }

  private socketFor(target: CdpTarget): Promise<CdpSocket> {
    const existing = this.sockets.get(target.id);
    if (existing && existing.readyState === OPEN) return Promise.resolve(existing);
    // Commands sent while the socket is still opening share that one socket.
    const opening = this.opening.get(target.id);
    if (opening) return opening;
    if (existing) this.dropSocket(target.id, 'The DevTools connection was replaced.');
    if (!target.webSocketDebuggerUrl) {
      return Promise.reject(new CdpError('Chrome offers no DevTools socket for this tab.'));
    }
    const socket = this.socketFactory(target.webSocketDebuggerUrl);
    this.sockets.set(target.id, socket);
    socket.addEventListener('message', (event) => this.onMessage(target.id, event.data));
    socket.addEventListener('close', () => this.onSocketClosed(target.id, socket));
    const opened = this.waitOpen(socket).then(
      () => {
        this.opening.delete(target.id);
        return socket;
      },
      (error: Error) => {
        this.opening.delete(target.id);
        if (this.sockets.get(target.id) === socket) this.dropSocket(target.id, error.message);
        throw error;
      },
    );
    this.opening.set(target.id, opened);
    return opened;
  }

  private waitOpen(socket: CdpSocket): Promise<void> {
    if (socket.readyState === OPEN) return Promise.resolve();
    return new Promise((resolve, reject) => {
      let settled = false;
      const settle = (error?: CdpError) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        if (error) reject(error);
        else resolve();
      };
      const timer = setTimeout(() => settle(new CdpError('CDP socket connect timed out.')), this.timeoutMs);
      socket.addEventListener('open', () => settle());
      socket.addEventListener('error', () => settle(new CdpError('CDP socket failed to connect.')));
      socket.addEventListener('close', () => settle(new CdpError('CDP socket failed to connect.')));
    });
  }

  private onMessage(tabId: string, data: unknown): void {
    let message: { id?: unknown; error?: { message?: string }; result?: unknown; method?: unknown; params?: unknown };
    try {
      message = JSON.parse(typeof data === 'string' ? data : String(data));
    } catch {
      return;
    }
    if (!message) return;
    // Protocol events carry no id; only a caller that asked for them gets them.
    if (typeof message.id !== 'number') {
      if (typeof message.method === 'string') this.onEvent?.(tabId, message.method, message.params);
      return;
    }
    const waiting = this.pending.get(message.id);
    if (!waiting) return;
    clearTimeout(waiting.timer);
    this.pending.delete(message.id);
    if (message.error) waiting.reject(new CdpError(`CDP error: ${message.error.message || 'unknown'}`));
    else waiting.resolve(message.result);
  }

  // A closed socket will never answer: its requests fail now, not at their time-out.
  private onSocketClosed(id: string, socket: CdpSocket): void {
    if (this.sockets.get(id) === socket) this.sockets.delete(id);
    this.rejectPending(socket, (method) => `The browser closed the DevTools connection before answering '${method}'.`);
  }

  private dropSocket(id: string, reason: string): void {
    const socket = this.sockets.get(id);
    if (!socket) return;
    this.sockets.delete(id);
    this.rejectPending(socket, (method) => `CDP '${method}' was abandoned: ${reason}`);
    try {
      socket.close();
    } catch {
      // already closing
    }
  }

  private rejectPending(socket: CdpSocket, sentence: (method: string) => string): void {
    for (const [id, waiting] of Array.from(this.pending)) {
      if (waiting.socket !== socket) continue;
      clearTimeout(waiting.timer);
      this.pending.delete(id);
      waiting.reject(new CdpError(sentence(waiting.method)));
    }
  }
}

function validPoint(x: number, y: number): boolean {
  return Number.isFinite(x) && Number.isFinite(y) && x >= 0 && y >= 0;
}
