// The PDF writer: A4 pages, the standard Helvetica, Helvetica-Bold and Courier
// fonts. Layout is worked out first as a list of placed lines (tested on its
// own), then drawn. The standard fonts only encode their own character set
// (WinAnsi); any other character is drawn as "?" so one emoji cannot fail a
// whole export. Lines wrap at single blanks, so code keeps its indentation.
import { PDFDocument, StandardFonts, type PDFFont } from 'pdf-lib';
import type { Block, Run } from './documentMarkdown';

export const PAGE_WIDTH = 595;
export const PAGE_HEIGHT = 842;
export const MARGIN = 56;
export const TOP = PAGE_HEIGHT - MARGIN;
export const COLUMN_WIDTH = 483;
export const PRODUCER = 'Orvane Bot document_export';
/** What a character outside the fonts' range is drawn as. */
export const REPLACEMENT = '?';
const TAB_WIDTH = 4;

export type PdfFontName = 'Helvetica' | 'Helvetica-Bold' | 'Courier';

/** One line of text placed on a page (0-based), baseline at y. */
export interface PlacedLine {
  page: number;
  x: number;
  y: number;
  text: string;
  font: PdfFontName;
  size: number;
}

export type WidthOf = (font: PdfFontName, text: string, size: number) => number;

/** Layout state: the current page and baseline height. */
class Cursor {
  readonly lines: PlacedLine[] = [];
  private page = 0;
  height = TOP;

  constructor(private readonly widthOf: WidthOf) {}

  line(text: string, font: PdfFontName, size: number): void {
    const advance = 1.2 * size;
    if (this.height - advance < MARGIN) {
      this.page += 1;
      this.height = TOP;
    }
    this.height -= advance;
    this.lines.push({ page: this.page, x: MARGIN, y: this.height, text, font, size });
  }

  fits(text: string, font: PdfFontName, size: number): boolean {
    return this.widthOf(font, text, size) <= COLUMN_WIDTH;
  }

  /**
   * Words split at each blank, so runs of blanks (a bullet's gap, code
   * indentation) survive; a word wider than the column keeps a line of its own.
   */
  wrapped(text: string, font: PdfFontName, size: number): void {
    let current: string | undefined;
    for (const word of text.split(' ')) {
      if (current === undefined) {
        current = word;
        continue;
      }
      const longer = `${current} ${word}`;
      if (current.trim() !== '' && !this.fits(longer, font, size)) {
        this.line(current, font, size);
        current = word;
      } else {
        current = longer;
      }
    }
    this.line(current ?? '', font, size);
  }
}

function fontOfRuns(runs: Run[]): PdfFontName {
  if (runs.some((run) => run.code)) return 'Courier';
  if (runs.every((run) => run.bold || run.code)) return 'Helvetica-Bold';
  return 'Helvetica';
}

function runsText(runs: Run[]): string {
  return runs.map((run) => run.text).join('');
}

const HEADING_SIZE = { 1: 15, 2: 12.5, 3: 11 } as const;

/** Where every line of the document goes. `title` and blocks hold drawable characters only. */
export function layoutPdf(title: string, blocks: Block[], widthOf: WidthOf): PlacedLine[] {
  const cursor = new Cursor(widthOf);
  const runsAt = (runs: Run[], size: number, prefix = '') =>
    cursor.wrapped(prefix + runsText(runs), fontOfRuns(runs), size);
  cursor.line(title, 'Helvetica-Bold', 20);
  cursor.height -= 8;
  for (const block of blocks) {
    switch (block.kind) {
      case 'heading':
        cursor.height -= 6;
        runsAt(block.runs, HEADING_SIZE[block.level]);
        break;
      case 'bullet':
        runsAt(block.runs, 10.5, '\u2022  ');
        break;
      case 'paragraph':
        runsAt(block.runs, 10.5);
        cursor.height -= 3;
        break;
      case 'table':
        cursor.line(block.header.join('  |  '), 'Helvetica-Bold', 10);
        for (const row of block.rows) cursor.line(row.join('  |  '), 'Courier', 9.5);
        cursor.height -= 3;
        break;
      case 'code':
        for (const line of block.text.split('\n')) cursor.wrapped(line, 'Courier', 9.5);
        cursor.height -= 3;
        break;
    }
  }
  return cursor.lines;
}

/** `text` with tabs as spaces and every character the fonts cannot draw replaced. */
export function drawable(text: string, characters: ReadonlySet<number>): string {
  let out = '';
  for (const character of text.replace(/\t/g, ' '.repeat(TAB_WIDTH))) {
    out += characters.has(character.codePointAt(0) ?? 0) ? character : REPLACEMENT;
  }
  return out;
}

function drawableBlocks(blocks: Block[], fix: (text: string) => string): Block[] {
  const runs = (list: Run[]) => list.map((run) => ({ ...run, text: fix(run.text) }));
  return blocks.map((block) => {
    switch (block.kind) {
      case 'table':
        return { ...block, header: block.header.map(fix), rows: block.rows.map((row) => row.map(fix)) };
      case 'code':
        return { ...block, text: block.text.split('\n').map(fix).join('\n') };
      default:
        return { ...block, runs: runs(block.runs) };
    }
  });
}

/** The PDF file of a parsed document. */
export async function writePdf(title: string, blocks: Block[]): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const fonts: Record<PdfFontName, PDFFont> = {
    Helvetica: await doc.embedFont(StandardFonts.Helvetica),
    'Helvetica-Bold': await doc.embedFont(StandardFonts.HelveticaBold),
    Courier: await doc.embedFont(StandardFonts.Courier),
  };
  // The three share one encoding, so one set of characters serves them all.
  const characters = new Set(fonts.Helvetica.getCharacterSet());
  const fix = (text: string) => drawable(text, characters);
  const lines = layoutPdf(fix(title), drawableBlocks(blocks, fix), (font, text, size) =>
    fonts[font].widthOfTextAtSize(text, size),
  );
  const pages = [doc.addPage([PAGE_WIDTH, PAGE_HEIGHT])];
  for (const line of lines) {
    while (pages.length <= line.page) pages.push(doc.addPage([PAGE_WIDTH, PAGE_HEIGHT]));
    pages[line.page].drawText(line.text, { x: line.x, y: line.y, size: line.size, font: fonts[line.font] });
  }
  doc.setTitle(title);
  doc.setProducer(PRODUCER);
  return doc.save();
}
