// The tool registry: every entry the model may plan with, in the order the
// planning prompt lists them, and the one door through which steps run.
//
// The engine knows no tool of its own: the composition root installs every
// feature's entries once at start-up, in prompt order. Until then every name
// is unknown, and so treated as the most dangerous. The lookup is built in
// list order, so for a name that occurs twice the later entry wins.
import { failureText } from '@/core/failure';
import { logger } from '@/core/logger';
import type { RiskTier, ToolArgs, ToolCall, ToolContext, ToolDefinition, ToolResult } from './types';

let entries: readonly ToolDefinition[] = [];
let lookup = new Map<string, ToolDefinition>();

/** Replaces the toolbox with these entries, in registry order. */
export function installTools(tools: readonly ToolDefinition[]): void {
  entries = [...tools];
  lookup = new Map(entries.map((tool) => [tool.name, tool]));
}

/** Every entry in registry order, shadowed duplicates included. */
export function registeredTools(): readonly ToolDefinition[] {
  return entries;
}

/** The entry that runs under a name. */
export function findTool(name: string): ToolDefinition | undefined {
  return lookup.get(name);
}

export function hasTool(name: string): boolean {
  return lookup.has(name);
}

/** The entry's risk; an unknown name is treated as the most dangerous. */
export function toolRisk(name: string): RiskTier {
  return lookup.get(name)?.risk ?? 'critical';
}

/** Whether the entry acts on the real machine; an unknown name, or a missing flag, counts as yes. */
export function toolTouchesDesktop(name: string): boolean {
  return lookup.get(name)?.touchesDesktop ?? true;
}

/** The text that binds approval of a non-command step: the path, else the destination. */
export function consentTarget(args: ToolArgs): string {
  const value = args.path ?? args.destination;
  return typeof value === 'string' ? value : '';
}

/** Runs one tool call. Never throws: a failure is a result with ok false. */
export async function executeTool(call: ToolCall, context: ToolContext): Promise<ToolResult> {
  const start = Date.now();
  const tool = lookup.get(call.name);
  if (!tool) return { ok: false, output: `Unknown tool "${call.name}".`, durationMs: Date.now() - start };
  try {
    return await tool.execute({ ...(call.args ?? {}) }, context);
  } catch (error) {
    const message = failureText(error);
    logger.error('Tool execution failed', error, { tool: call.name, message });
    return { ok: false, output: message, durationMs: Date.now() - start };
  }
}

function renderParameters(parameters: Readonly<Record<string, string>>): string {
  const lines = Object.entries(parameters).map(([key, hint]) => `      "${key}": <${hint}>`);
  return lines.length === 0 ? '{}' : `{\n${lines.join(',\n')}\n    }`;
}

/** The tool list of the planning prompt: one block per entry, duplicates included. */
export function renderToolList(): string {
  return entries.map(
    (tool) => `- ${tool.name}: ${tool.description}\n    args: ${renderParameters(tool.parameters)}`,
  ).join('\n');
}
