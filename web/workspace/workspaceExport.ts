// The workspace_export tool: the host packs the conversation's project
// workspace into a zip at the approved destination.
import { invoke } from '@/core/host';
import { requireStringArg } from '@/agent/toolArgs';
import type { ToolExecutor } from '@/agent/types';

/** The host's reply to export_workspace. */
export interface WorkspaceExportResult {
  path: string;
  files: number;
}

export const workspaceExportExecutor: ToolExecutor = async (args, context) => {
  const start = Date.now();
  const destination = requireStringArg(args, 'destination');
  const reply = await invoke<WorkspaceExportResult>('export_workspace', {
    conversationId: context.conversationId,
    destination,
    consentToken: context.consentToken ?? '',
  });
  return { ok: true, output: `Exported the project to ${reply.path}`, durationMs: Date.now() - start };
};
