// Entries of the user's local Model Context Protocol servers.
import type { ToolDefinition } from '@/agent/types';
import { mcpCallExecutor, mcpListToolsExecutor } from './executors';

export const mcpListTools: ToolDefinition = {
  name: 'mcp_list_tools',
  description:
    'List the tools offered by the user-configured local MCP servers. Call this before mcp_call when you need a server tool.',
  parameters: { server: 'server id or name (empty = all enabled servers)', required: 'false' },
  risk: 'safe',
  touchesDesktop: false,
  execute: mcpListToolsExecutor,
};

export const mcpCall: ToolDefinition = {
  name: 'mcp_call',
  description:
    'Call a tool on a user-configured local MCP server. The server and tool must come from mcp_list_tools output.',
  parameters: { server: 'server id or name', tool: 'tool name', arguments: 'JSON object string (default {})' },
  risk: 'critical',
  touchesDesktop: true,
  execute: mcpCallExecutor,
};
