// @vitest-environment node
// The document_export and workspace_export executors against a fake host:
// argument checks before anything is built, what is sent to the host, the
// download offered with the result and the sentence when the file is too large
// for one, and host refusals passed on unchanged.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ToolArgs } from '@/agent/types';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '@/test/fakeBridge';
import * as builder from './documentBuilder';
import { DOWNLOAD_LIMIT, UNKNOWN_FORMAT, documentExportExecutor, downloadName, undrawableNote } from './documentExport';
import { workspaceExportExecutor } from './workspaceExport';

let bridge: FakeBridge;
const context = { conversationId: 'conv-7', consentToken: '~/Desktop/CV.PDF' };

beforeEach(() => {
  bridge = installFakeBridge({ write_user_file_bytes: () => null });
});
afterEach(() => {
  uninstallFakeBridge();
  vi.restoreAllMocks();
});

const exportDoc = (args: ToolArgs, ctx: { conversationId: string; consentToken?: string } = context) =>
  documentExportExecutor(args, ctx);

function decoded(base64: string): Uint8Array {
  return Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
}

describe('document_export', () => {
  it('builds, saves with the consent token and offers the same bytes as a download', async () => {
    const result = await exportDoc({ format: 'PDF', title: 'CV', markdown: '# Me', destination: '~/Desktop/CV.PDF' });
    const [call] = bridge.calls;
    expect(call.cmd).toBe('write_user_file_bytes');
    expect(call.args?.path).toBe('~/Desktop/CV.PDF');
    expect(call.args?.consentToken).toBe('~/Desktop/CV.PDF');
    const bytes = decoded(call.args?.base64 as string);
    expect(new TextDecoder().decode(bytes.slice(0, 5))).toBe('%PDF-');
    expect(result.ok).toBe(true);
    expect(result.output).toBe(`Saved CV (pdf, ${bytes.length} bytes) to ~/Desktop/CV.PDF`);
    expect(result.download).toEqual({
      filename: 'CV.PDF',
      mimeType: 'application/pdf',
      dataUrl: `data:application/pdf;base64,${call.args?.base64}`,
      savedAt: '~/Desktop/CV.PDF',
    });
  });

  it('says how many characters the PDF could not draw, naming a few', async () => {
    const result = await exportDoc({ format: 'pdf', title: 'Резюме', markdown: 'Опыт \u{1F680}\u{1F680} \u4E2D', destination: '~/r.pdf' });
    const size = decoded(bridge.calls[0].args?.base64 as string).length;
    expect(result.ok).toBe(true);
    expect(result.output).toBe(
      `Saved Резюме (pdf, ${size} bytes) to ~/r.pdf. 3 characters could not be drawn (no embedded font has \u{1F680} \u4E2D) ` +
        'and show as "?" in the file',
    );
    expect(undrawableNote(['\u{1F600}'])).toBe('. 1 character could not be drawn (no embedded font has \u{1F600}) and shows as "?" in the file');
  });

  it.each([
    [{ format: 'odt', destination: '~/a.odt', markdown: 'x' }, UNKNOWN_FORMAT],
    [{ format: '', destination: '~/a.pdf', markdown: 'x' }, 'Tool argument "format" must be a non-empty string.'],
    [{ format: 'pdf', destination: '~/Desktop/cv.docx', markdown: 'x' }, 'The destination must end in .pdf for pdf output.'],
    [{ format: 'xlsx', markdown: 'x' }, 'Tool argument "destination" must be a non-empty string.'],
    [{ format: 'docx', destination: '~/a.docx' }, builder.EMPTY_BODY],
  ])('refuses %o before calling the host', async (args, message) => {
    await expect(exportDoc(args)).rejects.toThrow(message);
    expect(bridge.calls).toEqual([]);
  });

  it('defaults the title, sends an empty token when none was given and passes host refusals on', async () => {
    const refusal = 'Invalid request: this write was never approved by the user';
    bridge.handlers.write_user_file_bytes = () => {
      throw refusal;
    };
    await expect(exportDoc({ format: 'docx', title: '', markdown: 'x', destination: 'a.docx' }, { conversationId: 'c' })).rejects.toBe(
      refusal,
    );
    expect(bridge.calls[0].args?.consentToken).toBe('');
    bridge.handlers.write_user_file_bytes = () => null;
    const result = await exportDoc({ format: 'xlsx', markdown: 'x', destination: 'C:\\out\\' + 'book.xlsx' });
    expect(result.output).toMatch(/^Saved Document \(xlsx, \d+ bytes\) to C:\\out\\book\.xlsx$/);
    expect(result.download?.filename).toBe('book.xlsx');
  });

  it('attaches a download up to the limit and says so above it', async () => {
    const build = vi.spyOn(builder, 'buildDocumentFile');
    build.mockResolvedValueOnce({ bytes: new Uint8Array(DOWNLOAD_LIMIT), undrawable: [] });
    const atLimit = await exportDoc({ format: 'pdf', markdown: 'x', destination: '~/a.pdf' });
    expect(atLimit.download?.dataUrl.length).toBe('data:application/pdf;base64,'.length + 4 * Math.ceil(DOWNLOAD_LIMIT / 3));

    build.mockResolvedValueOnce({ bytes: new Uint8Array(DOWNLOAD_LIMIT + 1), undrawable: [] });
    const big = await exportDoc({ format: 'pdf', markdown: 'x', destination: '~/a.pdf' });
    expect(big.ok).toBe(true);
    expect(big.download).toBeUndefined();
    expect(big.output).toBe(
      `Saved Document (pdf, ${DOWNLOAD_LIMIT + 1} bytes) to ~/a.pdf. It is too large to offer as a download here ` +
        `(over ${DOWNLOAD_LIMIT} bytes); open it from ~/a.pdf.`,
    );
    expect((bridge.calls[1].args?.base64 as string).length).toBe(4 * Math.ceil((DOWNLOAD_LIMIT + 1) / 3));
  }, 300_000);

  it.each([
    ['~/Desktop/cv.pdf', '.pdf', 'cv.pdf'],
    ['C:\\Users\\me\\cv.pdf', '.pdf', 'cv.pdf'],
    ['~/Desktop/', '.docx', 'document.docx'],
  ])('names the download of %s', (destination, extension, name) => {
    expect(downloadName(destination, extension)).toBe(name);
  });
});

