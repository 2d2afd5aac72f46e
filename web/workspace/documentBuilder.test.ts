// @vitest-environment node
// The three writers read back by real readers: pdftotext for the PDF, the
// document XML unpacked with unzip for DOCX, SheetJS for XLSX. The PDF layout
// (fonts, sizes, page breaks) is checked on the placed lines themselves.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { PDFDocument, StandardFonts, type PDFFont } from 'pdf-lib';
import { read, utils } from '@e965/xlsx';
import { BODY_TOO_LONG, EMPTY_BODY, buildDocument, buildDocumentFile, isDocumentFormat } from './documentBuilder';
import { parseBlocks } from './documentMarkdown';
import { COLUMN_WIDTH, MARGIN, TOP, layoutPdf, type PdfFontName, type PlacedLine } from './documentPdf';
import { UNREADABLE_WRITER_RESULT, workbookBytes, writeXlsx } from './documentXlsx';

const scratch = mkdtempSync(join(tmpdir(), 'orvane-doc-'));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

function saved(bytes: Uint8Array, name: string): string {
  const path = join(scratch, name);
  writeFileSync(path, bytes);
  return path;
}

const pdfText = (bytes: Uint8Array) => execFileSync('pdftotext', ['-layout', saved(bytes, 'doc.pdf'), '-'], { encoding: 'utf8' });
/** Base names of the fonts a PDF uses, without a subset tag, sorted. */
const pdfFonts = (bytes: Uint8Array) =>
  execFileSync('pdffonts', [saved(bytes, 'fonts.pdf')], { encoding: 'utf8' })
    .split('\n')
    .slice(2)
    .filter((line) => line.trim() !== '')
    .map((line) => line.split(/\s+/)[0].replace(/^[A-Z]{6}\+/, ''))
    .sort();
const docxXml = (bytes: Uint8Array) => execFileSync('unzip', ['-p', saved(bytes, 'doc.docx'), 'word/document.xml'], { encoding: 'utf8' });

async function realWidths(): Promise<(font: PdfFontName, text: string, size: number) => number> {
  const doc = await PDFDocument.create();
  const fonts: Record<PdfFontName, PDFFont> = {
    Helvetica: await doc.embedFont(StandardFonts.Helvetica),
    'Helvetica-Bold': await doc.embedFont(StandardFonts.HelveticaBold),
    Courier: await doc.embedFont(StandardFonts.Courier),
  };
  return (font, text, size) => fonts[font].widthOfTextAtSize(text, size);
}

async function layoutOf(markdown: string, title = 'T'): Promise<PlacedLine[]> {
  return layoutPdf(title, parseBlocks(markdown), await realWidths());
}

describe('buildDocument', () => {
  it.each([
    ['pdf', '   \n\t ', EMPTY_BODY],
    ['docx', 'x'.repeat(200_001), BODY_TOO_LONG],
    ['odt', 'body', 'Unknown document format "odt" — use pdf, docx, or xlsx.'],
  ])('%s refuses with the sentence', async (format, body, message) => {
    await expect(buildDocument(format, 'T', body)).rejects.toThrow(message);
  });

  it('takes a body of exactly 200,000 characters, counted as characters', async () => {
    await expect(buildDocument('pdf', 'T', 'x'.repeat(200_000))).resolves.toBeInstanceOf(Uint8Array);
    await expect(buildDocument('pdf', 'T', '\u{1F600}'.repeat(150_000))).resolves.toBeInstanceOf(Uint8Array);
  }, 60_000);

  it('knows its formats', () => {
    expect(['pdf', 'docx', 'xlsx', 'PDF', 'txt', undefined].map(isDocumentFormat)).toEqual([true, true, true, false, false, false]);
  });
});

