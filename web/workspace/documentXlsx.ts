// The Excel writer: one sheet per table ("Sheet1", "Sheet2", …) when the
// document has tables, else one "Content" sheet with the title, an empty row
// and one row per block. Table cells that are plain decimals become numbers.
import { utils, write, type CellObject } from '@e965/xlsx';
import type { Block } from './documentMarkdown';

export const UNREADABLE_WRITER_RESULT = 'The spreadsheet writer returned an unreadable result.';

function blockText(block: Block): string {
  switch (block.kind) {
    case 'heading':
      return `${'#'.repeat(block.level)} ${block.runs.map((run) => run.text).join('')}`;
    case 'code':
      return block.text;
    case 'table':
      return [block.header, ...block.rows].map((cells) => cells.join(' | ')).join('\n');
    default:
      return block.runs.map((run) => run.text).join('');
  }
}

/** A plain decimal: optional minus, no leading zero (so codes like 007 stay text), no grouping. */
const PLAIN_DECIMAL = /^-?(0|[1-9]\d*)(\.\d+)?$/;
/** Digits a spreadsheet number keeps; a longer one (an account number) stays text. */
const MAX_DIGITS = 15;

/** A table cell: a number when the text is one, shown with its own decimals; otherwise the text. */
export function cellOf(text: string): string | CellObject {
  if (!PLAIN_DECIMAL.test(text) || text.replace(/[-.]/g, '').length > MAX_DIGITS) return text;
  const decimals = text.includes('.') ? text.length - text.indexOf('.') - 1 : 0;
  const cell: CellObject = { t: 'n', v: Number(text) };
  if (decimals > 0) cell.z = `0.${'0'.repeat(decimals)}`;
  return cell;
}

/** The writer's answer as bytes; anything else is refused. */
export function workbookBytes(result: unknown): Uint8Array {
  if (result instanceof ArrayBuffer) return new Uint8Array(result);
  if (ArrayBuffer.isView(result)) return new Uint8Array(result.buffer, result.byteOffset, result.byteLength);
  if (Array.isArray(result) && result.every((value) => typeof value === 'number')) return Uint8Array.from(result);
  throw new Error(UNREADABLE_WRITER_RESULT);
}

/** A time as the DOS date and time words a ZIP entry carries (local time, two-second steps, 1980 at the earliest). */
export function dosDateTime(when: Date): { date: number; time: number } {
  const year = Math.min(2107, Math.max(1980, when.getFullYear()));
  const date = ((year - 1980) << 9) | ((when.getMonth() + 1) << 5) | when.getDate();
  const time = (when.getHours() << 11) | (when.getMinutes() << 5) | Math.floor(when.getSeconds() / 2);
  return { date, time };
}

/**
 * Stamps every entry of a ZIP package with `when`. The spreadsheet writer
 * leaves the date words at 0, which unzip and file managers show as the
 * impossible 1980-00-00. Only the date and time words change, in the central
 * directory and in each entry's local header; a package whose directory cannot
 * be read is answered as it is.
 */
export function stampZipEntries(bytes: Uint8Array, when: Date): Uint8Array {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const { date, time } = dosDateTime(when);
  const lowest = Math.max(0, bytes.length - 22 - 0xffff);
  for (let end = bytes.length - 22; end >= lowest; end--) {
    if (view.getUint32(end, true) !== 0x06054b50) continue;
    const count = view.getUint16(end + 10, true);
    let at = view.getUint32(end + 16, true);
    for (let i = 0; i < count; i++) {
      if (at + 46 > bytes.length || view.getUint32(at, true) !== 0x02014b50) return bytes;
      const local = view.getUint32(at + 42, true);
      if (local + 30 > bytes.length || view.getUint32(local, true) !== 0x04034b50) return bytes;
      view.setUint16(at + 12, time, true);
      view.setUint16(at + 14, date, true);
      view.setUint16(local + 10, time, true);
      view.setUint16(local + 12, date, true);
      at += 46 + view.getUint16(at + 28, true) + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
    }
    return bytes;
  }
  return bytes;
}

/** The XLSX file of a parsed document. */
export function writeXlsx(title: string, blocks: Block[], now: Date = new Date()): Uint8Array {
  const book = utils.book_new();
  const tables = blocks.filter((block) => block.kind === 'table');
  if (tables.length > 0) {
    tables.forEach((table, index) => {
      // Header cells are labels even when they look like numbers (a year).
      const rows = table.rows.map((row) => row.map(cellOf));
      utils.book_append_sheet(book, utils.aoa_to_sheet([table.header, ...rows]), `Sheet${index + 1}`);
    });
  } else {
    const rows = [[title], [], ...blocks.map((block) => [blockText(block)])];
    utils.book_append_sheet(book, utils.aoa_to_sheet(rows), 'Content');
  }
  return stampZipEntries(workbookBytes(write(book, { type: 'array', bookType: 'xlsx' })), now);
}
