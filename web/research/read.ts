// Reading a link or an attached file into a source document: through the
// host's page fetcher, Readability and the document readers, remembered in the
// host's extract cache (links for 30 days, files for good).
import { Readability } from '@mozilla/readability';
import { invoke, isDesktop } from '@/core/host';
import { pdfBytesCache, readDocument } from './documents';
import { htmlToMarkdown } from './markdown';
import {
  canonicalizeUrl,
  chunkLabel,
  documentKind,
  extractUrls,
  fileCacheKey,
  formatResearchContext,
  researchChunks,
  sourceLine,
  urlCacheKey,
  type ResearchDocument,
  type ResearchReader,
} from './reader';

export const CACHE_FRESH_MS = 2_592_000_000;
const MAX_MARKDOWN_CHARS = 400_000;
const MIN_ARTICLE_CHARS = 280;
const MAX_EXCERPT = 500;
export const NO_DESKTOP_FETCH_MESSAGE = 'page fetch needs the desktop app — open this link in a browser instead';
export const NO_BODY_EXCERPT =
  'Extraction found no readable body — the page may need JavaScript or a login.';
export const UNREADABLE_PAGE_EXCERPT = 'This page could not be read here — opening it in a browser may still work.';
export const SCANNED_EXCERPT = 'This PDF has no text layer — it looks like a scan. Text extraction is not available yet.';

export interface FetchedPage {
  finalUrl: string;
  kind: 'pdf' | 'html';
  contentType: string;
  body: string;
}

export interface CacheEntry {
  key: string;
  source_url: string;
  title: string;
  author: string;
  published: string;
  markdown: string;
  excerpt: string;
  kind: ResearchDocument['kind'];
  created_at: number;
}

export interface Article {
  title: string;
  author: string;
  published: string;
  excerpt: string;
  markdown: string;
}

export interface CachePut {
  key: string;
  sourceUrl: string;
  kind: ResearchDocument['kind'];
  article: Article;
}

