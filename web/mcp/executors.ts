// Executors of mcp_list_tools and mcp_call. Each reads the server list afresh
// and makes a client per call. Listing never fails (a server that cannot be
// listed becomes a line of its own); a call failure is thrown, and the
// registry turns it into the failed step's output.
import { okResult, requireStringArg } from '@/agent/toolArgs';
import { oneLine } from '@/core/text';
import type { ToolArgs, ToolExecutor } from '@/agent/types';
import { McpClient } from './client';
import { readServers, serverBearer, serverMatches, type McpServerEntry } from './servers';

export const NO_MATCHING_SERVERS =
  'No enabled MCP servers match. The user can add one in Settings → Local MCP.';
export const NO_TOOLS = '(no tools)';
export const ARGUMENTS_NOT_OBJECT = 'Tool argument "arguments" must be a JSON object string.';

function errorMessage(error: unknown): string {
  return error instanceof Error && error.message ? error.message : 'error';
}

async function enabledFromStore(): Promise<McpServerEntry[]> {
  return (await readServers()).filter((server) => server.enabled);
}

export const mcpListToolsExecutor: ToolExecutor = async (args) => {
  const start = Date.now();
  const key = requireStringArg(args, 'server', false);
  const servers = (await enabledFromStore()).filter((server) => !key || serverMatches(server, key));
  if (servers.length === 0) return okResult(NO_MATCHING_SERVERS, start);

  const lines: string[] = [];
  for (const server of servers) {
    try {
      const tools = await new McpClient({ url: server.url, bearer: await serverBearer(server.id) }).listTools();
      for (const tool of tools) {
        const description = typeof tool.description === 'string' && tool.description ? tool.description : 'no description';
        // Names and descriptions are the server's text: each tool stays on its own line.
        lines.push(oneLine(`${server.name}.${tool.name}: ${description}`));
      }
    } catch (error) {
      lines.push(oneLine(`${server.name}: unreachable (${errorMessage(error)})`));
    }
  }
  return okResult(lines.length > 0 ? lines.join('\n') : NO_TOOLS, start);
};

// The tool's arguments: only a non-empty text counts, and it must hold one JSON object.
function toolArguments(args: ToolArgs): Record<string, unknown> {
  const text = args.arguments;
  if (typeof text !== 'string' || text === '') return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error(ARGUMENTS_NOT_OBJECT);
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) throw new Error(ARGUMENTS_NOT_OBJECT);
  return parsed as Record<string, unknown>;
}

export const mcpCallExecutor: ToolExecutor = async (args) => {
  const start = Date.now();
  const key = requireStringArg(args, 'server');
  const tool = requireStringArg(args, 'tool');
  const server = (await enabledFromStore()).find((entry) => serverMatches(entry, key));
  if (!server) throw new Error(`Unknown or disabled MCP server '${key}'.`);
  const toolArgs = toolArguments(args);
  const output = await new McpClient({ url: server.url, bearer: await serverBearer(server.id) }).callTool(tool, toolArgs);
  return okResult(output, start);
};
