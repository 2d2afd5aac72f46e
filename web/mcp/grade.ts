// The grade of an mcp_call step, from what the server says its tool does.
// Servers mark their tools in tools/list (annotations: readOnlyHint,
// destructiveHint). A tool the server does not mark, or that cannot be looked
// up, is graded the way the protocol presumes it: one that may destroy.
import type { StepGrade, ToolArgs } from '@/agent/types';
import { McpClient, type McpTool } from './client';
import { readServers, serverBearer, serverMatches } from './servers';

/** How long planning waits for a server's tool list. */
export const GRADE_LIST_TIMEOUT_MS = 5000;

export const READ_ONLY_NOTE = 'The server marks this tool as read-only.';
export const NOT_DESTRUCTIVE_NOTE = 'The server marks this tool as one that changes data but deletes nothing.';
export const DESTRUCTIVE_NOTE = 'The server marks this tool as destructive.';
export const UNMARKED_NOTE = 'The server does not say whether this tool changes anything.';

/** The tool the step names, as its server lists it; null when it cannot be found. */
export type ToolLookup = (server: string, tool: string) => Promise<McpTool | null>;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** A tool's grade from its marks. */
export function gradeOfTool(tool: McpTool | null): StepGrade {
  const marks = isRecord(tool?.annotations) ? tool.annotations : {};
  if (marks.readOnlyHint === true) return { risk: 'low', note: READ_ONLY_NOTE, readOnly: true };
  if (marks.destructiveHint === false) return { risk: 'elevated', note: NOT_DESTRUCTIVE_NOTE };
  if (marks.destructiveHint === true) return { risk: 'critical', note: DESTRUCTIVE_NOTE };
  return { risk: 'critical', note: UNMARKED_NOTE, effectUnknown: true };
}

const lookUpTool: ToolLookup = async (key, name) => {
  const server = (await readServers()).find((entry) => entry.enabled && serverMatches(entry, key));
  if (!server) return null;
  const client = new McpClient({ url: server.url, bearer: await serverBearer(server.id), timeoutMs: GRADE_LIST_TIMEOUT_MS });
  return (await client.listTools()).find((tool) => tool.name === name) ?? null;
};

/** The grade of a call with these arguments; a server that cannot be asked leaves the call unmarked. */
export async function gradeMcpCall(args: ToolArgs, lookUp: ToolLookup = lookUpTool): Promise<StepGrade> {
  const server = typeof args.server === 'string' ? args.server.trim() : '';
  const tool = typeof args.tool === 'string' ? args.tool.trim() : '';
  if (!server || !tool) return gradeOfTool(null);
  return gradeOfTool(await lookUp(server, tool).catch(() => null));
}
