// The tool registry: every entry the model may plan with, in the order the
// planning prompt lists them, and the one door through which steps run.
//
// Entries live in per-area files under catalog/; an area's executors are wired
// there, and an entry whose tool is not built yet answers "not available". The
// list and its lookup are built once at load and never change. The lookup is
// built in list order, so for a name that occurs twice the later entry wins.
import { rejectionText } from '@/core/host';
import { logger } from '@/core/logger';
import * as browser from './catalog/browser';
import * as control from './catalog/control';
import * as desktop from './catalog/desktop';
import * as document from './catalog/document';
import * as isolated from './catalog/isolated';
import * as mcp from './catalog/mcp';
import * as research from './catalog/research';
import * as workspace from './catalog/workspace';
import type { RiskTier, ToolArgs, ToolCall, ToolContext, ToolDefinition, ToolResult } from './types';

export { conversationBrowserPorts, locateObservations } from './toolState';

const MAIN_SET: readonly ToolDefinition[] = [
  workspace.sandboxWriteFile,
  workspace.sandboxReadFile,
  workspace.sandboxListFiles,
  workspace.sandboxRun,
  isolated.sandboxExecIsolated,
  desktop.desktopOpenUrl,
  desktop.desktopScreenshot,
  desktop.desktopClick,
  desktop.desktopDoubleClick,
  desktop.desktopType,
  desktop.desktopKey,
  desktop.desktopHotkey,
  desktop.desktopScroll,
  desktop.desktopDrag,
  workspace.desktopRun,
  workspace.desktopWriteFile,
  workspace.workspaceExport,
  document.documentExport,
  browser.mainBrowserNavigate,
  browser.browserSnapshot,
  browser.mainBrowserClick,
  browser.mainBrowserType,
  browser.mainBrowserScreenshot,
  research.researchReadUrl,
  desktop.visionDescribe,
  desktop.visionReadText,
  desktop.visionLocate,
  browser.browserOpenProfile,
  mcp.mcpListTools,
  mcp.mcpCall,
  control.askUser,
  control.finish,
];

/** Every entry in registry order, shadowed duplicates included. */
export const TOOL_REGISTRY: readonly ToolDefinition[] = [...MAIN_SET, ...browser.interactiveBrowserTools];

const lookup = new Map<string, ToolDefinition>(TOOL_REGISTRY.map((tool) => [tool.name, tool]));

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
    const message = rejectionText(error);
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
  return TOOL_REGISTRY.map(
    (tool) => `- ${tool.name}: ${tool.description}\n    args: ${renderParameters(tool.parameters)}`,
  ).join('\n');
}
