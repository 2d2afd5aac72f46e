// Every failure of a call to an MCP server is one McpError: a code callers
// branch on and a sentence the user and the model can read as it stands.

export type McpErrorCode = 'cancelled' | 'unreachable' | 'unauthorized' | 'protocol' | 'tool_failed';

export class McpError extends Error {
  readonly code: McpErrorCode;

  constructor(code: McpErrorCode, message: string) {
    super(message);
    this.name = 'McpError';
    this.code = code;
  }
}

/** Where an origin the page may reach is allowed (its security policy); named in the custom-domain hint. */
export const ORIGIN_POLICY_FILE = 'src/config/config.cpp';

export const URL_SCHEME_MESSAGE = 'MCP server URL must start with http:// or https://.';
export const UNAUTHORIZED_MESSAGE = 'The MCP server rejected the credentials (401/403).';
export const DEVTOOLS_405_MESSAGE =
  'MCP server refused POST (HTTP 405): this looks like a Chrome DevTools debugging address (port 9222 / /json), which speaks CDP, not MCP. Use the MCP server Streamable-HTTP URL instead — never the browser debugging port.';
export const NOT_MCP_405_MESSAGE =
  'MCP server refused POST (HTTP 405): the URL does not serve a Streamable-HTTP MCP endpoint. For SSE-only servers use the /mcp (POST) URL, not /sse (GET); stdio-only servers cannot be connected by URL.';
export const TOOL_NAME_REQUIRED_MESSAGE = 'Tool name is required.';

const LOOPBACK_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]']);

/** Whether the URL's host, lower-cased, is one the page reaches without a policy entry. */
export function isLoopbackHost(hostname: string): boolean {
  return LOOPBACK_HOSTS.has(hostname.toLowerCase());
}

export function cancelledError(method: string): McpError {
  return new McpError('cancelled', `MCP request '${method}' was cancelled.`);
}

export function unreachableError(url: string): McpError {
  let message = `Cannot reach the MCP server at ${url}. Is it running?`;
  let loopback = true;
  try {
    loopback = isLoopbackHost(new URL(url).hostname);
  } catch {
    // The URL was checked for its scheme only; an unparsable one gets no hint.
  }
  if (!loopback) {
    message +=
      ` Custom domains also need a per-server allowlist entry: add the origin to ${ORIGIN_POLICY_FILE}` +
      ' (CSP connect-src + http scope) and rebuild the app.';
  }
  return new McpError('unreachable', message);
}

// A refused POST: the DevTools hint for a browser debugging address, else the endpoint hint.
function methodNotAllowedError(url: string): McpError {
  let devtools = false;
  try {
    const parsed = new URL(url);
    devtools = parsed.port === '9222' || parsed.pathname.includes('/json');
  } catch {
    devtools = false;
  }
  return new McpError('protocol', devtools ? DEVTOOLS_405_MESSAGE : NOT_MCP_405_MESSAGE);
}

/** A status outside 2xx from the server at `url`. */
export function statusError(status: number, url: string): McpError {
  if (status === 401 || status === 403) return new McpError('unauthorized', UNAUTHORIZED_MESSAGE);
  if (status === 405) return methodNotAllowedError(url);
  return new McpError('protocol', `MCP server answered HTTP ${status}.`);
}

/** A 2xx answer that carries no JSON-RPC reply: not JSON, not an event stream with the reply, or empty. */
export function notRpcReplyError(method: string): McpError {
  return new McpError('protocol', `The MCP server's answer to '${method}' is not a JSON-RPC reply.`);
}

/** A reply past the size the client reads. */
export function replyTooLargeError(method: string): McpError {
  return new McpError('protocol', `The MCP server's answer to '${method}' is larger than 8 MB, so it was not read.`);
}

/** A JSON reply that answers another request than the one sent. */
export function wrongIdError(method: string): McpError {
  return new McpError('protocol', `The MCP server's answer to '${method}' carries the id of another request.`);
}

/** A JSON-RPC error member as its sentence: its message, else its code, else "unknown". */
export function rpcError(error: unknown): McpError {
  let detail = 'unknown';
  if (typeof error === 'object' && error !== null) {
    const { message, code } = error as Record<string, unknown>;
    if (typeof message === 'string' && message !== '') detail = message;
    else if (typeof code === 'number' || (typeof code === 'string' && code !== '')) detail = String(code);
  }
  return new McpError('protocol', `MCP error: ${detail}`);
}
