// The document_export tool: builds the file, saves it through the host at the
// place the user approved, and offers it to the chat as a download when it is
// small enough to travel back as a data URL. A larger one says where it went.
import { invoke } from '@/core/host';
import { bytesToBase64, requireStringArg } from '@/agent/toolArgs';
import type { ToolArgs, ToolExecutor, ToolResult } from '@/agent/types';

export const DOWNLOAD_LIMIT = 10_485_760;
export const UNKNOWN_FORMAT = 'Unknown document format — use pdf, docx, or xlsx.';

function optionalText(args: ToolArgs, key: string): string {
  const value = args[key];
  return typeof value === 'string' ? value : '';
}

/** The destination's last name, or "document" and the extension when it has none. */
export function downloadName(destination: string, extension: string): string {
  const last = destination.split(/[/\\]/).pop() ?? '';
  return last === '' ? `document${extension}` : last;
}

const SAMPLE_CHARACTERS = 5;

/** Says how many characters the file shows as "?" because no font had them, with a few of them. */
export function undrawableNote(undrawable: string[]): string {
  if (undrawable.length === 0) return '';
  const sample = [...new Set(undrawable)].slice(0, SAMPLE_CHARACTERS).join(' ');
  const count = undrawable.length === 1 ? '1 character' : `${undrawable.length} characters`;
  const verb = undrawable.length === 1 ? 'shows' : 'show';
  return `. ${count} could not be drawn (no embedded font has ${sample}) and ${verb} as "?" in the file`;
}

export const documentExportExecutor: ToolExecutor = async (args, context) => {
  const start = Date.now();
  const builder = await import('./documentBuilder');
  const format = requireStringArg(args, 'format').toLowerCase();
  if (!builder.isDocumentFormat(format)) throw new Error(UNKNOWN_FORMAT);
  const title = optionalText(args, 'title') || builder.DEFAULT_TITLE;
  const markdown = optionalText(args, 'markdown');
  const destination = requireStringArg(args, 'destination');
  const extension = builder.DOCUMENT_EXT[format];
  if (!destination.toLowerCase().endsWith(extension)) {
    throw new Error(`The destination must end in ${extension} for ${format} output.`);
  }

  const { bytes, undrawable } = await builder.buildDocumentFile(format, title, markdown);
  const base64 = bytesToBase64(bytes);
  await invoke('write_user_file_bytes', { path: destination, base64, consentToken: context.consentToken ?? '' });

  const saved = `Saved ${title} (${format}, ${bytes.length} bytes) to ${destination}${undrawableNote(undrawable)}`;
  const result: ToolResult = { ok: true, output: saved, durationMs: Date.now() - start };
  if (bytes.length <= DOWNLOAD_LIMIT) {
    const mimeType = builder.DOCUMENT_MIME[format];
    result.download = {
      filename: downloadName(destination, extension),
      mimeType,
      dataUrl: `data:${mimeType};base64,${base64}`,
      savedAt: destination.trim(),
    };
  } else {
    result.output = `${saved}. It is too large to offer as a download here (over ${DOWNLOAD_LIMIT} bytes); open it from ${destination}.`;
  }
  return result;
};
