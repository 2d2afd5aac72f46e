// The Excel writer: one sheet per table ("Sheet1", "Sheet2", …) when the
// document has tables, else one "Content" sheet with the title, an empty row
// and one row per block.
import { utils, write } from '@e965/xlsx';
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

/** The writer's answer as bytes; anything else is refused. */
export function workbookBytes(result: unknown): Uint8Array {
  if (result instanceof ArrayBuffer) return new Uint8Array(result);
  if (ArrayBuffer.isView(result)) return new Uint8Array(result.buffer, result.byteOffset, result.byteLength);
  if (Array.isArray(result) && result.every((value) => typeof value === 'number')) return Uint8Array.from(result);
  throw new Error(UNREADABLE_WRITER_RESULT);
}

/** The XLSX file of a parsed document. */
export function writeXlsx(title: string, blocks: Block[]): Uint8Array {
  const book = utils.book_new();
  const tables = blocks.filter((block) => block.kind === 'table');
  if (tables.length > 0) {
    tables.forEach((table, index) => {
      utils.book_append_sheet(book, utils.aoa_to_sheet([table.header, ...table.rows]), `Sheet${index + 1}`);
    });
  } else {
    const rows = [[title], [], ...blocks.map((block) => [blockText(block)])];
    utils.book_append_sheet(book, utils.aoa_to_sheet(rows), 'Content');
  }
  return workbookBytes(write(book, { type: 'array', bookType: 'xlsx' }));
}
