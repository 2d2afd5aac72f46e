// Entries of the user's local Model Context Protocol servers.
import { NO_CONSENT, optionalArg, requiredArg } from '@/agent/toolArgs';
import type { ToolArgs, ToolDefinition } from '@/agent/types';
import { oneLine, shorten } from '@/core/text';
import { mcpCallExecutor, mcpListToolsExecutor } from './executors';
import { gradeMcpCall } from './grade';

const SHOWN_ARGUMENTS = 300;

// Names and arguments are the model's text: one line each, long arguments cut.
function argText(args: ToolArgs, key: string, max: number): string {
  const value = args[key];
  return typeof value === 'string' ? shorten(oneLine(value.trim()), max) : '';
}

/** The approval sentence of an MCP call: which server, which tool, with what. */
export function describeMcpCall(args: ToolArgs): string {
  const server = argText(args, 'server', 80) || '(none named)';
  const tool = argText(args, 'tool', 80) || '(none named)';
  const sent = argText(args, 'arguments', SHOWN_ARGUMENTS);
  const withArgs = sent ? `with the arguments ${sent}` : 'with no arguments';
  return `This calls the tool "${tool}" on your MCP server "${server}" ${withArgs}.`;
}

export const mcpListTools: ToolDefinition = {
  name: 'mcp_list_tools',
  description:
    'List the tools offered by the user-configured local MCP servers. Call this before mcp_call when you need a server tool.',
  parameters: { server: optionalArg('text', 'server id or name (empty = all enabled servers)') },
  optionalNoteAfter: 'server',
  consent: NO_CONSENT,
  risk: 'safe',
  touchesDesktop: false,
  execute: mcpListToolsExecutor,
};

export const mcpCall: ToolDefinition = {
  name: 'mcp_call',
  description:
    'Call a tool on a user-configured local MCP server. The server and tool must come from mcp_list_tools output.',
  parameters: {
    server: requiredArg('text', 'server id or name'),
    tool: requiredArg('text', 'tool name'),
    arguments: optionalArg('text', 'JSON object string (default {})'),
  },
  consent: NO_CONSENT,
  // The grade when the call's tool cannot be graded; each step is graded by the tool it calls.
  risk: 'critical',
  touchesDesktop: true,
  execute: mcpCallExecutor,
  describeStep: describeMcpCall,
  gradeStep: (args) => gradeMcpCall(args),
};
