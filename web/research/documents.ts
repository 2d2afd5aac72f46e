// Attached and downloaded documents as Markdown: PDF through pdf.js, DOCX
// through mammoth, spreadsheets through SheetJS and presentations through
// JSZip. Every document is untrusted: pdf.js runs without script evaluation,
// and a ZIP package that declares more content than the size limit is refused
// before any library inflates it.
import { installStreamIteration } from '@/core/streamIteration';
import { markdownTable, htmlToMarkdown } from './markdown';
import { documentKind, urlExtension, type DocumentKind } from './reader';

export const MAX_DOCUMENT_BYTES = 26_214_400;
export const MAX_MARKDOWN_CHARS = 400_000;
export const MAX_PDF_PAGES = 300;
export const MAX_SHEETS = 10;
export const MAX_SHEET_ROWS = 200;
const MAX_FILE_TITLE = 200;
/** Fewer characters than this per page read means the PDF is a scan. */
const SCANNED_CHARS_PER_PAGE = 20;
export const PDF_WORKER_URL = '/pdf.worker.min.mjs';
const TRUNCATED_NOTE = '*(truncated — the file continues)*';

export interface ExtractedDocument {
  kind: DocumentKind;
  title: string;
  markdown: string;
  pageCount: number;
  scanned: boolean;
}

type PdfJs = typeof import('pdfjs-dist/legacy/build/pdf.mjs');

let pdfJs: Promise<PdfJs> | null = null;

/** pdf.js, loaded on first use, its worker served by the page itself. */
export function loadPdfJs(): Promise<PdfJs> {
  // pdf.js reads each page's text with `for await` over a ReadableStream.
  installStreamIteration();
  pdfJs ??= import('pdfjs-dist/legacy/build/pdf.mjs').then((lib) => {
    lib.GlobalWorkerOptions.workerSrc = PDF_WORKER_URL;
    return lib;
  });
  return pdfJs;
}

/** Opens PDF bytes with pdf.js the way every reader of this app does. */
export async function openPdf(bytes: Uint8Array) {
  const lib = await loadPdfJs();
  // pdf.js may transfer the buffer it is given to its worker: hand it a copy.
  return lib.getDocument({ data: bytes.slice(), isEvalSupported: false, useSystemFonts: true }).promise;
}

/** The bytes of the last PDFs read, by cache key, for the preview; memory only. */
export function createPdfBytesCache(capacity = 8) {
  const entries = new Map<string, Uint8Array>();
  return {
    put(key: string, bytes: Uint8Array): void {
      entries.delete(key);
      entries.set(key, bytes);
      while (entries.size > capacity) entries.delete(entries.keys().next().value as string);
    },
    get(key: string): Uint8Array | null {
      return entries.get(key) ?? null;
    },
  };
}

export const pdfBytesCache = createPdfBytesCache();

function fileTitle(name: string): string {
  let base = name.slice(name.lastIndexOf('/') + 1);
  base = base.slice(base.lastIndexOf('\\') + 1);
  const dot = base.lastIndexOf('.');
  if (dot > 0) base = base.slice(0, dot);
  return base.slice(0, MAX_FILE_TITLE) || 'Document';
}

function cutMarkdown(markdown: string): string {
  return markdown.length > MAX_MARKDOWN_CHARS ? `${markdown.slice(0, MAX_MARKDOWN_CHARS)}\n\n${TRUNCATED_NOTE}` : markdown;
}

/**
 * The sum of the uncompressed sizes a ZIP package declares in its central
 * directory, or Infinity when the directory cannot be read or uses ZIP64
 * sizes (which no office document this size needs).
 */
export function declaredZipSize(bytes: Uint8Array): number {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const lowest = Math.max(0, bytes.length - 22 - 0xffff);
  for (let end = bytes.length - 22; end >= lowest; end--) {
    if (view.getUint32(end, true) !== 0x06054b50) continue;
    const count = view.getUint16(end + 10, true);
    let at = view.getUint32(end + 16, true);
    let total = 0;
    for (let i = 0; i < count; i++) {
      if (at + 46 > bytes.length || view.getUint32(at, true) !== 0x02014b50) return Infinity;
      const size = view.getUint32(at + 24, true);
      if (size === 0xffffffff) return Infinity;
      total += size;
      at += 46 + view.getUint16(at + 28, true) + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
    }
    return total;
  }
  return Infinity;
}