describe('PDF', () => {
  it('reads back with its title, text and metadata; odd characters become a visible replacement', async () => {
    const markdown = [
      '## Skills',
      'Built **fast** tools, see [site](https://example.test)',
      '- Ship \u{1F680} often \u2014 \u4E2D\u6587',
      '| Name | Role |',
      '|---|---|',
      '| Ada | Lead |',
      '```',
      'def f():',
      '\treturn 1',
      '```',
    ].join('\n');
    const bytes = await buildDocument('pdf', '  Mira Okonjo \u2014 Resume ', markdown);
    const text = pdfText(bytes);
    expect(text).toContain('Mira Okonjo \u2014 Resume');
    expect(text).toContain('Skills');
    expect(text).toMatch(/Built fast tools, see site\s/);
    expect(text).toContain('\u2022 Ship ? often \u2014 ??');
    expect(text).toMatch(/Name\s+\|\s+Role/);
    expect(text).toMatch(/Ada\s+\|\s+Lead/);
    expect(text).toMatch(/\n\s*return 1/);
    const doc = await PDFDocument.load(bytes, { updateMetadata: false });
    expect(doc.getTitle()).toBe('Mira Okonjo \u2014 Resume');
    expect(doc.getProducer()).toBe('Orvane Bot document_export');
    expect(doc.getPage(0).getSize()).toEqual({ width: 595, height: 842 });
  });

  it('draws Cyrillic, Greek and accented Latin in every style through embedded fonts, and counts what no font has', async () => {
    const markdown = [
      '## Опыт работы',
      'Разработчик в **Москве**; ελληνικά κείμενα; Łódź, Dvořák, Őrség.',
      '**Ключевые навыки**',
      '- Γλώσσες: русский',
      '| Язык | Уровень |',
      '|---|---|',
      '| Ελληνικά | родной |',
      '```',
      'печать("привет") \u{1F680}',
      '```',
      'Ничего \u4E2D\u6587 \u{1F680}',
    ].join('\n');
    const built = await buildDocumentFile('pdf', 'Резюме — Ωμέγα', markdown);
    const text = pdfText(built.bytes);
    for (const part of [
      'Резюме — Ωμέγα',
      'Опыт работы',
      'Разработчик в Москве; ελληνικά κείμενα; Łódź, Dvořák, Őrség.',
      'Ключевые навыки',
      '\u2022 Γλώσσες: русский',
      'печать("привет") ?',
      'Ничего ?? ?',
    ]) {
      expect(text).toContain(part);
    }
    expect(text).toMatch(/Язык\s+\|\s+Уровень/);
    expect(text).toMatch(/Ελληνικά\s+\|\s+родной/);
    expect(built.undrawable).toEqual(['\u{1F680}', '\u4E2D', '\u6587', '\u{1F680}']);
    expect((await PDFDocument.load(built.bytes, { updateMetadata: false })).getTitle()).toBe('Резюме — Ωμέγα');
    // Only the font files that hold a needed character are embedded, subset.
    const fonts = pdfFonts(built.bytes);
    expect(fonts.filter((f) => f.startsWith('Inter')).length).toBeGreaterThan(1);
    expect(fonts.filter((f) => f.startsWith('Inter')).length).toBeLessThan(10);
  }, 60_000);

  it('embeds no font for a document the standard fonts can draw', async () => {
    const built = await buildDocumentFile('pdf', 'Café résumé', 'Zürich — naïve façade\n\n`crème`');
    expect(built.undrawable).toEqual([]);
    expect(pdfFonts(built.bytes)).toEqual(['Courier', 'Helvetica', 'Helvetica-Bold']);
    expect(pdfText(built.bytes)).toMatch(/Zürich — naïve façade\s+crème/);
  });

  it('picks the font from the runs and the size from the block', async () => {
    const lines = await layoutOf(
      ['# One', '## Two', '### Three', 'Built **fast** tools', '**Summary**', 'call `run()` now', '- item', '| h |', '|---|', '| r |'].join('\n'),
    );
    expect(lines.map((line) => [line.text, line.font, line.size])).toEqual([
      ['T', 'Helvetica-Bold', 20],
      ['One', 'Helvetica', 15],
      ['Two', 'Helvetica', 12.5],
      ['Three', 'Helvetica', 11],
      ['Built fast tools', 'Helvetica', 10.5],
      ['Summary', 'Helvetica-Bold', 10.5],
      ['call run() now', 'Courier', 10.5],
      ['\u2022  item', 'Helvetica', 10.5],
      ['h', 'Helvetica-Bold', 10],
      ['r', 'Courier', 9.5],
    ]);
    // Baselines: 1.2 × size below the last, plus the gaps after the title (8) and before a heading (6).
    expect(lines[0].y).toBeCloseTo(TOP - 24);
    expect(lines[1].y).toBeCloseTo(TOP - 24 - 8 - 6 - 18);
    expect(lines.every((line) => line.x === MARGIN)).toBe(true);
  });

  it('wraps prose at the column, keeps a long word whole and never wraps the title', async () => {
    const widthOf = await realWidths();
    const word = 'W'.repeat(60);
    const lines = await layoutOf(`${'lorem ipsum '.repeat(40)}\n\n${word}`, 'A title far longer than the column '.repeat(4));
    expect(lines[0].text.startsWith('A title far longer')).toBe(true);
    expect(widthOf('Helvetica-Bold', lines[0].text, 20)).toBeGreaterThan(COLUMN_WIDTH);
    const prose = lines.slice(1, -1);
    expect(prose.length).toBeGreaterThan(1);
    for (const line of prose) expect(widthOf('Helvetica', line.text, 10.5)).toBeLessThanOrEqual(COLUMN_WIDTH);
    expect(prose.map((line) => line.text).join(' ')).toBe('lorem ipsum '.repeat(40).trim());
    expect(lines.at(-1)?.text).toBe(word);
  });

  it('keeps code indentation and blank code lines', async () => {
    const lines = await layoutOf(['```', 'if x:', '    y  =  1', '', '        deep', '```'].join('\n'));
    expect(lines.slice(1).map((line) => line.text)).toEqual(['if x:', '    y  =  1', '', '        deep']);
  });

  it('continues on a new page at the top once a line would pass the bottom margin', async () => {
    const lines = await layoutOf(Array.from({ length: 120 }, (_, i) => `line ${i}`).join('\n'));
    const second = lines.findIndex((line) => line.page === 1);
    expect(second).toBeGreaterThan(1);
    expect(lines[second - 1].y - 1.2 * 10.5 - 3).toBeLessThan(MARGIN + 1.2 * 10.5);
    expect(lines[second].y).toBeCloseTo(TOP - 1.2 * 10.5);
    for (const line of lines) expect(line.y).toBeGreaterThanOrEqual(MARGIN);
    const bytes = await buildDocument('pdf', 'T', Array.from({ length: 120 }, (_, i) => `line ${i}`).join('\n'));
    expect((await PDFDocument.load(bytes)).getPageCount()).toBe(lines.at(-1)!.page + 1);
    expect(pdfText(bytes)).toContain('line 119');
  });
});