export interface ReadOptions {
  fetchPage?: (url: string) => Promise<FetchedPage>;
  cacheGet?: (key: string) => Promise<CacheEntry | null>;
  cachePut?: (put: CachePut) => Promise<void>;
  nowMs?: () => number;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** A cache row as the host answers it, with the defaults of missing fields. */
export function toCacheEntry(key: string, raw: Record<string, unknown>): CacheEntry {
  return {
    key: text(raw.key) || key,
    source_url: text(raw.source_url),
    title: text(raw.title),
    author: text(raw.author),
    published: text(raw.published),
    markdown: text(raw.markdown),
    excerpt: text(raw.excerpt),
    kind: (text(raw.kind) || 'article') as ResearchDocument['kind'],
    created_at: typeof raw.created_at === 'number' ? raw.created_at : 0,
  };
}

async function defaultFetchPage(url: string): Promise<FetchedPage> {
  if (!isDesktop()) throw NO_DESKTOP_FETCH_MESSAGE;
  const page = await invoke<Record<string, unknown>>('research_fetch', { url });
  return {
    finalUrl: text(page.final_url) || url,
    kind: page.kind === 'pdf' ? 'pdf' : 'html',
    contentType: text(page.content_type),
    body: text(page.body),
  };
}

// Outside the desktop app the extract cache is this page's memory.
const memoryCache = new Map<string, CacheEntry>();

async function defaultCacheGet(key: string): Promise<CacheEntry | null> {
  if (!isDesktop()) return memoryCache.get(key) ?? null;
  const raw = await invoke<Record<string, unknown> | null>('research_cache_get', { key });
  return raw ? toCacheEntry(key, raw) : null;
}

async function defaultCachePut({ key, sourceUrl, kind, article }: CachePut): Promise<void> {
  if (!isDesktop()) {
    memoryCache.set(key, { key, source_url: sourceUrl, kind, ...article, created_at: Date.now() });
    return;
  }
  await invoke('research_cache_put', { key, sourceUrl, kind, ...article });
}

interface Effects {
  fetchPage: (url: string) => Promise<FetchedPage>;
  cacheGet: (key: string) => Promise<CacheEntry | null>;
  cachePut: (put: CachePut) => Promise<void>;
  nowMs: () => number;
}

function effects(options: ReadOptions): Effects {
  return {
    fetchPage: options.fetchPage ?? defaultFetchPage,
    cacheGet: options.cacheGet ?? defaultCacheGet,
    cachePut: options.cachePut ?? defaultCachePut,
    nowMs: options.nowMs ?? Date.now,
  };
}

async function cached(e: Effects, key: string): Promise<CacheEntry | null> {
  try {
    return await e.cacheGet(key);
  } catch {
    return null;
  }
}

async function remember(e: Effects, put: CachePut): Promise<void> {
  try {
    await e.cachePut(put);
  } catch {
    // The cache only saves work; a failed write costs a re-read later.
  }
}

function hostOf(address: string): string {
  try {
    return new URL(address).hostname.replace(/^www\./, '');
  } catch {
    return address;
  }
}

function metaContent(doc: Document, names: readonly string[]): string {
  for (const name of names) {
    for (const attribute of ['property', 'name']) {
      for (const meta of Array.from(doc.querySelectorAll('meta'))) {
        if (meta.getAttribute(attribute) !== name) continue;
        const content = (meta.getAttribute('content') ?? '').trim();
        if (content !== '') return content;
      }
    }
  }
  return '';
}

/** The article of a page: Readability's when it found enough, else what the page's meta data says. */
export function extractArticle(body: string, finalUrl: string): { kind: 'article' | 'fallback'; article: Article } {
  try {
    const doc = new DOMParser().parseFromString(body, 'text/html');
    const base = doc.createElement('base');
    base.setAttribute('href', finalUrl);
    doc.head.insertBefore(base, doc.head.firstChild);
    const found = new Readability(doc.cloneNode(true) as Document).parse();
    const markdown = found?.content
      ? htmlToMarkdown(new DOMParser().parseFromString(`<body>${found.content}</body>`, 'text/html').body)
      : '';
    const title = (found?.title ?? '').trim();
    if (title !== '' && markdown.trim().length >= MIN_ARTICLE_CHARS) {
      return {
        kind: 'article',
        article: {
          title: title.slice(0, 300),
          author: (found?.byline ?? '').trim().slice(0, 200),
          published: (found?.publishedTime ?? '').trim().slice(0, 100),
          excerpt: (found?.excerpt ?? '').trim().slice(0, MAX_EXCERPT) || markdown.slice(0, MAX_EXCERPT),
          markdown: markdown.slice(0, MAX_MARKDOWN_CHARS),
        },
      };
    }
    const fallbackTitle = metaContent(doc, ['og:title', 'twitter:title']) || doc.title.trim() || hostOf(finalUrl);
    const excerpt =
      metaContent(doc, ['og:description', 'twitter:description', 'description']).slice(0, MAX_EXCERPT) || NO_BODY_EXCERPT;
    return {
      kind: 'fallback',
      article: { title: fallbackTitle, author: '', published: '', excerpt, markdown: excerpt },
    };
  } catch {
    return {
      kind: 'fallback',
      article: { title: hostOf(finalUrl), author: '', published: '', excerpt: UNREADABLE_PAGE_EXCERPT, markdown: '' },
    };
  }
}

function decodeBase64(body: string): Uint8Array {
  const binary = atob(body);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function readPdfLink(e: Effects, canonical: string, page: FetchedPage, key: string): Promise<ResearchDocument> {
  const name = page.finalUrl.slice(page.finalUrl.lastIndexOf('/') + 1).split('?')[0] || 'document.pdf';
  const bytes = decodeBase64(page.body);
  const doc = await readDocument(name.endsWith('.pdf') ? name : 'document.pdf', bytes);
  pdfBytesCache.put(key, bytes);
  const article: Article = {
    title: doc.title,
    author: '',
    published: '',
    excerpt: doc.markdown.slice(0, MAX_EXCERPT),
    markdown: doc.markdown,
  };
  await remember(e, { key, sourceUrl: page.finalUrl, kind: 'pdf', article });
  return {
    key,
    sourceUrl: page.finalUrl,
    ...article,
    kind: 'pdf',
    cached: false,
    chunks: researchChunks(doc.markdown, chunkLabel(doc.title, canonical)),
  };
}

function fromEntry(entry: CacheEntry, key: string, sourceUrl: string, label: string): ResearchDocument {
  return {
    key,
    sourceUrl,
    title: entry.title,
    author: entry.author,
    published: entry.published,
    excerpt: entry.excerpt,
    markdown: entry.markdown,
    kind: entry.kind,
    cached: true,
    chunks: researchChunks(entry.markdown, label),
  };
}

/** Reads a web link into a source document; throws a sentence when it cannot be fetched. */
export async function readUrl(url: string, options: ReadOptions = {}): Promise<ResearchDocument> {
  const e = effects(options);
  let canonical: string;
  try {
    canonical = canonicalizeUrl(url);
  } catch {
    throw new Error(`"${url}" is not a readable link.`);
  }
  const key = urlCacheKey(canonical);
  const entry = await cached(e, key);
  if (entry && entry.markdown !== '' && entry.created_at > 0 && e.nowMs() - entry.created_at < CACHE_FRESH_MS) {
    return fromEntry(entry, key, entry.source_url || canonical, chunkLabel(entry.title, entry.source_url));
  }
  const page = await e.fetchPage(canonical);
  if (page.kind === 'pdf') return readPdfLink(e, canonical, page, key);
  const { kind, article } = extractArticle(page.body, page.finalUrl);
  await remember(e, { key, sourceUrl: page.finalUrl, kind, article });
  return {
    key,
    sourceUrl: page.finalUrl,
    ...article,
    kind,
    cached: false,
    chunks: researchChunks(article.markdown, chunkLabel(article.title, page.finalUrl)),
  };
}

/** Reads an attached file into a source document; the same bytes are only ever extracted once. */
export async function readAttachment(
  name: string,
  bytes: Uint8Array,
  options: Pick<ReadOptions, 'cacheGet' | 'cachePut'> = {},
): Promise<ResearchDocument> {
  const e = effects(options);
  const key = await fileCacheKey(name, bytes);
  const entry = await cached(e, key);
  if (entry && entry.markdown !== '') return fromEntry(entry, key, entry.source_url || name, entry.title);
  const doc = await readDocument(name, bytes);
  if (doc.kind === 'pdf') pdfBytesCache.put(key, bytes);
  const article: Article = {
    title: doc.title,
    author: '',
    published: '',
    excerpt: doc.scanned ? SCANNED_EXCERPT : doc.markdown.slice(0, MAX_EXCERPT),
    markdown: doc.markdown,
  };
  await remember(e, { key, sourceUrl: name, kind: doc.kind, article });
  return { key, sourceUrl: name, ...article, kind: doc.kind, cached: false, chunks: researchChunks(doc.markdown, doc.title) };
}

/** The reader the Command Center and the research tool use. */
export const documentReader: ResearchReader = {
  extractUrls,
  documentKind,
  readUrl: (url) => readUrl(url),
  readAttachment: (name, bytes) => readAttachment(name, bytes),
  formatResearchContext,
  sourceLine,
};
