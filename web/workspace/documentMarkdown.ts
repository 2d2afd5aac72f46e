// The small Markdown subset a finished document is written in: headings (one to
// three "#"), bullets, pipe tables with a separator row, fenced code and
// paragraphs with bold, italic, code and link spans. Everything else stays a
// paragraph with its marks kept, so nothing the model wrote is lost.

export interface Run {
  text: string;
  bold?: boolean;
  italic?: boolean;
  code?: boolean;
}

export type Block =
  | { kind: 'heading'; level: 1 | 2 | 3; runs: Run[] }
  | { kind: 'bullet'; runs: Run[] }
  | { kind: 'table'; header: string[]; rows: string[][] }
  | { kind: 'code'; text: string }
  | { kind: 'paragraph'; runs: Run[] };

const HEADING = /^(#{1,3})\s(.*)$/;
const BULLET = /^[-*]\s(.*)$/;
const SEPARATOR_CELL = /^:?-+:?$/;
const FENCE = '```';

/** The cells of a pipe-table row: one outer "|" removed at each end, split, trimmed. */
export function tableCells(line: string): string[] {
  let text = line.trim();
  if (text.startsWith('|')) text = text.slice(1);
  if (text.endsWith('|')) text = text.slice(0, -1);
  return text.split('|').map((cell) => cell.trim());
}

function isSeparatorRow(line: string | undefined): boolean {
  if (line === undefined || !line.includes('|')) return false;
  const cells = tableCells(line);
  return cells.length > 0 && cells.every((cell) => SEPARATOR_CELL.test(cell));
}

// The spans, tried at each position in this order; none nests. A mark with
// nothing inside ("2 ** 3") stays text.
const SPAN = /\*\*([^]+?)\*\*|\*([^*]+)\*|`([^`]+)`|\[([^\]]*)\]\(([^)]*)\)/g;

/** The runs of one line of text; runs with empty text are dropped. */
export function parseRuns(text: string): Run[] {
  const runs: Run[] = [];
  const push = (run: Run) => {
    if (run.text !== '') runs.push(run);
  };
  let at = 0;
  for (const match of text.matchAll(SPAN)) {
    const start = match.index ?? 0;
    push({ text: text.slice(at, start) });
    if (match[1] !== undefined) push({ text: match[1], bold: true });
    else if (match[2] !== undefined) push({ text: match[2], italic: true });
    else if (match[3] !== undefined) push({ text: match[3], code: true });
    else push({ text: match[4] ?? '' });
    at = start + match[0].length;
  }
  push({ text: text.slice(at) });
  return runs;
}

/** The blocks of a document body. */
export function parseBlocks(markdown: string): Block[] {
  const lines = markdown.replace(/\r\n/g, '\n').split('\n').map((line) => line.trimEnd());
  const blocks: Block[] = [];
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (line === '') continue;
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: 'heading', level: heading[1].length as 1 | 2 | 3, runs: parseRuns(heading[2].trim()) });
      continue;
    }
    const bullet = BULLET.exec(line);
    if (bullet) {
      blocks.push({ kind: 'bullet', runs: parseRuns(bullet[1]) });
      continue;
    }
    if (line.includes('|') && isSeparatorRow(lines[i + 1])) {
      const header = tableCells(line);
      const rows: string[][] = [];
      i += 2;
      while (i < lines.length && lines[i].includes('|')) rows.push(tableCells(lines[i++]));
      i -= 1;
      blocks.push({ kind: 'table', header, rows });
      continue;
    }
    if (line.startsWith(FENCE)) {
      const code: string[] = [];
      i += 1;
      while (i < lines.length && !lines[i].startsWith(FENCE)) code.push(lines[i++]);
      blocks.push({ kind: 'code', text: code.join('\n') });
      continue;
    }
    blocks.push({ kind: 'paragraph', runs: parseRuns(line.trim()) });
  }
  return blocks;
}
