// Entry of the document exporter (PDF, Word, Excel from markdown).
import type { ToolDefinition } from '@/agent/types';
import { oneLine, shorten } from '@/core/text';
import { documentExportExecutor } from './documentExport';
import { userPath } from './tools';

const FORMAT_NAMES: Readonly<Record<string, string>> = { pdf: 'PDF', docx: 'Word', xlsx: 'Excel' };

export const documentExport: ToolDefinition = {
  name: 'document_export',
  description:
    'Build a finished document (PDF, Word, or Excel) from markdown and save it to the user machine with approval. ' +
    'This is the answer to "edit my resume/file": read the original with the reader, rewrite the markdown, and export here. ' +
    'Never for project code (use sandbox_write_file).',
  parameters: {
    format: "'pdf' | 'docx' | 'xlsx'",
    title: 'document title, e.g. "Mira Okonjo — Resume"',
    markdown: 'full document body in markdown (headings, bullets, tables)',
    destination: 'target path ending .pdf/.docx/.xlsx, e.g. ~/Desktop/resume.pdf',
  },
  risk: 'critical',
  touchesDesktop: true,
  execute: documentExportExecutor,
  describeStep: (args) => {
    const format = typeof args.format === 'string' ? FORMAT_NAMES[args.format.trim().toLowerCase()] : undefined;
    const title = typeof args.title === 'string' ? shorten(oneLine(args.title.trim()), 120) : '';
    const document = `${format ? `${format} ` : ''}document${title ? ` "${title}"` : ''}`;
    return `This builds the ${document} from the text below and saves it at ${userPath(args.destination)} on your machine, replacing any file of that name.`;
  },
};
