import { beforeAll, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '@/test/fakeBridge';
import { pdfBytesCache } from './documents';
import {
  NO_BODY_EXCERPT,
  NO_DESKTOP_FETCH_MESSAGE,
  SCANNED_EXCERPT,
  UNREADABLE_PAGE_EXCERPT,
  extractArticle,
  readAttachment,
  readUrl,
  type CacheEntry,
  type CachePut,
  type FetchedPage,
} from './read';
import { urlCacheKey } from './reader';
import { researchReadUrlExecutor } from './tools';
import { makePdf, makeWorkbook, runPdfWorkerInThread } from './__fixtures__/documents';

// pdf.js parses in this thread here, which is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });
beforeAll(runPdfWorkerInThread);

const DAY = 86_400_000;
const NOW = 1_800_000_000_000;
const PARAGRAPH = 'The committee met on Tuesday to review the annual budget and the plans for next year. ';

function articlePage(paragraphs: number, extraHead = ''): string {
  return `<html><head><title>Budget review</title>${extraHead}</head><body><nav>Home | About</nav><article><h1>Budget review</h1><p>${PARAGRAPH.repeat(2)}</p>${Array.from({ length: paragraphs }, (_, i) => `<p>${PARAGRAPH} Part ${i}.</p>`).join('')}</article></body></html>`;
}

/** A memory cache and a page server that count what the reader asks them. */
function fakes(pages: Record<string, FetchedPage> = {}) {
  const store = new Map<string, CacheEntry>();
  const fetched: string[] = [];
  const puts: CachePut[] = [];
  return {
    store,
    fetched,
    puts,
    options: {
      nowMs: () => NOW,
      fetchPage: async (url: string) => {
        fetched.push(url);
        const page = pages[url];
        if (!page) throw 'the page answered HTTP 404 — the site may block readers or require login';
        return page;
      },
      cacheGet: async (key: string) => store.get(key) ?? null,
      cachePut: async (put: CachePut) => {
        puts.push(put);
        store.set(put.key, { key: put.key, source_url: put.sourceUrl, kind: put.kind, ...put.article, created_at: NOW });
      },
    },
  };
}

const entry = (over: Partial<CacheEntry>): CacheEntry => ({
  key: 'k',
  source_url: 'https://news.example/budget',
  title: 'Cached budget',
  author: '',
  published: '',
  markdown: 'Cached text.',
  excerpt: 'Cached text.',
  kind: 'article',
  created_at: NOW - DAY,
  ...over,
});

describe('readUrl', () => {
  const url = 'https://news.example/budget';
  const page: FetchedPage = { finalUrl: url, kind: 'html', contentType: 'text/html', body: articlePage(4) };

  it('extracts the article, stores it and answers it as not cached', async () => {
    const f = fakes({ [url]: page });
    const doc = await readUrl(`${url}?utm_source=mail#top`, f.options);
    expect(f.fetched).toEqual([url]);
    expect(doc).toMatchObject({ key: urlCacheKey(url), sourceUrl: url, title: 'Budget review', kind: 'article', cached: false });
    expect(doc.markdown).toMatch(/for next year\. +Part 3\.$/);
    expect(doc.markdown).not.toContain('Home | About');
    expect(doc.chunks[0].startsWith('[Source: Budget review (news.example)]\n')).toBe(true);
    expect(f.puts).toEqual([{ key: doc.key, sourceUrl: url, kind: 'article', article: expect.objectContaining({ title: 'Budget review', markdown: doc.markdown }) }]);
  });

  it.each([
    ['29 days', 29 * DAY, true],
    ['31 days', 31 * DAY, false],
  ])('answers a cache entry of %s from the cache: %s', async (_, age, fromCache) => {
    const f = fakes({ [url]: page });
    f.store.set(urlCacheKey(url), entry({ created_at: NOW - age }));
    const doc = await readUrl(url, f.options);
    expect(doc.cached).toBe(fromCache);
    expect(f.fetched).toEqual(fromCache ? [] : [url]);
    if (fromCache) expect(doc).toMatchObject({ title: 'Cached budget', chunks: ['[Source: Cached budget (news.example)]\nCached text.'] });
  });

  it.each([
    ['empty markdown', entry({ markdown: '' })],
    ['no creation time', entry({ created_at: 0 })],
  ])('fetches again over an entry with %s, and over a failing cache', async (_, stale) => {
    const f = fakes({ [url]: page });
    f.store.set(urlCacheKey(url), stale);
    expect((await readUrl(url, f.options)).cached).toBe(false);
    const failing = { ...f.options, cacheGet: async () => Promise.reject('cannot read extract cache: busy'), cachePut: async () => Promise.reject('full') };
    expect((await readUrl(url, failing)).kind).toBe('article');
  });

  it('refuses a text that is no link, and passes host refusals through unchanged', async () => {
    const f = fakes();
    await expect(readUrl('http://', f.options)).rejects.toThrow('"http://" is not a readable link.');
    await expect(readUrl('https://missing.example/', f.options)).rejects.toBe(
      'the page answered HTTP 404 — the site may block readers or require login',
    );
  });

  it('reads a PDF link by the name of its final address and keeps its bytes for the preview', async () => {
    const bytes = await makePdf(1, () => ['Annual figures for the whole year']);
    const pdfUrl = 'https://files.example/get?id=7';
    const f = fakes({
      [pdfUrl]: { finalUrl: 'https://cdn.example/docs/report.pdf?download=1', kind: 'pdf', contentType: 'application/pdf', body: Buffer.from(bytes).toString('base64') },
    });
    const doc = await readUrl(pdfUrl, f.options);
    expect(doc).toMatchObject({ title: 'report', kind: 'pdf', sourceUrl: 'https://cdn.example/docs/report.pdf?download=1', cached: false });
    expect(doc.markdown).toBe('## Page 1\n\nAnnual figures for the whole year');
    expect(doc.chunks).toEqual(['[Source: report (files.example)]\n## Page 1\n\nAnnual figures for the whole year']);
    expect(pdfBytesCache.get(doc.key)).toEqual(bytes);
    expect(f.puts[0]).toMatchObject({ kind: 'pdf', sourceUrl: 'https://cdn.example/docs/report.pdf?download=1' });
  });

  it('reads outside the desktop app only with a link opened in a browser instead', async () => {
    await expect(readUrl('https://news.example/x', { cacheGet: async () => null })).rejects.toBe(NO_DESKTOP_FETCH_MESSAGE);
  });

  it('fetches and caches through the host commands inside the desktop app', async () => {
    const bridge = installFakeBridge({
      research_cache_get: () => null,
      research_fetch: () => ({ final_url: 'https://news.example/budget', kind: 'html', content_type: 'text/html', body: articlePage(4) }),
      research_cache_put: () => null,
    });
    const doc = await readUrl('HTTPS://News.Example/budget?b=1&a=2');
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['research_cache_get', 'research_fetch', 'research_cache_put']);
    expect(bridge.calls[0].args).toEqual({ key: urlCacheKey('https://news.example/budget?a=2&b=1') });
    expect(bridge.calls[1].args).toEqual({ url: 'https://news.example/budget?a=2&b=1' });
    expect(bridge.calls[2].args).toMatchObject({ key: doc.key, sourceUrl: 'https://news.example/budget', kind: 'article', title: 'Budget review', author: '', published: '' });
    bridge.handlers.research_cache_get = () => ({ key: doc.key, source_url: doc.sourceUrl, markdown: doc.markdown, title: doc.title, created_at: Date.now() - DAY });
    const again = await readUrl('https://news.example/budget?a=2&b=1');
    expect(again).toMatchObject({ cached: true, kind: 'article', title: 'Budget review', author: '' });
  });
});

