// Finished documents from Markdown: PDF, Word and Excel. Loaded on first use
// by the document_export tool, so the three writers stay out of the first page load.
import { trimWhiteSpace } from '@/core/whiteSpace';
import { parseBlocks } from './documentMarkdown';
import { writeDocx } from './documentDocx';
import { writePdf } from './documentPdf';
import { writeXlsx } from './documentXlsx';

export type DocumentFormat = 'pdf' | 'docx' | 'xlsx';

export const DOCUMENT_EXT: Record<DocumentFormat, string> = { pdf: '.pdf', docx: '.docx', xlsx: '.xlsx' };
export const DOCUMENT_MIME: Record<DocumentFormat, string> = {
  pdf: 'application/pdf',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
};
export const BODY_LIMIT = 200_000;
export const DEFAULT_TITLE = 'Document';
export const EMPTY_BODY = 'The document body is empty — write the content before exporting.';
export const BODY_TOO_LONG = 'The document body exceeds the 200,000 character build limit.';

export function isDocumentFormat(format: unknown): format is DocumentFormat {
  return format === 'pdf' || format === 'docx' || format === 'xlsx';
}

/** A built file and the characters it could not show (each occurrence; only PDF has any). */
export interface BuiltDocument {
  bytes: Uint8Array;
  undrawable: string[];
}

/** The file's bytes; throws a sentence for the model when the input cannot make one. */
export async function buildDocument(format: string, title: string, markdown: string): Promise<Uint8Array> {
  return (await buildDocumentFile(format, title, markdown)).bytes;
}

/** `buildDocument` that also answers what could not be drawn. */
export async function buildDocumentFile(format: string, title: string, markdown: string): Promise<BuiltDocument> {
  const body = trimWhiteSpace(markdown);
  if (body === '') throw new Error(EMPTY_BODY);
  // Characters, not UTF-16 units: a body of emoji has the same limit as one of letters.
  if (body.length > BODY_LIMIT && [...body].length > BODY_LIMIT) throw new Error(BODY_TOO_LONG);
  const name = trimWhiteSpace(title) || DEFAULT_TITLE;
  const blocks = parseBlocks(body);
  switch (format) {
    case 'pdf':
      return writePdf(name, blocks);
    case 'docx':
      return { bytes: await writeDocx(name, blocks), undrawable: [] };
    case 'xlsx':
      return { bytes: await writeXlsx(name, blocks), undrawable: [] };
    default:
      throw new Error(`Unknown document format "${format}" — use pdf, docx, or xlsx.`);
  }
}