describe('DOCX', () => {
  it('writes the title, heading styles, bullets, marks, code font and tables as written', async () => {
    const bytes = await buildDocument(
      'docx',
      'Report',
      ['## Skills', '- item', 'Built **fast** and *calm* with `code`', '| A | B |', '|---|---|', '| 1 | 2 | 3 |', '```', '  x = 1', '```'].join('\n'),
    );
    const xml = docxXml(bytes);
    expect(xml).toMatch(/<w:pStyle w:val="Title"\/>.*?<w:t[^>]*>Report<\/w:t>/);
    expect(xml).toMatch(/<w:pStyle w:val="Heading2"\/>.*?<w:t[^>]*>Skills<\/w:t>/);
    expect(xml).toMatch(/<w:numPr>.*?<w:t[^>]*>item<\/w:t>/);
    expect(xml).toMatch(/<w:b\/>.*?<w:t[^>]*>fast<\/w:t>/);
    expect(xml).toMatch(/<w:i\/>.*?<w:t[^>]*>calm<\/w:t>/);
    expect(xml).toMatch(/Courier New.*?<w:t[^>]*>code<\/w:t>/);
    expect(xml).toMatch(/<w:t xml:space="preserve">  x = 1<\/w:t>/);
    const rows = [...xml.matchAll(/<w:tr>(.*?)<\/w:tr>/g)].map((row) => [...row[1].matchAll(/<w:t[^>]*>([^<]*)<\/w:t>/g)].map((t) => t[1]));
    expect(rows).toEqual([['A', 'B'], ['1', '2', '3']]);
    expect(xml).toMatch(/<w:tr>.*?<w:b\/>.*?>A<\/w:t>/);
  });
});

