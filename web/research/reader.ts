// What the Command Center needs from the research reader, as a seam: links
// and attached documents of a message are read into source documents, and
// the documents become the research context of the reply. The page plugs the
// reader in at start-up (app/seams.ts).
import { createSeam } from '@/core/seam';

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

/** Query keys that only track where a visitor came from. */
const TRACKING_KEYS = new Set(['fbclid', 'gclid', 'msclkid', 'ref', 'source']);

function isTrackingKey(key: string): boolean {
  const lower = key.toLowerCase();
  return lower.startsWith('utm_') || TRACKING_KEYS.has(lower);
}

/**
 * The form of a link its cache key is made from: scheme and host lower-cased,
 * no fragment, no tracking parameters, the other parameters sorted by key.
 * Throws for a text that is no URL.
 */
export function canonicalizeUrl(url: string): string {
  const parsed = new URL(url.trim());
  parsed.hash = '';
  if (parsed.search !== '') {
    const kept = [...parsed.searchParams].filter(([key]) => !isTrackingKey(key));
    // A stable sort keeps equal keys in their order.
    kept.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    parsed.search = new URLSearchParams(kept).toString();
  }
  return parsed.toString();
}

/** FNV-1a (32-bit) over the UTF-16 code units of a text, as 8 hex digits. */
export function fnv1a(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

export function urlCacheKey(url: string): string {
  return `url:${fnv1a(canonicalizeUrl(url))}`;
}

/**
 * The cache key of an attached file: a SHA-256 digest of its lower-cased name,
 * its length and every one of its bytes, so two different files never share
 * an extract (a hash of samples of the bytes would let them).
 */
export async function fileCacheKey(name: string, bytes: Uint8Array): Promise<string> {
  const head = new TextEncoder().encode(`${name.toLowerCase()}|${bytes.length}|`);
  const text = new Uint8Array(head.length + bytes.length);
  text.set(head, 0);
  text.set(bytes, head.length);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', text));
  return `file:${Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('')}`;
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

export const CHUNK_CHARS = 3200;
export const CHUNK_TOKEN_BUDGET = 2000;

/** The label of a document's chunks: its title and the host it came from. */
export function chunkLabel(title: string, address: string): string {
  const host = displayHost(address) ?? address;
  return title !== '' && title !== host ? `${title} (${host})` : host;
}

function pieces(markdown: string): string[] {
  const out: string[] = [];
  let current = '';
  const close = () => {
    if (current.trim() !== '') out.push(current);
    current = '';
  };
  for (const raw of markdown.split(/\n{2,}/)) {
    const paragraph = raw.trim();
    if (paragraph === '') continue;
    if (paragraph.length > CHUNK_CHARS) {
      close();
      for (let at = 0; at < paragraph.length; at += CHUNK_CHARS) {
        current = paragraph.slice(at, at + CHUNK_CHARS);
        close();
      }
      continue;
    }
    const joined = current === '' ? 0 : 2;
    if (current.length + joined + paragraph.length > CHUNK_CHARS) close();
    current = current === '' ? paragraph : `${current}\n\n${paragraph}`;
  }
  close();
  return out;
}

/** Source-labelled pieces of a document, within the token budget; the first piece always. */
export function researchChunks(markdown: string, label: string): string[] {
  if (markdown.trim() === '') return [];
  const chunks: string[] = [];
  let total = 0;
  for (const piece of pieces(markdown)) {
    const cost = Math.max(1, Math.ceil(piece.length / 4)) + 12;
    if (total + cost > CHUNK_TOKEN_BUDGET && chunks.length > 0) break;
    chunks.push(`[Source: ${label}]\n${piece}`);
    total += cost;
    if (total >= CHUNK_TOKEN_BUDGET) break;
  }
  return chunks;
}

export const researchReaderSeam = createSeam<ResearchReader>('research reader');

export function researchReader(): ResearchReader {
  return researchReaderSeam.get();
}
