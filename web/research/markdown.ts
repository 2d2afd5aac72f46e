// HTML element trees (a Readability article, a mammoth conversion) as Markdown
// a language model can quote. Only text and structure are kept; nothing of the
// source document is ever rendered as HTML again.

const SKIPPED = new Set([
  'script', 'style', 'noscript', 'nav', 'header', 'footer', 'aside', 'form', 'button', 'svg', 'canvas', 'video', 'audio',
]);

const MAX_PLAIN_FALLBACK = 50_000;

function plain(node: Node): string {
  return (node.textContent ?? '').replace(/\s+/g, ' ').trim();
}

function children(node: Node): string {
  let out = '';
  node.childNodes.forEach((child) => {
    out += convert(child);
  });
  return out;
}

function cell(text: string): string {
  return text === '' ? ' ' : text.replace(/\|/g, '\\|');
}

/** Rows as a Markdown table: header, a rule row, the rest; rows padded to the widest. */
export function markdownTable(rows: string[][]): string {
  const width = Math.max(...rows.map((r) => r.length));
  const line = (cells: string[]) => `| ${cells.join(' | ')} |`;
  const padded = rows.map((r) => [...r, ...Array<string>(width - r.length).fill(' ')]);
  return [line(padded[0]), line(Array<string>(width).fill('---')), ...padded.slice(1).map(line)].join('\n');
}

function table(element: Element): string {
  const rows: string[][] = [];
  element.querySelectorAll('tr').forEach((tr) => {
    const cells = Array.from(tr.querySelectorAll('th, td'), (c) => cell(plain(c)));
    if (cells.length > 0) rows.push(cells);
  });
  if (rows.length === 0) return '';
  return `\n\n${markdownTable(rows)}\n\n`;
}

function list(element: Element, ordered: boolean): string {
  const lines: string[] = [];
  let n = 0;
  for (const child of Array.from(element.children)) {
    if (child.tagName.toLowerCase() !== 'li') continue;
    n += 1;
    const body = children(child).trim().replace(/\n{3,}/g, '\n\n');
    lines.push(`${ordered ? `${n}. ` : '- '}${body}`);
  }
  return `\n\n${lines.join('\n')}\n\n`;
}

function convert(node: Node): string {
  if (node.nodeType === 3) return node.textContent ?? '';
  if (node.nodeType !== 1) return '';
  const element = node as Element;
  const tag = element.tagName.toLowerCase();
  if (SKIPPED.has(tag)) return '';
  switch (tag) {
    case 'h1':
    case 'h2':
    case 'h3':
    case 'h4':
      return `\n\n${'#'.repeat(Number(tag[1]))} ${plain(element)}\n\n`;
    case 'p':
    case 'div':
    case 'section':
    case 'article':
      return `${children(element).trim()}\n\n`;
    case 'br':
      return '\n';
    case 'ul':
    case 'ol':
      return list(element, tag === 'ol');
    case 'li':
      return `- ${children(element).trim()}\n`;
    case 'table':
      return table(element);
    case 'pre':
      return `\n\n\`\`\`\n${(element.textContent ?? '').replace(/^\n+|\n+$/g, '')}\n\`\`\`\n\n`;
    case 'code':
      return `\`${plain(element)}\``;
    case 'blockquote':
      return `${children(element).trim().split('\n').map((l) => `> ${l}`).join('\n')}\n\n`;
    case 'a': {
      const text = children(element).trim() || plain(element);
      if (text === '') return '';
      const href = element.getAttribute('href') ?? '';
      return /^https?:\/\//i.test(href) && href !== text ? `[${text}](${href})` : text;
    }
    case 'img':
      return `*[${(element.getAttribute('alt') ?? '').trim() || 'image'}]*`;
    case 'hr':
      return '\n\n---\n\n';
    case 'strong':
    case 'b':
      return `**${children(element).trim()}**`;
    case 'em':
    case 'i':
      return `*${children(element).trim()}*`;
    default:
      return children(element);
  }
}

/** Markdown of an element tree; its plain text when the conversion fails. */
export function htmlToMarkdown(element: Element): string {
  try {
    return convert(element)
      .replace(/[ \t]+\n/g, '\n')
      .replace(/\n{3,}/g, '\n\n')
      .trim();
  } catch {
    return (element.textContent ?? '').replace(/\s+/g, ' ').slice(0, MAX_PLAIN_FALLBACK);
  }
}
