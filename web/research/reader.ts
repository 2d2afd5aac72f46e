// What the Command Center needs from the research reader, as a seam: links
// and attached documents of a message are read into source documents, and
// the documents become the research context of the reply. The reader module
// supplies itself with setResearchReader; until then the pure link and name
// tests work and every read answers that reading is not available yet.

/** A read link or attachment, as the reader answers it. */
export interface ResearchDocument {
  /** The extract-cache key. */
  key: string;
  /** The final address of a link, or the file name of an attachment. */
  sourceUrl: string;
  title: string;
  author: string;
  published: string;
  excerpt: string;
  markdown: string;
  kind: 'article' | 'fallback' | 'pdf' | 'docx' | 'xlsx' | 'pptx';
  /** Served from the extract cache. */
  cached: boolean;
  /** Source-labelled pieces for a prompt. */
  chunks: string[];
}

export type DocumentKind = 'pdf' | 'docx' | 'xlsx' | 'pptx';

export interface ResearchReader {
  /** The http(s) links of a text, in order, each once. */
  extractUrls(text: string): string[];
  /** The document kind a file name stands for, or null when the reader cannot read it. */
  documentKind(name: string): DocumentKind | null;
  readUrl(url: string): Promise<ResearchDocument>;
  readAttachment(name: string, bytes: Uint8Array): Promise<ResearchDocument>;
  /** The context block of the documents' chunks; empty when none has chunks. */
  formatResearchContext(documents: readonly ResearchDocument[]): string;
  /** The "Source: …" line of a document. */
  sourceLine(document: ResearchDocument): string;
}

export const READER_UNAVAILABLE_MESSAGE = 'Reading links and documents is not available in this build yet.';

/** The http(s) links of a text: trailing sentence marks cut, each link once, only ones that parse. */
export function extractUrls(text: string): string[] {
  const found: string[] = [];
  for (const match of text.matchAll(/https?:\/\/[^\s"'()\]]+/g)) {
    const url = match[0].replace(/[.,;!?]+$/, '');
    try {
      new URL(url);
    } catch {
      continue;
    }
    if (!found.includes(url)) found.push(url);
  }
  return found;
}

/** The lower-cased extension of a name or address (query and fragment ignored), or "". */
export function urlExtension(text: string): string {
  const path = text.split('?')[0].split('#')[0];
  const dot = path.lastIndexOf('.');
  return dot < 0 || dot === path.length - 1 ? '' : path.slice(dot + 1).toLowerCase();
}

const KINDS: Readonly<Record<string, DocumentKind>> = {
  pdf: 'pdf',
  docx: 'docx',
  doc: 'docx',
  xlsx: 'xlsx',
  xls: 'xlsx',
  csv: 'xlsx',
  pptx: 'pptx',
};

export function documentKind(name: string): DocumentKind | null {
  return KINDS[urlExtension(name)] ?? null;
}

/** The host name without a leading "www.", or null for a text that is no URL. */
export function displayHost(url: string): string | null {
  try {
    return new URL(url).hostname.toLowerCase().replace(/^www\./, '');
  } catch {
    return null;
  }
}

export function sourceLine(document: ResearchDocument): string {
  return document.sourceUrl.startsWith('http')
    ? `Source: ${document.title} — ${document.sourceUrl}`
    : `Source: attached file "${document.title}"`;
}

export function formatResearchContext(documents: readonly ResearchDocument[]): string {
  const chunks = documents.flatMap((d) => d.chunks);
  if (chunks.length === 0) return '';
  return ['Research material (quote briefly, never reproduce in full):', ...chunks].join('\n\n');
}

/** The reader before the reader module is wired: every read fails plainly. */
export const UNAVAILABLE_READER: ResearchReader = {
  extractUrls,
  documentKind,
  readUrl: () => Promise.reject(new Error(READER_UNAVAILABLE_MESSAGE)),
  readAttachment: () => Promise.reject(new Error(READER_UNAVAILABLE_MESSAGE)),
  formatResearchContext,
  sourceLine,
};

let current: ResearchReader = UNAVAILABLE_READER;

/** Wires the research reader into the Command Center. */
export function setResearchReader(reader: ResearchReader): void {
  current = reader;
}

export function researchReader(): ResearchReader {
  return current;
}
