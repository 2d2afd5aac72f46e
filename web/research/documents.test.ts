import { beforeAll, describe, expect, it, vi } from 'vitest';
import { createPdfBytesCache, declaredZipSize, pdfPageText, readDocument, type PdfTextItem } from './documents';
import { buildDocument } from '@/workspace/documentBuilder';
import { htmlToMarkdown } from './markdown';
import { makeDocx, makePdf, makePptx, makeWorkbook, makeZipBomb, runPdfWorkerInThread } from './__fixtures__/documents';

// pdf.js parses in this thread here, which is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });
beforeAll(runPdfWorkerInThread);

describe('readDocument refusals', () => {
  it.each([
    ['notes.txt', new Uint8Array([1]), '"notes.txt" is not a readable document (pdf, docx, xlsx, pptx).'],
    ['empty.pdf', new Uint8Array(0), '"empty.pdf" is empty.'],
    ['big.pdf', new Uint8Array(26_214_401), '"big.pdf" exceeds the 25 MB reader limit.'],
    ['old.doc', new Uint8Array([0xd0, 0xcf, 0x11, 0xe0]), '"old.doc" is an old Word document (.doc), which the reader cannot read — save it as .docx and attach it again.'],
  ])('%s', async (name, bytes, message) => {
    await expect(readDocument(name, bytes)).rejects.toThrow(message);
  });

  it.each(['bomb.docx', 'bomb.xlsx', 'bomb.pptx'])('refuses the zip bomb %s before unpacking it', async (name) => {
    const bomb = await makeZipBomb('ppt/slides/slide1.xml');
    expect(bomb.length).toBeLessThan(100_000);
    expect(declaredZipSize(bomb)).toBe(26_214_401);
    await expect(readDocument(name, bomb)).rejects.toThrow(`"${name}" unpacks to more than the 25 MB reader limit.`);
  });

  it('counts a ZIP without a readable directory as too large', () => {
    expect(declaredZipSize(new Uint8Array([0x50, 0x4b, 3, 4, 0, 0]))).toBe(Infinity);
  });
});

describe('pdfPageText', () => {
  // Runs of a 10-point font on baselines y, starting at x, as wide as given.
  const run = (str: string, x: number, width: number, y = 700, hasEOL = false): PdfTextItem => ({
    str,
    transform: [10, 0, 0, 10, x, y],
    width,
    height: 10,
    hasEOL,
  });

  it.each<[string, PdfTextItem[], string]>([
    ['touching runs join without a blank', [run('Привет', 0, 40), run(',', 40, 3), run(' ', 43, 3), run('мир', 46, 20), run('!', 66, 3)], 'Привет, мир!'],
    ['a visible gap is one blank', [run('Name', 0, 25), run('Total', 60, 25)], 'Name Total'],
    ['a kerning gap is no blank', [run('Wo', 0, 12), run('rd', 12.5, 10)], 'Word'],
    ['a run on another baseline starts a line', [run('First', 0, 25), run('Second', 0, 30, 686)], 'First\nSecond'],
    ['a subscript on the same line stays on it', [run('H', 0, 7), run('2', 7, 4, 697), run('O', 11, 7)], 'H2O'],
    ['an end of line is kept, blank lines too', [run('a', 0, 5, 700, true), run('', 0, 0, 700, true), run('b', 0, 5, 672)], 'a\n\nb'],
    ['blank runs never stack up', [run('a', 0, 5), run(' ', 5, 3), run(' ', 8, 3), run('b', 30, 5)], 'a b'],
    ['nothing', [], ''],
  ])('%s', (_name, items, text) => {
    expect(pdfPageText(items)).toBe(text);
  });
});

