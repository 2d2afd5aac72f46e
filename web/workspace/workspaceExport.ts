// The workspace_export tool: the host packs the conversation's project
// workspace into a zip at the approved destination.
import { invoke } from '@/core/host';
import { requireStringArg } from '@/agent/toolArgs';
import type { ToolExecutor } from '@/agent/types';

/** The host's reply to export_workspace. */
export interface WorkspaceExportResult {
  path: string;
  files: number;
  /** Links passed over because they lead outside the workspace or to nothing. */
  skipped_links: number;
}

/** What the model and the user read about a finished export. */
export function exportSummary(reply: WorkspaceExportResult): string {
  const done = `Exported the project to ${reply.path}`;
  const skipped = reply.skipped_links;
  if (skipped === 0) return done;
  const links = skipped === 1 ? '1 link that leads' : `${skipped} links that lead`;
  return `${done}; ${links} outside the project or to nothing ${skipped === 1 ? 'was' : 'were'} left out.`;
}

export const workspaceExportExecutor: ToolExecutor = async (args, context) => {
  const start = Date.now();
  const destination = requireStringArg(args, 'destination');
  const reply = await invoke<WorkspaceExportResult>('export_workspace', {
    conversationId: context.conversationId,
    destination,
    consentToken: context.consentToken ?? '',
  });
  return { ok: true, output: exportSummary(reply), durationMs: Date.now() - start };
};