function guardZip(name: string, bytes: Uint8Array): void {
  if (declaredZipSize(bytes) > MAX_DOCUMENT_BYTES) {
    throw new Error(`"${name}" unpacks to more than the 25 MB reader limit.`);
  }
}

/** What pdf.js tells of one run of text on a page. */
export interface PdfTextItem {
  str: string;
  /** [a, b, c, d, x, y]: the run's scale and where its baseline starts. */
  transform: number[];
  /** The run's advance along its baseline, in the same units as x. */
  width: number;
  height: number;
  hasEOL: boolean;
}

// A gap wider than this share of the font size reads as a blank between runs;
// a line whose baseline moves by more than half the font size is a new line.
const WORD_GAP_EM = 0.15;
const LINE_SHIFT_EM = 0.5;

/**
 * A page's text from its runs, joined by where they stand: runs that touch
 * join without a blank ("Привет" + "," is "Привет,"), a visible gap is one
 * blank, a run on another baseline starts a new line. A font split by script
 * hands pdf.js one run per script, so joining every run with a blank would
 * put blanks before punctuation.
 */
export function pdfPageText(items: readonly PdfTextItem[]): string {
  const lines: string[] = [];
  let line = '';
  let last: { end: number; y: number; size: number } | null = null;
  for (const item of items) {
    const [, , c = 0, d = 0, x = 0, y = 0] = item.transform;
    const size = Math.hypot(c, d) || item.height || 1;
    if (last && item.str !== '') {
      if (Math.abs(y - last.y) > LINE_SHIFT_EM * Math.max(size, last.size)) {
        lines.push(line);
        line = '';
      } else if (x - last.end > WORD_GAP_EM * size && !/\s$/.test(line) && !/^\s/.test(item.str)) {
        line += ' ';
      }
    }
    line += item.str;
    if (item.str !== '') last = { end: x + item.width, y, size };
    if (item.hasEOL) {
      lines.push(line);
      line = '';
      last = null;
    }
  }
  lines.push(line);
  return lines
    .map((text) => text.replace(/[ \t]{2,}/g, ' ').trim())
    .join('\n')
    .trim();
}

async function readPdf(bytes: Uint8Array): Promise<Omit<ExtractedDocument, 'kind' | 'title'>> {
  const doc = await openPdf(bytes);
  try {
    const pages = Math.min(doc.numPages, MAX_PDF_PAGES);
    const parts: string[] = [];
    let chars = 0;
    for (let n = 1; n <= pages; n++) {
      const page = await doc.getPage(n);
      const content = await page.getTextContent();
      const text = pdfPageText(content.items.flatMap((item) => ('str' in item ? [item] : [])));
      chars += text.length;
      if (text !== '') parts.push(`## Page ${n}\n\n${text}`);
    }
    if (doc.numPages > MAX_PDF_PAGES) parts.push(`*(showing ${pages} of ${doc.numPages} pages)*`);
    return {
      markdown: parts.join('\n\n').slice(0, MAX_MARKDOWN_CHARS),
      pageCount: doc.numPages,
      scanned: chars < SCANNED_CHARS_PER_PAGE * pages,
    };
  } finally {
    await doc.destroy();
  }
}

async function readDocx(name: string, bytes: Uint8Array): Promise<string> {
  guardZip(name, bytes);
  const mammoth = await import('mammoth');
  const data = bytes.slice().buffer;
  // The browser build reads arrayBuffer, the Node build (tests) buffer.
  const input = { arrayBuffer: data, buffer: data } as unknown as { arrayBuffer: ArrayBuffer };
  const { value } = await mammoth.convertToHtml(input);
  const body = new DOMParser().parseFromString(`<body>${value}</body>`, 'text/html').body;
  return htmlToMarkdown(body);
}

function cellText(value: unknown): string {
  return (value === null || value === undefined ? '' : String(value)).replace(/\|/g, '\\|');
}

type SheetInput = { type: 'array'; data: Uint8Array } | { type: 'string'; data: string };

function startsWith(bytes: Uint8Array, signature: readonly number[]): boolean {
  return signature.every((byte, i) => bytes[i] === byte);
}

/**
 * What SheetJS should parse: a text sheet (CSV, TSV, HTML or XML saved as a
 * spreadsheet) as decoded text, since SheetJS reads text bytes without a BOM
 * in a single-byte code page; UTF-16 needs its BOM. Binary workbooks, and text
 * that is not valid UTF-8 (an old code-page export), stay bytes.
 */
