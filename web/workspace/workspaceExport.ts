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
  /** FIFOs, sockets and devices passed over: they hold no file to pack. */
  skipped_special?: number;
  /** The first few of them, as entry names. */
  skipped_special_names?: string[];
}

function linksLeftOut(skipped: number): string {
  const links = skipped === 1 ? '1 link that leads' : `${skipped} links that lead`;
  return `${links} outside the project or to nothing ${skipped === 1 ? 'was' : 'were'} left out`;
}

function specialLeftOut(count: number, names: readonly string[]): string {
  const shown = names.map((name) => `'${name}'`).join(', ');
  const more = count > names.length ? ` and ${count - names.length} more` : '';
  const what = count === 1 ? 'a pipe, socket or device file' : `${count} pipe, socket or device files`;
  return `${what} (${shown}${more}) ${count === 1 ? 'was' : 'were'} left out: ${count === 1 ? 'it holds' : 'they hold'} no content to pack`;
}

/** What the model and the user read about a finished export. */
export function exportSummary(reply: WorkspaceExportResult): string {
  const done = `Exported the project to ${reply.path}`;
  const notes: string[] = [];
  if (reply.skipped_links > 0) notes.push(linksLeftOut(reply.skipped_links));
  const special = reply.skipped_special ?? 0;
  if (special > 0) notes.push(specialLeftOut(special, reply.skipped_special_names ?? []));
  return notes.length === 0 ? done : `${done}; ${notes.join('; ')}.`;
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
