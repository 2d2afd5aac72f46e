// The PDF writer: A4 pages, the standard Helvetica, Helvetica-Bold and Courier
// fonts. Layout is worked out first as a list of placed lines (tested on its
// own), then drawn. The standard fonts only encode their own character set
// (WinAnsi): a character outside it is drawn in an embedded Unicode font
// (subset to the glyphs used); one that no font has is drawn as "?" and
// counted, so the caller can say so. Lines wrap at single blanks, so code
// keeps its indentation.
import { PDFDocument, StandardFonts, type PDFFont } from 'pdf-lib';
import type { Block, Run } from './documentMarkdown';
import { fontStacks, Typesetter, type FontStacks, type PdfFontName, type PlacedLine } from './pdfTypesetter';

export const PAGE_WIDTH = 595;
export const PAGE_HEIGHT = 842;
export const MARGIN = 56;
export const TOP = PAGE_HEIGHT - MARGIN;
export const COLUMN_WIDTH = 483;
export const PRODUCER = 'Orvane Bot document_export';
const TAB_WIDTH = 4;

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

/** Where every line of the document goes. */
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

function expandTabs(text: string): string {
  return text.replace(/\t/g, ' '.repeat(TAB_WIDTH));
}

function withoutTabs(blocks: Block[]): Block[] {
  const runs = (list: Run[]) => list.map((run) => ({ ...run, text: expandTabs(run.text) }));
  return blocks.map((block) => {
    switch (block.kind) {
      case 'table':
        return { ...block, header: block.header.map(expandTabs), rows: block.rows.map((row) => row.map(expandTabs)) };
      case 'code':
        return { ...block, text: expandTabs(block.text) };
      default:
        return { ...block, runs: runs(block.runs) };
    }
  });
}

/** A written PDF and the characters in it that no font could draw (each occurrence). */
export interface PdfFile {
  bytes: Uint8Array;
  undrawable: string[];
}

/** The PDF file of a parsed document. */
export async function writePdf(title: string, blocks: Block[]): Promise<PdfFile> {
  const doc = await PDFDocument.create();
  const standard: Record<PdfFontName, PDFFont> = {
    Helvetica: await doc.embedFont(StandardFonts.Helvetica),
    'Helvetica-Bold': await doc.embedFont(StandardFonts.HelveticaBold),
    Courier: await doc.embedFont(StandardFonts.Courier),
  };
  const plain = withoutTabs(blocks);
  // Wrapping only splits at blanks, so a layout without widths already tells
  // which characters each font has to draw.
  const draft = layoutPdf(title, plain, () => 0);
  const stacks: FontStacks = await fontStacks(doc, standard, draft);
  const setter = new Typesetter(stacks);
  const lines = layoutPdf(title, plain, (font, text, size) => setter.width(font, text, size));
  const undrawable: string[] = [];
  const pages = [doc.addPage([PAGE_WIDTH, PAGE_HEIGHT])];
  for (const line of lines) {
    while (pages.length <= line.page) pages.push(doc.addPage([PAGE_WIDTH, PAGE_HEIGHT]));
    let x = line.x;
    for (const piece of setter.pieces(line.font, line.text)) {
      pages[line.page].drawText(piece.text, { x, y: line.y, size: line.size, font: piece.font });
      x += piece.font.widthOfTextAtSize(piece.text, line.size);
      for (const character of piece.undrawable) undrawable.push(character);
    }
  }
  doc.setTitle(title);
  doc.setProducer(PRODUCER);
  return { bytes: await doc.save(), undrawable };
}
