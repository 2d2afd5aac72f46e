// The Word writer: the title in the Title style, headings in Heading 1 to 3,
// bullets at level 0, tables with a bold header row, code in Courier New.
// Rows keep their own cell counts, as the model wrote them.
import { Document, HeadingLevel, Packer, Paragraph, Table, TableCell, TableRow, TextRun } from 'docx';
import type { Block, Run } from './documentMarkdown';

export const CODE_FONT = 'Courier New';

const HEADING = { 1: HeadingLevel.HEADING_1, 2: HeadingLevel.HEADING_2, 3: HeadingLevel.HEADING_3 } as const;

function textRuns(runs: Run[]): TextRun[] {
  return runs.map(
    (run) =>
      new TextRun({ text: run.text, bold: run.bold, italics: run.italic, font: run.code ? CODE_FONT : undefined }),
  );
}

function row(cells: string[], bold: boolean): TableRow {
  return new TableRow({
    children: cells.map(
      (cell) => new TableCell({ children: [new Paragraph({ children: [new TextRun({ text: cell, bold })] })] }),
    ),
  });
}

function blockChildren(block: Block): (Paragraph | Table)[] {
  switch (block.kind) {
    case 'heading':
      return [new Paragraph({ heading: HEADING[block.level], children: textRuns(block.runs) })];
    case 'bullet':
      return [new Paragraph({ bullet: { level: 0 }, children: textRuns(block.runs) })];
    case 'paragraph':
      return [new Paragraph({ children: textRuns(block.runs) })];
    case 'table':
      return [new Table({ rows: [row(block.header, true), ...block.rows.map((cells) => row(cells, false))] })];
    case 'code':
      return block.text
        .split('\n')
        .map((line) => new Paragraph({ children: [new TextRun({ text: line === '' ? ' ' : line, font: CODE_FONT })] }));
  }
}

/** The DOCX file of a parsed document. */
export async function writeDocx(title: string, blocks: Block[]): Promise<Uint8Array> {
  const children = [
    new Paragraph({ heading: HeadingLevel.TITLE, children: [new TextRun(title)] }),
    ...blocks.flatMap(blockChildren),
  ];
  const doc = new Document({ title, sections: [{ children }] });
  return new Uint8Array(await Packer.toArrayBuffer(doc));
}