function sheetInput(bytes: Uint8Array): SheetInput {
  if (startsWith(bytes, [0xff, 0xfe])) return { type: 'string', data: new TextDecoder('utf-16le').decode(bytes) };
  if (startsWith(bytes, [0xfe, 0xff])) return { type: 'string', data: new TextDecoder('utf-16be').decode(bytes) };
  const binary = startsWith(bytes, [0x50, 0x4b]) || startsWith(bytes, [0xd0, 0xcf, 0x11, 0xe0]) || bytes.includes(0);
  if (!binary) {
    try {
      return { type: 'string', data: new TextDecoder('utf-8', { fatal: true }).decode(bytes) };
    } catch {
      // Not UTF-8: SheetJS's own code page reading is the best guess left.
    }
  }
  return { type: 'array', data: bytes };
}

async function readSheets(name: string, bytes: Uint8Array): Promise<{ markdown: string; pageCount: number }> {
  if (bytes[0] === 0x50 && bytes[1] === 0x4b) guardZip(name, bytes);
  const XLSX = await import('@e965/xlsx');
  const input = sheetInput(bytes);
  // sheetRows bounds the parse itself, not only what is shown.
  const book = XLSX.read(input.data, { type: input.type, dense: true, sheetRows: MAX_SHEET_ROWS });
  const sections: string[] = [];
  let counted = 0;
  for (const sheetName of book.SheetNames.slice(0, MAX_SHEETS)) {
    const rows = XLSX.utils
      .sheet_to_json<unknown[]>(book.Sheets[sheetName], { header: 1, raw: true, defval: '' })
      .slice(0, MAX_SHEET_ROWS);
    if (rows.length === 0) continue;
    counted += 1;
    sections.push(`## ${sheetName}\n\n${markdownTable(rows.map((row) => Array.from(row, cellText)))}`);
  }
  if (book.SheetNames.length > MAX_SHEETS) {
    sections.push(`*(showing ${MAX_SHEETS} of ${book.SheetNames.length} sheets)*`);
  }
  return { markdown: sections.join('\n\n') || '*(empty workbook)*', pageCount: counted };
}

async function readSlides(name: string, bytes: Uint8Array): Promise<{ markdown: string; pageCount: number }> {
  guardZip(name, bytes);
  const { default: JSZip } = await import('jszip');
  const zip = await JSZip.loadAsync(bytes);
  const slides = Object.keys(zip.files)
    .filter((path) => /^ppt\/slides\/slide\d+\.xml$/.test(path))
    .sort((a, b) => Number(/\d+/.exec(a)![0]) - Number(/\d+/.exec(b)![0]));
  const sections: string[] = [];
  for (const [index, path] of slides.entries()) {
    const xml = await zip.files[path].async('string');
    const doc = new DOMParser().parseFromString(xml, 'application/xml');
    const texts = Array.from(doc.getElementsByTagName('a:t'), (t) => (t.textContent ?? '').trim()).filter((t) => t !== '');
    if (texts.length > 0) sections.push(`## Slide ${index + 1}\n\n${texts.join('\n\n')}`);
  }
  return {
    markdown: sections.join('\n\n') || '*(no extractable text in this deck)*',
    pageCount: slides.length,
  };
}

/** A document's text as Markdown, by the kind its name gives; throws a sentence for what it cannot read. */
export async function readDocument(name: string, bytes: Uint8Array): Promise<ExtractedDocument> {
  const kind = documentKind(name);
  if (!kind) throw new Error(`"${name}" is not a readable document (pdf, docx, xlsx, pptx).`);
  if (bytes.length === 0) throw new Error(`"${name}" is empty.`);
  if (bytes.length > MAX_DOCUMENT_BYTES) throw new Error(`"${name}" exceeds the 25 MB reader limit.`);
  const title = fileTitle(name);
  switch (kind) {
    case 'pdf':
      return { kind, title, ...(await readPdf(bytes)) };
    case 'docx':
      if (urlExtension(name) === 'doc') {
        throw new Error(`"${name}" is an old Word document (.doc), which the reader cannot read — save it as .docx and attach it again.`);
      }
      return { kind, title, markdown: cutMarkdown(await readDocx(name, bytes)), pageCount: 1, scanned: false };
    case 'xlsx': {
      const { markdown, pageCount } = await readSheets(name, bytes);
      return { kind, title, markdown: cutMarkdown(markdown), pageCount, scanned: false };
    }
    case 'pptx': {
      const { markdown, pageCount } = await readSlides(name, bytes);
      return { kind, title, markdown: cutMarkdown(markdown), pageCount, scanned: false };
    }
  }
}