describe('XLSX', () => {
  it('makes one sheet per table and nothing else', async () => {
    const bytes = await buildDocument('xlsx', 'T', ['# Intro', '| a | b |', '|-|-|', '| 1 | 2 | 3 |', 'text', 'x | y', '---|---', 'p | q'].join('\n'));
    const book = read(bytes, { type: 'array' });
    expect(book.SheetNames).toEqual(['Sheet1', 'Sheet2']);
    expect(utils.sheet_to_json(book.Sheets.Sheet1, { header: 1 })).toEqual([['a', 'b'], [1, 2, 3]]);
    expect(utils.sheet_to_json(book.Sheets.Sheet2, { header: 1 })).toEqual([['x', 'y'], ['p', 'q']]);
  });

  it('stores plain decimals in table rows as numbers and keeps text that only looks numeric', async () => {
    const table = [
      '| Item | 2024 | Price | Code | Phone | Note |',
      '|---|---|---|---|---|---|',
      '| Tea | 12 | 1.50 | 007 | +44 20 | -3.25 |',
      '| Pie | 0 | 0.5 | 1,234 | 1234567890123456 | 1e5 |',
    ].join('\n');
    const book = read(await buildDocument('xlsx', 'T', table), { type: 'array', cellNF: true });
    const sheet = book.Sheets.Sheet1;
    expect(utils.sheet_to_json(sheet, { header: 1, raw: true })).toEqual([
      ['Item', '2024', 'Price', 'Code', 'Phone', 'Note'],
      ['Tea', 12, 1.5, '007', '+44 20', -3.25],
      ['Pie', 0, 0.5, '1,234', '1234567890123456', '1e5'],
    ]);
    expect(sheet.B2.t).toBe('n');
    expect(sheet.C2.z).toBe('0.00');
    expect(utils.sheet_to_json(sheet, { header: 1, raw: false })[1]).toEqual(['Tea', '12', '1.50', '007', '+44 20', '-3.25']);
  });

  it('without tables writes the Content sheet: title, an empty row, one row per block', async () => {
    const bytes = await buildDocument('xlsx', 'Notes', ['## Plan', '- one **two**', '```', 'a\nb', '```', 'end'].join('\n'));
    const book = read(bytes, { type: 'array' });
    expect(book.SheetNames).toEqual(['Content']);
    expect(utils.sheet_to_json(book.Sheets.Content, { header: 1, blankrows: true, defval: null })).toEqual([
      ['Notes'], [null], ['## Plan'], ['one two'], ['a\nb'], ['end'],
    ]);
  });

  it('dates every entry of the package with the time it was written, as unzip reads it', () => {
    const file = saved(writeXlsx('Notes', parseBlocks('| a | b |\n|-|-|\n| 1 | 2 |'), new Date(2026, 4, 17, 9, 30, 42)), 'dated.xlsx');
    const listing = execFileSync('unzip', ['-l', file]).toString();
    const entries = listing.split('\n').filter((line) => /\sxl\/|\[Content_Types\]\.xml/.test(line));
    expect(entries.length).toBeGreaterThan(3);
    for (const line of entries) expect(line).toMatch(/\s2026-05-17 09:30\s/);
    expect(execFileSync('unzip', ['-tq', file]).toString()).toMatch(/No errors detected/);
    expect(read(readFileSync(file), { type: 'buffer' }).SheetNames).toEqual(['Sheet1']);
  });

  it.each([
    [new ArrayBuffer(2), 2],
    [new Uint8Array([1, 2, 3]), 3],
    [[1, 2, 3, 4], 4],
  ])('accepts a writer result of %o', (result, length) => {
    expect(workbookBytes(result).length).toBe(length);
  });

  it.each([['text'], [{ length: 1 }], [['a']]])('refuses %o', (result) => {
    expect(() => workbookBytes(result)).toThrow(UNREADABLE_WRITER_RESULT);
  });
});
