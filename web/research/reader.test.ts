import { describe, expect, it } from 'vitest';
import {
  canonicalizeUrl,
  chunkLabel,
  displayHost,
  documentKind,
  extractUrls,
  fileCacheKey,
  fnv1a,
  formatResearchContext,
  researchChunks,
  sourceLine,
  urlCacheKey,
  urlExtension,
  type ResearchDocument,
} from './reader';

describe('canonicalizeUrl', () => {
  it.each([
    ['HTTPS://Example.COM/a?c=1&b=2#top', 'https://example.com/a?b=2&c=1'],
    ['https://example.com/a?utm_source=x&b=2&UTM_Medium=y&fbclid=1&GCLID=2&msclkid=3&ref=4&Source=5&c=1', 'https://example.com/a?b=2&c=1'],
    ['  https://example.com/a?b=2&c=1  ', 'https://example.com/a?b=2&c=1'],
    ['https://example.com/a?z=1&a=2&z=0', 'https://example.com/a?a=2&z=1&z=0'],
    ['https://example.com/a?utm_campaign=only', 'https://example.com/a'],
    ['https://example.com', 'https://example.com/'],
    ['https://example.com/Path/Kept', 'https://example.com/Path/Kept'],
  ])('%s → %s', (input, canonical) => {
    expect(canonicalizeUrl(input)).toBe(canonical);
  });

  it('throws for a text that is no link', () => {
    expect(() => canonicalizeUrl('not a link')).toThrow();
  });
});

describe('cache keys', () => {
  it('hashes with 32-bit FNV-1a written as 8 hex digits', () => {
    expect(fnv1a('')).toBe('811c9dc5');
    expect(fnv1a('a')).toBe('e40c292c');
  });

  it('gives links that differ only in case, fragment, tracking and order one key', () => {
    const variants = [
      'https://example.com/a?b=2&c=1',
      'HTTPS://EXAMPLE.com/a?c=1&b=2',
      'https://example.com/a?b=2&c=1#part',
      'https://example.com/a?utm_source=news&c=1&b=2&ref=x',
    ];
    for (const url of variants) expect(urlCacheKey(url)).toBe('url:abd9c4ac');
    expect(urlCacheKey('https://example.com/')).toBe('url:e0fbd8b4');
  });

  it('keys a file by a digest of its name, length and every byte', async () => {
    expect(await fileCacheKey('Notes.PDF', new Uint8Array([1, 2, 3]))).toBe(
      'file:8275463991616f47ebc518a63a42bc6db434b25585cb6cec843d98b9b70c3a1a',
    );
    // Two large files equal in their first and last 4,096 bytes still differ.
    const a = new Uint8Array(20_000).fill(7);
    const b = a.slice();
    b[10_000] = 8;
    expect(await fileCacheKey('x.pdf', a)).not.toBe(await fileCacheKey('x.pdf', b));
    expect(await fileCacheKey('x.pdf', a)).toBe(await fileCacheKey('X.pdf', a.slice()));
  });
});

describe('link helpers', () => {
  it('extracts http(s) links in order, once, without trailing sentence marks', () => {
    expect(
      extractUrls('See https://a.example/x?y=1. And (http://b.example/p), "https://a.example/x?y=1"; ftp://c.example HTTPS://d.example'),
    ).toEqual(['https://a.example/x?y=1', 'http://b.example/p']);
  });

  it.each([
    ['report.PDF', 'pdf'],
    ['https://x.example/report.pdf?download=1#p', 'pdf'],
    ['archive.tar.gz', 'gz'],
    ['noext', ''],
    ['trailing.', ''],
  ])('urlExtension(%s) = %s', (text, ext) => {
    expect(urlExtension(text)).toBe(ext);
  });

  it.each([
    ['a.pdf', 'pdf'],
    ['b.DOCX', 'docx'],
    ['c.doc', 'docx'],
    ['report.CSV', 'xlsx'],
    ['d.xls', 'xlsx'],
    ['e.xlsx', 'xlsx'],
    ['f.pptx', 'pptx'],
    ['notes.txt', null],
  ])('documentKind(%s) = %s', (name, kind) => {
    expect(documentKind(name)).toBe(kind);
  });

  it('names hosts without www and labels chunks by title and host', () => {
    expect(displayHost('https://WWW.Example.com/x')).toBe('example.com');
    expect(displayHost('nope')).toBeNull();
    expect(chunkLabel('Title', 'https://www.example.com/a')).toBe('Title (example.com)');
    expect(chunkLabel('', 'https://example.com/a')).toBe('example.com');
    expect(chunkLabel('example.com', 'https://example.com/a')).toBe('example.com');
    expect(chunkLabel('Notes', 'not a url')).toBe('Notes (not a url)');
  });
});

describe('researchChunks', () => {
  it('cuts a 10,000-character paragraph into four pieces and takes two within the budget', () => {
    const chunks = researchChunks('x'.repeat(10_000), 'L');
    expect(chunks).toEqual([`[Source: L]\n${'x'.repeat(3200)}`, `[Source: L]\n${'x'.repeat(3200)}`]);
  });

  it('joins short paragraphs with a blank line up to 3,200 characters', () => {
    const a = 'a'.repeat(1600);
    const b = 'b'.repeat(1598);
    const c = 'c'.repeat(10);
    // a + 2 + b is exactly 3,200; c starts the next piece.
    expect(researchChunks(`${a}\n\n\n${b}\n\n  \n\n${c}`, 'L')).toEqual([`[Source: L]\n${a}\n\n${b}`, `[Source: L]\n${c}`]);
  });

  it('always takes the first piece and nothing for blank Markdown', () => {
    expect(researchChunks('  \n\n ', 'L')).toEqual([]);
    expect(researchChunks('short', 'L')).toEqual(['[Source: L]\nshort']);
  });

  it('takes pieces until the budget of 2,000 tokens is spent', () => {
    // 812 + 812 + (364 + 12) is exactly 2,000; the last piece is left out.
    const paragraphs = ['x'.repeat(3200), 'y'.repeat(3200), 'z'.repeat(1456), 'w'.repeat(3200)];
    const chunks = researchChunks(paragraphs.join('\n\n'), 'L');
    expect(chunks.map((c) => c.length - '[Source: L]\n'.length)).toEqual([3200, 3200, 1456]);
  });
});

const doc = (over: Partial<ResearchDocument>): ResearchDocument => ({
  key: 'k',
  sourceUrl: 'https://example.com/a',
  title: 'T',
  author: '',
  published: '',
  excerpt: '',
  markdown: '',
  kind: 'article',
  cached: false,
  chunks: [],
  ...over,
});

describe('context and source lines', () => {
  it('formats every chunk under the heading, or nothing', () => {
    expect(formatResearchContext([doc({}), doc({})])).toBe('');
    expect(formatResearchContext([doc({ chunks: ['one'] }), doc({ chunks: ['two', 'three'] })])).toBe(
      'Research material (quote briefly, never reproduce in full):\n\none\n\ntwo\n\nthree',
    );
  });

  it('names a link by its address and a file by its title', () => {
    expect(sourceLine(doc({}))).toBe('Source: T — https://example.com/a');
    expect(sourceLine(doc({ sourceUrl: 'notes.pdf', title: 'notes' }))).toBe('Source: attached file "notes"');
  });
});
