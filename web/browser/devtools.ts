// Where the browser tools reach DevTools. Only the two ports the launcher
// uses are accepted, so a step cannot point the client at another local service.
import { portFrom } from '@/agent/toolArgs';
import type { ToolArgs, ToolContext } from '@/agent/types';
import { invoke } from '@/core/host';
import { CdpClient, type CdpClientOptions } from './cdpClient';

/** The agent's own browser, the one the remote browser pane shows. */
export const DEFAULT_DEVTOOLS_PORT = 9222;
/** The browser of one of the user's Chrome profiles. */
export const PROFILE_DEVTOOLS_PORT = 9223;

export const PORT_REFUSED_MESSAGE =
  'Tool argument "port" must be 9222 (the agent\'s browser) or 9223 (a Chrome profile opened with browser_open_profile).';

/** Conversation id to the DevTools port of the browser browser_open_profile opened for it. Never cleared. */
export const conversationBrowserPorts = new Map<string, number>();

export function devtoolsUrl(port: number): string {
  return `http://127.0.0.1:${port}`;
}

/** The step's own port: undefined when it names none, else 9222 or 9223; any other port throws. */
export function stepPort(args: ToolArgs): number | undefined {
  const given = args.port;
  if (given === undefined || given === null || given === '') return undefined;
  const port = portFrom(given);
  if (port !== DEFAULT_DEVTOOLS_PORT && port !== PROFILE_DEVTOOLS_PORT) throw new Error(PORT_REFUSED_MESSAGE);
  return port;
}

/** Main-set tools: the step's port, else the conversation's, else 9222. */
export function devtoolsBaseUrl(args: ToolArgs, context: ToolContext): string {
  return devtoolsUrl(stepPort(args) ?? conversationBrowserPorts.get(context.conversationId) ?? DEFAULT_DEVTOOLS_PORT);
}

/** Interactive tools: the step's port, else 9222; the conversation's port is not consulted. */
export function interactiveBaseUrl(args: ToolArgs): string {
  return devtoolsUrl(stepPort(args) ?? DEFAULT_DEVTOOLS_PORT);
}

/**
 * The host's check of the browser at `baseUrl`, for a client's `checkEndpoint`:
 * true when it is the browser the app started on that port, false when nothing
 * listens; any other listener rejects with the host's sentence. Only the host
 * can read the port file the browser wrote into the folder the app gave it.
 */
export function hostEndpointCheck(baseUrl: string, ask: typeof invoke = invoke): () => Promise<boolean> {
  const port = Number(new URL(baseUrl).port);
  return async () => (await ask('browser_check_endpoint', { port })) === true;
}

/** A client that drives the browser at `options.baseUrl` only once the host has vouched for it. */
export function checkedClient(options: CdpClientOptions, ask: typeof invoke = invoke): CdpClient {
  const baseUrl = options.baseUrl ?? devtoolsUrl(DEFAULT_DEVTOOLS_PORT);
  return new CdpClient({ checkEndpoint: hostEndpointCheck(baseUrl, ask), ...options });
}