describe('article fallback', () => {
  const base = 'https://www.news.example/x';

  it('falls back to the meta description when the article is short', () => {
    const body = `<html><head><title>Doc title</title><meta name="twitter:title" content="Tw title"><meta property="og:title" content=" OG title ">
      <meta name="description" content="Plain description"></head><body><article><p>${'x'.repeat(279)}</p></article></body></html>`;
    expect(extractArticle(body, base)).toEqual({
      kind: 'fallback',
      article: { title: 'OG title', author: '', published: '', excerpt: 'Plain description', markdown: 'Plain description' },
    });
  });

  it('keeps the article at 280 characters of Markdown', () => {
    const body = `<html><head><title>Doc title</title></head><body><article><p>${'x'.repeat(280)}</p></article></body></html>`;
    expect(extractArticle(body, base)).toMatchObject({ kind: 'article', article: { title: 'Doc title', markdown: 'x'.repeat(280) } });
  });

  it('says the page needs scripts or a login when it has neither body nor description', () => {
    expect(extractArticle('<html><head></head><body><div id="app"></div></body></html>', base)).toEqual({
      kind: 'fallback',
      article: { title: 'news.example', author: '', published: '', excerpt: NO_BODY_EXCERPT, markdown: NO_BODY_EXCERPT },
    });
    expect(NO_BODY_EXCERPT).toBe('Extraction found no readable body — the page may need JavaScript or a login.');
  });

  it('answers the unreadable-page text when parsing fails', () => {
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString').mockImplementation(() => {
      throw new Error('parser gone');
    });
    expect(extractArticle('<p>x</p>', base)).toEqual({
      kind: 'fallback',
      article: { title: 'news.example', author: '', published: '', excerpt: UNREADABLE_PAGE_EXCERPT, markdown: '' },
    });
    parse.mockRestore();
  });
});