describe('readDocument by kind', () => {
  it('reads PDF pages as sections and names the file as title', async () => {
    const bytes = await makePdf(3, (n) => (n === 2 ? [] : [`Heading of page ${n}`, `Body text number ${n} is long enough.`]));
    const doc = await readDocument('reports/Annual Report.pdf', bytes);
    expect(doc).toMatchObject({ kind: 'pdf', title: 'Annual Report', pageCount: 3, scanned: false });
    expect(doc.markdown).toBe(
      '## Page 1\n\nHeading of page 1\nBody text number 1 is long enough.\n\n' +
        '## Page 3\n\nHeading of page 3\nBody text number 3 is long enough.',
    );
    expect(doc.markdown).not.toContain('## Page 2');
  });

  it('reads a 350-page PDF to page 300 and says so', async () => {
    const bytes = await makePdf(350, (n) => [`Page text ${n} with enough characters`]);
    const doc = await readDocument('long.pdf', bytes);
    expect(doc.pageCount).toBe(350);
    expect(doc.markdown.match(/^## Page \d+$/gm)).toHaveLength(300);
    expect(doc.markdown).toContain('## Page 300\n\nPage text 300');
    expect(doc.markdown).not.toContain('## Page 301');
    expect(doc.markdown.endsWith('*(showing 300 of 350 pages)*')).toBe(true);
  }, 60_000);

  it('joins the runs of a page written with fonts split by script the way the page shows them', async () => {
    const bytes = await buildDocument('pdf', 'Отчёт', 'Привет, мир! Это тест.\n\nΓειά σου, κόσμε; ok.');
    const doc = await readDocument('otchet.pdf', bytes);
    expect(doc.markdown).toBe('## Page 1\n\nОтчёт\nПривет, мир! Это тест.\nΓειά σου, κόσμε; ok.');
  });

  it('marks a PDF without text as scanned', async () => {
    const doc = await readDocument('scan.pdf', await makePdf(2, () => []));
    expect(doc).toMatchObject({ markdown: '', scanned: true, pageCount: 2 });
  });

  it('reads a PDF where streams cannot be iterated with for await, as in WebKitGTK', async () => {
    const proto = ReadableStream.prototype as unknown as Record<PropertyKey, unknown>;
    const saved = { values: proto.values, iterator: proto[Symbol.asyncIterator] };
    delete proto.values;
    delete proto[Symbol.asyncIterator];
    try {
      const doc = await readDocument('plain.pdf', await makePdf(1, () => ['Text behind a bare stream']));
      expect(doc.markdown).toBe('## Page 1\n\nText behind a bare stream');
    } finally {
      Object.assign(proto, { values: saved.values, [Symbol.asyncIterator]: saved.iterator });
    }
  });

  it('throws when pdf.js cannot open the bytes', async () => {
    await expect(readDocument('broken.pdf', new TextEncoder().encode('not a pdf at all'))).rejects.toBeTruthy();
  });

  it('reads DOCX headings, bold text and tables', async () => {
    const doc = await readDocument('plan.docx', await makeDocx());
    expect(doc).toMatchObject({ kind: 'docx', title: 'plan', pageCount: 1, scanned: false });
    expect(doc.markdown).toBe(
      '# Quarterly plan\n\nRevenue grew in **every** region.\n\n| Region | Sales |\n| --- | --- |\n| North\\|East | 12 |',
    );
  });

  it('reads sheets as tables, padding rows and escaping bars', async () => {
    const bytes = makeWorkbook([
      ['Costs', [['Item', 'Amount', 'Note'], ['a|b', 3], [null, 4.5, 'x']]],
      ['Blank', []],
    ]);
    const doc = await readDocument('book.xlsx', bytes);
    expect(doc).toMatchObject({ kind: 'xlsx', title: 'book', pageCount: 1 });
    expect(doc.markdown).toBe(
      '## Costs\n\n| Item | Amount | Note |\n| --- | --- | --- |\n| a\\|b | 3 |  |\n|  | 4.5 | x |',
    );
  });

  it('caps a workbook at 10 sheets and 200 rows each', async () => {
    const rows = Array.from({ length: 250 }, (_, i) => [`r${i + 1}`]);
    const sheets: Array<[string, unknown[][]]> = Array.from({ length: 12 }, (_, i) => [`S${i + 1}`, i === 0 ? rows : [['v']]]);
    const doc = await readDocument('many.xlsx', makeWorkbook(sheets));
    expect(doc.pageCount).toBe(10);
    expect(doc.markdown.match(/^## S\d+$/gm)).toEqual(['## S1', '## S2', '## S3', '## S4', '## S5', '## S6', '## S7', '## S8', '## S9', '## S10']);
    expect(doc.markdown).toContain('| r200 |');
    expect(doc.markdown).not.toContain('| r201 |');
    expect(doc.markdown.endsWith('*(showing 10 of 12 sheets)*')).toBe(true);
  });

  it('reads a CSV attachment as a spreadsheet', async () => {
    const doc = await readDocument('report.CSV', new TextEncoder().encode('name,count\nalpha,1\n'));
    expect(doc.markdown).toBe('## Sheet1\n\n| name | count |\n| --- | --- |\n| alpha | 1 |');
  });

  describe('text sheets keep their characters', () => {
    const rows = 'city,country,note\nМосква,Россия,13000000\nΑθήνα,Ελλάδα,café\n東京,日本,Ñandú\n';
    const expected =
      '## Sheet1\n\n| city | country | note |\n| --- | --- | --- |\n' +
      '| Москва | Россия | 13000000 |\n| Αθήνα | Ελλάδα | café |\n| 東京 | 日本 | Ñandú |';
    const utf16 = (text: string, bigEndian: boolean) => {
      const bytes = [bigEndian ? 0xfe : 0xff, bigEndian ? 0xff : 0xfe];
      for (let i = 0; i < text.length; i++) {
        const unit = text.charCodeAt(i);
        bytes.push(...(bigEndian ? [unit >> 8, unit & 0xff] : [unit & 0xff, unit >> 8]));
      }
      return new Uint8Array(bytes);
    };
    const utf8 = (text: string) => new TextEncoder().encode(text);
    it.each([
      ['UTF-8 without BOM', 'cities.csv', utf8(rows), expected],
      ['UTF-8 with BOM', 'cities.csv', new Uint8Array([0xef, 0xbb, 0xbf, ...utf8(rows)]), expected],
      ['UTF-16 LE with BOM', 'cities.csv', utf16(rows, false), expected],
      ['UTF-16 BE with BOM', 'cities.csv', utf16(rows, true), expected],
      ['tab-separated UTF-8', 'cities.xls', utf8(rows.replaceAll(',', '\t')), expected],
      // Not UTF-8 (an old single-byte export): read in SheetJS's code page.
      ['Latin-1 bytes', 'old.csv', new Uint8Array([...utf8('name,note\ncaf'), 0xe9, ...utf8(',ok\n')]), '## Sheet1\n\n| name | note |\n| --- | --- |\n| café | ok |'],
    ])('%s', async (_label, name, bytes, markdown) => {
      expect((await readDocument(name, bytes)).markdown).toBe(markdown);
    });
  });

  it('reads slides in number order and skips slides without text', async () => {
    const bytes = await makePptx([
      [10, ['Tenth']],
      [2, ['  Second  ', ' ', 'More']],
      [1, ['First']],
      [3, []],
    ]);
    const doc = await readDocument('deck.pptx', bytes);
    expect(doc).toMatchObject({ kind: 'pptx', pageCount: 4 });
    expect(doc.markdown).toBe('## Slide 1\n\nFirst\n\n## Slide 2\n\nSecond\n\nMore\n\n## Slide 4\n\nTenth');
    const empty = await readDocument('empty.pptx', await makePptx([[1, []]]));
    expect(empty.markdown).toBe('*(no extractable text in this deck)*');
  });
});

describe('pdfBytesCache', () => {
  it('keeps the newest eight and does not reorder on get', () => {
    const cache = createPdfBytesCache();
    const bytes = (n: number) => new Uint8Array([n]);
    for (let n = 1; n <= 8; n++) cache.put(`k${n}`, bytes(n));
    expect(cache.get('k1')).toEqual(bytes(1));
    cache.put('k2', bytes(22)); // re-put makes k2 the newest
    cache.put('k9', bytes(9)); // drops k1, the oldest, although it was read
    expect(cache.get('k1')).toBeNull();
    expect(cache.get('k2')).toEqual(bytes(22));
    cache.put('k10', bytes(10)); // drops k3
    expect(cache.get('k3')).toBeNull();
    expect(cache.get('k4')).toEqual(bytes(4));
  });
});

describe('htmlToMarkdown', () => {
  const md = (html: string) => htmlToMarkdown(new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html').body);

  it.each([
    ['<h2>  A   title </h2><p>Text <b> bold </b> and <em>it</em>.</p>', '## A title\n\nText **bold** and *it*.'],
    ['<nav>menu</nav><script>x()</script><p>kept</p><footer>f</footer>', 'kept'],
    ['<ul><li>one</li><li>two<br>lines</li></ul><ol><li>a</li><li>b</li></ol>', '- one\n- two\nlines\n\n1. a\n2. b'],
    ['<table><tr><th>A</th><th>B|C</th></tr><tr><td></td></tr><tr></tr></table>', '| A | B\\|C |\n| --- | --- |\n|   |   |'],
    ['<pre>\n\nline 1\n  line 2\n</pre>', '```\nline 1\n  line 2\n```'],
    ['<p>Use <code>npm  ci</code></p>', 'Use `npm ci`'],
    ['<blockquote><p>one</p><p>two</p></blockquote>', '> one\n>\n> two'],
    ['<a href="https://x.example/a">site</a> <a href="HTTP://x.example">HTTP://x.example</a> <a href="/rel">rel</a> <a href="https://x"></a>', '[site](https://x.example/a) HTTP://x.example rel'],
    ['<img alt=" chart "><img>', '*[chart]**[image]*'],
    ['<p>a</p><hr><p>b</p>', 'a\n\n---\n\nb'],
    ['<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>', '<script>alert(1)</script>'],
  ])('%s', (html, markdown) => {
    expect(md(html)).toBe(markdown);
  });

  it('answers the plain text when the conversion throws', () => {
    const body = new DOMParser().parseFromString('<body><p>one   two</p><p>three</p></body>', 'text/html').body;
    const spy = vi.spyOn(body, 'childNodes', 'get').mockImplementation(() => {
      throw new Error('broken tree');
    });
    expect(htmlToMarkdown(body)).toBe('one twothree');
    spy.mockRestore();
  });
});