describe('workspace_export', () => {
  it('asks the host to pack the conversation workspace and reports where it went', async () => {
    bridge.handlers.export_workspace = () => ({ path: '/home/u/Desktop/site.zip', files: 3, skipped_links: 0 });
    const result = await workspaceExportExecutor({ destination: '~/Desktop/site.zip' }, { conversationId: 'conv-7', consentToken: '~/Desktop/site.zip' });
    expect(bridge.calls).toEqual([
      { cmd: 'export_workspace', args: { conversationId: 'conv-7', destination: '~/Desktop/site.zip', consentToken: '~/Desktop/site.zip' } },
    ]);
    expect(result.ok).toBe(true);
    expect(result.output).toBe('Exported the project to /home/u/Desktop/site.zip');
  });

  it.each([
    [1, 'Exported the project to /home/u/Desktop/site.zip; 1 link that leads outside the project or to nothing was left out.'],
    [4, 'Exported the project to /home/u/Desktop/site.zip; 4 links that lead outside the project or to nothing were left out.'],
  ])('says how many links were left out (%i)', async (skipped, output) => {
    bridge.handlers.export_workspace = () => ({ path: '/home/u/Desktop/site.zip', files: 3, skipped_links: skipped });
    const result = await workspaceExportExecutor({ destination: '~/Desktop/site.zip' }, { conversationId: 'c', consentToken: '~/Desktop/site.zip' });
    expect(result.output).toBe(output);
  });

  it.each([
    [
      { skipped_links: 0, skipped_special: 1, skipped_special_names: ['.git/fsmonitor--daemon.ipc'] },
      "Exported the project to /home/u/Desktop/site.zip; a pipe, socket or device file ('.git/fsmonitor--daemon.ipc') was left out: it holds no content to pack.",
    ],
    [
      { skipped_links: 2, skipped_special: 12, skipped_special_names: ['p0', 'p1'] },
      "Exported the project to /home/u/Desktop/site.zip; 2 links that lead outside the project or to nothing were left out; 12 pipe, socket or device files ('p0', 'p1' and 10 more) were left out: they hold no content to pack.",
    ],
  ])('names the special files it left out (%o)', async (skipped, output) => {
    bridge.handlers.export_workspace = () => ({ path: '/home/u/Desktop/site.zip', files: 3, ...skipped });
    const result = await workspaceExportExecutor({ destination: '~/Desktop/site.zip' }, { conversationId: 'c', consentToken: '~/Desktop/site.zip' });
    expect(result.output).toBe(output);
  });

  it('needs a destination and passes host sentences on', async () => {
    await expect(workspaceExportExecutor({}, { conversationId: 'c' })).rejects.toThrow(
      'Tool argument "destination" must be a non-empty string.',
    );
    const sentence = "'~/Desktop/site.tar' must end in .zip so the user can see what it is.";
    bridge.handlers.export_workspace = () => {
      throw sentence;
    };
    await expect(workspaceExportExecutor({ destination: '~/Desktop/site.tar' }, { conversationId: 'c' })).rejects.toBe(sentence);
    expect(bridge.calls.at(-1)?.args?.consentToken).toBe('');
  });
});
