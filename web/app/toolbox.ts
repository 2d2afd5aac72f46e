// Every feature's tool entries, in the order the planning prompt lists them:
// the main set, then the Interactive Browser set. Four browser names occur in
// both; the registry runs the later entry.
import { askUser, finish } from '@/agent/control';
import type { ToolDefinition } from '@/agent/types';
import { sandboxExecIsolated } from '@/backend/tools';
import * as browser from '@/browser/tools';
import * as desktop from '@/desktop/tools';
import { mcpCall, mcpListTools } from '@/mcp/tools';
import { researchReadUrl } from '@/research/tools';
import * as vision from '@/vision/tools';
import { documentExport } from '@/workspace/documentTools';
import * as workspace from '@/workspace/tools';

const MAIN_SET: readonly ToolDefinition[] = [
  workspace.sandboxWriteFile,
  workspace.sandboxReadFile,
  workspace.sandboxListFiles,
  workspace.sandboxRun,
  sandboxExecIsolated,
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
  documentExport,
  browser.mainBrowserNavigate,
  browser.browserSnapshot,
  browser.mainBrowserClick,
  browser.mainBrowserType,
  browser.mainBrowserScreenshot,
  researchReadUrl,
  vision.visionDescribe,
  vision.visionReadText,
  vision.visionLocate,
  browser.browserOpenProfile,
  mcpListTools,
  mcpCall,
  askUser,
  finish,
];

export const TOOLBOX: readonly ToolDefinition[] = [...MAIN_SET, ...browser.interactiveBrowserTools];
