// Where the browser tools reach DevTools. Only the two ports the launcher
// uses are accepted, so a step cannot point the client at another local service.
import { portFrom } from '@/agent/toolArgs';
import type { ToolArgs, ToolContext } from '@/agent/types';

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