describe('readAttachment', () => {
  it('extracts once and answers the same bytes from the cache, even months later', async () => {
    const f = fakes();
    const bytes = makeWorkbook([['Costs', [['a', 'b']]]]);
    const first = await readAttachment('costs.xlsx', bytes, f.options);
    expect(first).toMatchObject({ sourceUrl: 'costs.xlsx', title: 'costs', kind: 'xlsx', cached: false });
    expect(first.chunks).toEqual(['[Source: costs]\n## Costs\n\n| a | b |\n| --- | --- |']);
    f.store.set(first.key, { ...f.store.get(first.key)!, created_at: NOW - 400 * DAY });
    const second = await readAttachment('costs.xlsx', bytes.slice(), f.options);
    expect(second).toMatchObject({ key: first.key, cached: true, markdown: first.markdown, chunks: first.chunks });
    expect(f.puts).toHaveLength(1);
  });

  it('answers the no-text-layer excerpt for a scanned PDF and keeps its bytes', async () => {
    const f = fakes();
    const bytes = await makePdf(2, () => []);
    const doc = await readAttachment('scan.pdf', bytes, f.options);
    expect(doc).toMatchObject({ kind: 'pdf', excerpt: SCANNED_EXCERPT, markdown: '', chunks: [] });
    expect(pdfBytesCache.get(doc.key)).toEqual(bytes);
  });

  it('passes document refusals through', async () => {
    await expect(readAttachment('notes.txt', new Uint8Array([1]), fakes().options)).rejects.toThrow(
      '"notes.txt" is not a readable document (pdf, docx, xlsx, pptx).',
    );
  });
});

describe('research_read_url', () => {
  const context = {} as Parameters<ReturnType<typeof researchReadUrlExecutor>>[1];

  it.each([
    [{ url: 'file:///etc/passwd' }, 'Only http(s) URLs can be read.'],
    [{ url: 'javascript:alert(1)' }, 'Only http(s) URLs can be read.'],
    [{}, 'Tool argument "url" must be a non-empty string.'],
  ])('refuses %j without reading', async (args, message) => {
    const f = fakes();
    await expect(researchReadUrlExecutor(f.options)(args, context)).rejects.toThrow(message);
    expect(f.fetched).toEqual([]);
  });

  it('answers the title line and the research context', async () => {
    const url = 'https://news.example/budget';
    const f = fakes({ [url]: { finalUrl: url, kind: 'html', contentType: 'text/html', body: articlePage(4) } });
    const result = await researchReadUrlExecutor(f.options)({ url: 'HTTPS://news.example/budget' }, context);
    expect(result.ok).toBe(true);
    const [header, ...rest] = result.output.split('\n');
    expect(JSON.parse(header)).toEqual({ title: 'Budget review', url });
    expect(result.source).toEqual({ title: 'Budget review', url });
    expect(rest.join('\n').startsWith('Research material (quote briefly, never reproduce in full):\n\n[Source: Budget review (news.example)]\n')).toBe(true);
  });

  it('answers the excerpt when the page gave no text', async () => {
    const url = 'https://app.example/';
    const f = fakes({ [url]: { finalUrl: url, kind: 'html', contentType: 'text/html', body: '<p>x</p>' } });
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString').mockImplementation(() => {
      throw new Error('parser gone');
    });
    const result = await researchReadUrlExecutor(f.options)({ url }, context);
    parse.mockRestore();
    expect(result.output).toBe(`{"title":"app.example","url":"https://app.example/"}\n${UNREADABLE_PAGE_EXCERPT}`);
  });
});
