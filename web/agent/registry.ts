// The tool registry: every entry the model may plan with, in the order the
// planning prompt lists them, and the one door through which steps run.
//
// The engine knows no tool of its own: the composition root installs every
// feature's entries once at start-up, in prompt order. Until then every name
// is unknown, and so treated as the most dangerous. The lookup is built in
// list order, so for a name that occurs twice the later entry wins.
import { failureText } from '@/core/failure';
import { logger } from '@/core/logger';
import { NO_CONSENT } from './toolArgs';
import type { RiskTier, ToolArgument, ToolCall, ToolConsent, ToolContext, ToolDefinition, ToolResult } from './types';

let entries: readonly ToolDefinition[] = [];
let lookup = new Map<string, ToolDefinition>();

/** Replaces the toolbox with these entries, in registry order. */
export function installTools(tools: readonly ToolDefinition[]): void {
  for (const tool of tools) checkDeclaration(tool);
  entries = [...tools];
  lookup = new Map(entries.map((tool) => [tool.name, tool]));
}

// A consent or prompt note that names an argument the entry does not declare
// would silently bind or grade nothing: refuse the entry instead.
function checkDeclaration(tool: ToolDefinition): void {
  const declared = (key: string | undefined, what: string, text = false): void => {
    if (key === undefined) return;
    const argument = tool.parameters[key];
    if (!Object.hasOwn(tool.parameters, key) || (text && argument.type !== 'text')) {
      throw new Error(`Tool ${tool.name} binds its ${what} to "${key}", which it does not declare as a text argument.`);
    }
  };
  const { consent } = tool;
  if (consent.kind === 'command') {
    declared(consent.command, 'command', true);
    if (!tool.parameters[consent.command].required) throw new Error(`Tool ${tool.name} must require its command.`);
    declared(consent.folder, 'folder', true);
  } else if (consent.kind === 'target') {
    declared(consent.path, 'target', true);
    declared(consent.content, 'written text', true);
  }
  declared(tool.optionalNoteAfter, 'optional note');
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

/** What approving a step of the entry binds; an unknown name binds nothing. */
export function toolConsent(name: string): ToolConsent {
  return lookup.get(name)?.consent ?? NO_CONSENT;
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

function renderParameters(parameters: Readonly<Record<string, ToolArgument>>, noteAfter?: string): string {
  const lines = Object.entries(parameters).flatMap(([key, { hint }]) => {
    const line = `      "${key}": <${hint}>`;
    return key === noteAfter ? [line, '      "required": <false>'] : [line];
  });
  return lines.length === 0 ? '{}' : `{\n${lines.join(',\n')}\n    }`;
}

/** The tool list of the planning prompt: one block per entry, duplicates included. */
export function renderToolList(): string {
  return entries.map(
    (tool) => `- ${tool.name}: ${tool.description}\n    args: ${renderParameters(tool.parameters, tool.optionalNoteAfter)}`,
  ).join('\n');
}
