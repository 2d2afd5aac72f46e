// Which font draws each character of a PDF line. Every style has a stack: its
// standard font first, then the Unicode font files that hold characters the
// document uses and the standard font lacks (the same weight first, then the
// other). A character no font of its stack has is drawn as "?" and reported.
import type { PDFDocument, PDFFont } from 'pdf-lib';
import type { FontWeight, UnicodeFont } from './pdfFonts';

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

/** What a character that no font has is drawn as. */
export const REPLACEMENT = '?';

interface Face {
  font: PDFFont;
  characters: ReadonlySet<number>;
}

export type FontStacks = Record<PdfFontName, Face[]>;

/** A stretch of a line drawn in one font, with the characters it had to replace. */
export interface Piece {
  text: string;
  font: PDFFont;
  undrawable: string[];
}

const NAMES: PdfFontName[] = ['Helvetica', 'Helvetica-Bold', 'Courier'];
const WEIGHT: Record<PdfFontName, FontWeight> = { Helvetica: 'regular', 'Helvetica-Bold': 'bold', Courier: 'regular' };
const isBlank = (character: string) => /\s/u.test(character);

function missingCharacters(lines: PlacedLine[], standard: ReadonlySet<number>): Record<PdfFontName, Set<number>> {
  const missing: Record<PdfFontName, Set<number>> = { Helvetica: new Set(), 'Helvetica-Bold': new Set(), Courier: new Set() };
  for (const line of lines) {
    for (const character of line.text) {
      const code = character.codePointAt(0) ?? 0;
      if (!standard.has(code) && !isBlank(character)) missing[line.font].add(code);
    }
  }
  return missing;
}

/**
 * The font stacks for lines laid out with these fonts. The Unicode fonts are
 * loaded only when a character needs one, and only the files that hold a
 * needed character are embedded.
 */
export async function fontStacks(doc: PDFDocument, standard: Record<PdfFontName, PDFFont>, lines: PlacedLine[]): Promise<FontStacks> {
  // The three standard fonts share one encoding, so one set serves them all.
  const base = new Set(standard.Helvetica.getCharacterSet());
  const stacks: FontStacks = {
    Helvetica: [{ font: standard.Helvetica, characters: base }],
    'Helvetica-Bold': [{ font: standard['Helvetica-Bold'], characters: base }],
    Courier: [{ font: standard.Courier, characters: base }],
  };
  const missing = missingCharacters(lines, base);
  if (NAMES.every((name) => missing[name].size === 0)) return stacks;

  const { fontkit, unicodeFonts } = await import('./pdfFonts');
  doc.registerFontkit(fontkit);
  const embedded = new Map<UnicodeFont, PDFFont>();
  for (const name of NAMES) {
    const wanted = missing[name];
    const files = unicodeFonts();
    const candidates = [...files.filter((f) => f.weight === WEIGHT[name]), ...files.filter((f) => f.weight !== WEIGHT[name])];
    for (const file of candidates) {
      if (wanted.size === 0) break;
      const covered = [...wanted].filter((code) => file.characters.has(code));
      if (covered.length === 0) continue;
      for (const code of covered) wanted.delete(code);
      let font = embedded.get(file);
      if (!font) {
        font = await doc.embedFont(file.bytes, { subset: true });
        embedded.set(file, font);
      }
      stacks[name].push({ font, characters: file.characters });
    }
  }
  return stacks;
}

export class Typesetter {
  constructor(private readonly stacks: FontStacks) {}

  /** The line cut into stretches of one font each. */
  pieces(name: PdfFontName, text: string): Piece[] {
    const stack = this.stacks[name];
    const pieces: Piece[] = [];
    let current: Face | undefined;
    for (const character of text) {
      const code = character.codePointAt(0) ?? 0;
      // Staying in the font of the stretch so far keeps a word, and blanks
      // between words of one script, in one piece of text for readers.
      const face = current?.characters.has(code) ? current : stack.find((f) => f.characters.has(code));
      if (face) current = face;
      const lost = !face && !isBlank(character);
      const drawn = face ? character : lost ? REPLACEMENT : ' ';
      const font = (face ?? stack[0]).font;
      let last = pieces.at(-1);
      if (last?.font !== font) {
        last = { text: '', font, undrawable: [] };
        pieces.push(last);
      }
      last.text += drawn;
      if (lost) last.undrawable.push(character);
    }
    return pieces;
  }

  width(name: PdfFontName, text: string, size: number): number {
    return this.pieces(name, text).reduce((sum, piece) => sum + piece.font.widthOfTextAtSize(piece.text, size), 0);
  }
}
