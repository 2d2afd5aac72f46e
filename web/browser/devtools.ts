// Where the main-set browser tools reach DevTools: the profile that
// browser_open_profile opened for the conversation, unless a step names a port.
import { portFrom } from '@/agent/toolArgs';
import type { ToolArgs, ToolContext } from '@/agent/types';

export const DEFAULT_DEVTOOLS_PORT = 9222;

/** Conversation id to the DevTools port of the browser browser_open_profile opened for it. Never cleared. */
export const conversationBrowserPorts = new Map<string, number>();

/** The step's port, else the conversation's, else 9222. */
export function devtoolsBaseUrl(args: ToolArgs, context: ToolContext): string {
  const port = portFrom(args.port) ?? conversationBrowserPorts.get(context.conversationId) ?? DEFAULT_DEVTOOLS_PORT;
  return `http://127.0.0.1:${port}`;
}
