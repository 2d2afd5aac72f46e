// The page's client for one Model Context Protocol server: JSON-RPC 2.0 over
// HTTP POST (Streamable HTTP). A client is made per use, initialises once, and
// keeps the session the server opens so every later request joins it.
import {
  cancelledError,
  McpError,
  rpcError,
  statusError,
  TOOL_NAME_REQUIRED_MESSAGE,
  unreachableError,
  URL_SCHEME_MESSAGE,
} from './errors';
import { readReply } from './reply';

export const MCP_PROTOCOL_VERSION = '2024-11-05';
export const DEFAULT_TIMEOUT_MS = 30_000;
export const CLIENT_INFO = { name: 'orvane-desktop', version: '0.1.0' } as const;
export const EMPTY_RESULT = '(empty result)';
const SESSION_HEADER = 'Mcp-Session-Id';

export interface McpClientOptions {
  url: string;
  bearer?: string;
  timeoutMs?: number;
  protocolVersion?: string;
  fetch?: typeof fetch;
}

/** One tool a server offers, as tools/list names it. */
export interface McpTool {
  name: string;
  description?: string;
  [key: string]: unknown;
}

// One counter for every client of the page, so ids never repeat within a session.
let lastRequestId = 0;

/** The id after `id`: one more, wrapping to 0 at the largest safe integer. */
export function requestIdAfter(id: number): number {
  return (id + 1) % Number.MAX_SAFE_INTEGER;
}

function nextRequestId(): number {
  lastRequestId = requestIdAfter(lastRequestId);
  return lastRequestId;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A tool result's content as text: each item's text, or the item as JSON, one per line. */
export function contentText(result: unknown): string {
  const content = isRecord(result) ? result.content : undefined;
  if (!Array.isArray(content)) return '';
  return content
    .map((item: unknown) => (isRecord(item) && typeof item.text === 'string' ? item.text : JSON.stringify(item)))
    .join('\n');
}

export class McpClient {
  readonly url: string;
  readonly bearer: string | undefined;
  readonly timeoutMs: number;
  readonly protocolVersion: string;
  private readonly fetchFn: typeof fetch;
  private initialized = false;
  private sessionId: string | undefined;

  constructor(options: McpClientOptions) {
    const url = options.url.trim().replace(/\/+$/, '');
    if (!/^https?:\/\//i.test(url)) throw new McpError('protocol', URL_SCHEME_MESSAGE);
    this.url = url;
    const bearer = options.bearer?.trim();
    this.bearer = bearer ? bearer : undefined;
    this.timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
    this.protocolVersion = options.protocolVersion ?? MCP_PROTOCOL_VERSION;
    // Called unbound: the web view's fetch refuses to run with another `this`.
    this.fetchFn = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  }

  get isInitialized(): boolean {
    return this.initialized;
  }

  /** Sends one request and answers its result; every failure is an McpError. */
  async rpc(method: string, params?: Record<string, unknown>, signal?: AbortSignal): Promise<unknown> {
    const id = nextRequestId();
    const reply = await this.exchange(method, { jsonrpc: '2.0', id, method, params: params ?? {} }, signal, (response) =>
      readReply(response, method, id),
    );
    if ('error' in reply && reply.error !== undefined && reply.error !== null) throw rpcError(reply.error);
    return reply.result;
  }

  /** Opens the session once per client; a failure leaves it closed so the next call tries again. */
  async initialize(signal?: AbortSignal): Promise<void> {
    if (this.initialized) return;
    await this.rpc(
      'initialize',
      { protocolVersion: this.protocolVersion, capabilities: {}, clientInfo: { ...CLIENT_INFO } },
      signal,
    );
    await this.notify('notifications/initialized', signal).catch(() => {});
    this.initialized = true;
  }

  async listTools(signal?: AbortSignal): Promise<McpTool[]> {
    await this.initialize(signal);
    const result = await this.rpc('tools/list', {}, signal);
    const tools = isRecord(result) ? result.tools : undefined;
    if (!Array.isArray(tools)) return [];
    return tools.filter((tool): tool is McpTool => isRecord(tool) && typeof tool.name === 'string');
  }

  /** Calls a tool and answers its content as text; a result flagged as an error fails. */
  async callTool(name: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<string> {
    if (name.trim() === '') throw new McpError('protocol', TOOL_NAME_REQUIRED_MESSAGE);
    await this.initialize(signal);
    const result = await this.rpc('tools/call', { name, arguments: args }, signal);
    const text = contentText(result);
    if (isRecord(result) && result.isError === true) {
      throw new McpError('tool_failed', text || `MCP tool '${name}' failed.`);
    }
    return text || EMPTY_RESULT;
  }

  // A notification has no id and no reply worth reading; its body is let go.
  private async notify(method: string, signal?: AbortSignal): Promise<void> {
    await this.exchange(method, { jsonrpc: '2.0', method, params: {} }, signal, async (response) => {
      await response.body?.cancel().catch(() => {});
    });
  }

  private headers(): Record<string, string> {
    const headers: Record<string, string> = {
      'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream',
    };
    if (this.bearer) headers.Authorization = `Bearer ${this.bearer}`;
    if (this.sessionId) headers[SESSION_HEADER] = this.sessionId;
    return headers;
  }

  /**
   * POSTs one message and reads the answer with `read`, all under one time
   * limit that the caller's signal can also end. Statuses outside 2xx, a
   * failed transport and an abort become their McpError.
   */
  private async exchange<T>(
    method: string,
    message: Record<string, unknown>,
    signal: AbortSignal | undefined,
    read: (response: Response) => Promise<T>,
  ): Promise<T> {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), this.timeoutMs);
    const onAbort = () => controller.abort();
    if (signal?.aborted) controller.abort();
    else signal?.addEventListener('abort', onAbort, { once: true });
    try {
      const response = await this.fetchFn(this.url, {
        method: 'POST',
        headers: this.headers(),
        body: JSON.stringify(message),
        signal: controller.signal,
      });
      if (!response.ok) {
        response.body?.cancel().catch(() => {});
        throw statusError(response.status, this.url);
      }
      const session = response.headers.get(SESSION_HEADER);
      if (session) this.sessionId = session;
      return await read(response);
    } catch (error) {
      if (error instanceof McpError) {
        // A refused reply (too large, another id) may still be streaming: drop the connection.
        controller.abort();
        throw error;
      }
      if (controller.signal.aborted || signal?.aborted) throw cancelledError(method);
      throw unreachableError(this.url);
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
    }
  }
}
