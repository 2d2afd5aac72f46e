// Documents the reader's tests make for themselves, with the same libraries
// real files come from.
import * as XLSX from '@e965/xlsx';
import { Document, Packer, Paragraph, HeadingLevel, Table, TableRow, TableCell, TextRun } from 'docx';
import JSZip from 'jszip';
import { PDFDocument, StandardFonts } from 'pdf-lib';

/** A PDF whose page n (from 1) shows the lines texts(n); no lines gives a blank page. */
export async function makePdf(pages: number, texts: (n: number) => string[]): Promise<Uint8Array> {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  for (let n = 1; n <= pages; n++) {
    const page = pdf.addPage([400, 400]);
    texts(n).forEach((line, i) => page.drawText(line, { x: 20, y: 360 - i * 20, size: 12, font }));
  }
  return pdf.save();
}

export async function makeDocx(): Promise<Uint8Array> {
  const doc = new Document({
    sections: [
      {
        children: [
          new Paragraph({ text: 'Quarterly plan', heading: HeadingLevel.HEADING_1 }),
          new Paragraph({ children: [new TextRun('Revenue grew in '), new TextRun({ text: 'every', bold: true }), new TextRun(' region.')] }),
          new Table({
            rows: [
              new TableRow({ children: [new TableCell({ children: [new Paragraph('Region')] }), new TableCell({ children: [new Paragraph('Sales')] })] }),
              new TableRow({ children: [new TableCell({ children: [new Paragraph('North|East')] }), new TableCell({ children: [new Paragraph('12')] })] }),
            ],
          }),
        ],
      },
    ],
  });
  return new Uint8Array(await Packer.toBuffer(doc));
}

/** A workbook with the given sheets of rows. */
export function makeWorkbook(sheets: Array<[string, unknown[][]]>): Uint8Array {
  const book = XLSX.utils.book_new();
  for (const [name, rows] of sheets) XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), name);
  return new Uint8Array(XLSX.write(book, { type: 'array', bookType: 'xlsx' }) as ArrayBuffer);
}

const slideXml = (texts: string[]) =>
  '<?xml version="1.0" encoding="UTF-8"?><p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" ' +
  'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><p:cSld><p:spTree>' +
  texts.map((t) => `<p:sp><p:txBody><a:p><a:r><a:t>${t}</a:t></a:r></a:p></p:txBody></p:sp>`).join('') +
  '</p:spTree></p:cSld></p:sld>';

/** A deck whose slides are stored under the given numbers, in the given order. */
export async function makePptx(slides: Array<[number, string[]]>): Promise<Uint8Array> {
  const zip = new JSZip();
  zip.file('[Content_Types].xml', '<Types/>');
  for (const [n, texts] of slides) zip.file(`ppt/slides/slide${n}.xml`, slideXml(texts));
  zip.file('ppt/slides/_rels/slide1.xml.rels', '<Relationships/>');
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
}

/** A small ZIP that unpacks to more than 25 MB of zeros. */
export async function makeZipBomb(entry: string): Promise<Uint8Array> {
  const zip = new JSZip();
  zip.file(entry, new Uint8Array(26_214_400 + 1));
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE', compressionOptions: { level: 9 } });
}

/** Lets pdf.js run its worker in this thread under Node, as it does when the worker module is at hand. */
export async function runPdfWorkerInThread(): Promise<void> {
  (globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = await import('pdfjs-dist/legacy/build/pdf.worker.mjs');
}
