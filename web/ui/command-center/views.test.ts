import { describe, expect, it } from 'vitest';
import {
  STEP_OUTPUT_CHARS,
  keptOutput,
  outputPreview,
  ATTACH_ACCEPT,
  browserCommandAddress,
  downloadSizeText,
  researchSourcesOf,
  screenshotSource,
  stepListHeader,
  webSourceLinks,
  type ResultView,
  type StepView,
} from './views';
import type { Plan, PlanStep } from '@/agent/types';
import { documentKind } from '@/research/reader';

const HOME = 'https://home.example/';

describe('browserCommandAddress', () => {
  it.each([
    ['/browser example.com', 'https://example.com'],
    ['/BROWSER   news.example.org/today ', 'https://news.example.org/today'],
    ['/browser http://plain.example', 'http://plain.example'],
    ['/browser HTTPS://loud.example', 'HTTPS://loud.example'],
    ['/browser', HOME],
    ['/browser \u3000', HOME],
  ])('%j opens %j', (text, address) => {
    expect(browserCommandAddress(text, HOME)).toBe(address);
  });

  it.each(['open /browser example.com', '/browsers example.com', 'browser example.com'])('%j is ordinary text', (text) => {
    expect(browserCommandAddress(text, HOME)).toBeNull();
  });
});

const step = (n: number, status: StepView['status']): StepView => ({
  id: String(n),
  step_number: n,
  action: 'tool',
  description: `step ${n}`,
  status,
});

describe('stepListHeader', () => {
  it.each([
    ['a busy run with steps left is working', ['done', 'running', 'pending'], true, false, 'Working', '1/3 steps'],
    ['a run whose steps all finished is completed', ['done', 'done'], false, true, 'Completed', '2/2 steps'],
    ['a failed step stops the run', ['done', 'failed'], false, true, 'Run stopped', '1/2 steps · 1 failed'],
    ['a stopped run is no longer working', ['done', 'pending'], false, false, 'Run stopped', '1/2 steps'],
    ['a finish step may leave steps behind', ['done', 'pending'], false, true, 'Completed', '1/2 steps'],
  ] as const)('%s', (_name, statuses, busy, completed, title, counts) => {
    const header = stepListHeader(
      statuses.map((s, i) => step(i + 1, s)),
      busy,
      completed,
    );
    expect([header.title, header.counts, header.working]).toEqual([title, counts, title === 'Working']);
  });
});

const result = (tool: string, action: string, output: string): ResultView => ({
  step_number: 1,
  action,
  tool,
  ok: true,
  result: output,
});

describe('webSourceLinks', () => {
  it('takes a read header, bare addresses and browser actions, each once, trailing marks cut', () => {
    const links = webSourceLinks([
      result('research_read_url', 'Read the review', '{"title":" Best laptops ","url":"https://www.reviews.example/laptops"}\nbody https://ignored.example'),
      result('shell_run', 'Run curl', 'fetched https://api.example/v1/items, then https://www.reviews.example/laptops.'),
      result('browser_navigate', 'Go to https://shop.example/cart!', 'done'),
      result('desktop_type', 'Type https://typed.example', 'typed'),
    ]);
    expect(links).toEqual([
      { url: 'https://www.reviews.example/laptops', title: 'Best laptops' },
      { url: 'https://api.example/v1/items', title: 'api.example' },
      { url: 'https://shop.example/cart', title: 'shop.example' },
    ]);
  });

  it('falls back to the addresses of an output whose first line is JSON without an http url', () => {
    expect(webSourceLinks([result('research_read_url', 'Read', '{"url":"ftp://x"}\nsee https://www.b.example/')])).toEqual([
      { url: 'https://www.b.example/', title: 'b.example' },
    ]);
  });
});

describe('step outputs', () => {
  it.each([
    ['one short line', 'notes.txt\n', { preview: 'notes.txt', lineCount: 1, more: false }],
    ['three lines', 'a\nb\nc', { preview: 'a\nb\nc', lineCount: 3, more: false }],
    ['a long listing', 'a\nb\nc\nd\ne', { preview: 'a\nb\nc', lineCount: 5, more: true }],
    ['one very long line', 'x'.repeat(400), { preview: `${'x'.repeat(160)}…`, lineCount: 1, more: true }],
  ])('folds %s to its first lines', (_case, output, expected) => {
    expect(outputPreview(keptOutput(output))).toEqual(expected);
  });

  it('keeps a long output cut, with a note, and trims its end', () => {
    const kept = keptOutput(`${'y'.repeat(STEP_OUTPUT_CHARS + 10)}`);
    expect(kept.startsWith('y'.repeat(STEP_OUTPUT_CHARS))).toBe(true);
    expect(kept.endsWith('… (cut: the output was longer)')).toBe(true);
    expect(keptOutput('  ls\n\n')).toBe('  ls');
    expect(keptOutput(undefined)).toBe('');
  });
});

describe('downloadSizeText and screenshotSource', () => {
  const b64 = (bytes: number) => 'A'.repeat(Math.ceil((bytes * 4) / 3));
  it.each([
    [b64(300), '300 B'],
    [b64(2048), '2.0 KB'],
    [b64(3 * 1024 * 1024 + 104858), '3.1 MB'],
  ])('a download of that base64 length is %s', (payload, text) => {
    expect(downloadSizeText(`data:application/zip;base64,${payload}`)).toBe(text);
  });

  it('shows a data URL as it is and bare base64 as PNG', () => {
    expect(screenshotSource('data:image/jpeg;base64,AAA')).toBe('data:image/jpeg;base64,AAA');
    expect(screenshotSource('iVBOR')).toBe('data:image/png;base64,iVBOR');
  });
});

function planOf(steps: Array<Partial<PlanStep> & Pick<PlanStep, 'tool' | 'status'>>): Plan {
  return {
    id: 'plan',
    goal: 'g',
    summary: 's',
    maxRisk: 'low',
    createdAt: 0,
    revision: 1,
    steps: steps.map((s, i) => ({ id: `s${i}`, index: i + 1, description: `read ${i + 1}`, args: {}, risk: 'low', ...s })),
  };
}

const read = (output: string, ok = true) => ({ ok, output, durationMs: 0 });

describe('researchSourcesOf', () => {
  it('keeps up to four readable sources and lists the failed reads', () => {
    const header = (n: number) => `{"title":"Title ${n}","url":"https://s${n}.example/"}\nText ${n}`;
    const { sources, unreadable } = researchSourcesOf(
      planOf([
        { tool: 'research_read_url', status: 'succeeded', result: read(header(1)) },
        { tool: 'research_read_url', status: 'failed', result: read('  403 Forbidden  ', false) },
        { tool: 'research_read_url', status: 'succeeded', result: read('plain text without a header') },
        { tool: 'research_read_url', status: 'succeeded', result: read('{"title":"","url":"https://bare.example/"}\nBody') },
        { tool: 'research_read_url', status: 'succeeded', result: read('{"title":"Empty","url":"https://e.example/"}\n  ') },
        { tool: 'research_read_url', status: 'succeeded', result: read(header(5)) },
        { tool: 'research_read_url', status: 'succeeded', result: read(header(6)) },
        { tool: 'shell_run', status: 'succeeded', result: read('not research') },
        { tool: 'research_read_url', status: 'failed', result: read('', false) },
      ]),
    );
    expect(sources).toEqual([
      { title: 'Title 1', url: 'https://s1.example/', text: 'Text 1' },
      { title: 'read 3', url: 'read 3', text: 'plain text without a header' },
      { title: 'https://bare.example/', url: 'https://bare.example/', text: 'Body' },
      { title: 'Title 5', url: 'https://s5.example/', text: 'Text 5' },
    ]);
    expect(unreadable).toEqual(['read 2 (403 Forbidden)', 'read 9 (unreadable)']);
  });

  it('cuts a source text and a failure detail on code points, never inside a pair', () => {
    const emoji = '😀';
    const { sources, unreadable } = researchSourcesOf(
      planOf([
        { tool: 'research_read_url', status: 'succeeded', result: read('x' + emoji.repeat(4000)) },
        { tool: 'research_read_url', status: 'failed', result: read('y' + emoji.repeat(300), false) },
      ]),
    );
    expect(sources[0].text).toBe('x' + emoji.repeat(3999));
    expect(unreadable[0]).toBe(`read 2 (y${emoji.repeat(199)})`);
    expect(sources[0].text.isWellFormed()).toBe(true);
  });

  it('has nothing for no plan', () => {
    expect(researchSourcesOf(null)).toEqual({ sources: [], unreadable: [] });
  });
});

describe('ATTACH_ACCEPT', () => {
  it('offers exactly the document types the reader reads, besides images', () => {
    const offered = ATTACH_ACCEPT.split(',').filter((entry) => entry.startsWith('.'));
    const candidates = ['pdf', 'docx', 'doc', 'xlsx', 'xls', 'csv', 'pptx', 'ppt', 'txt', 'odt', 'md', 'zip'];
    const read = candidates.filter((extension) => documentKind(`file.${extension}`) !== null);
    expect(offered.sort()).toEqual(read.map((extension) => `.${extension}`).sort());
    expect(ATTACH_ACCEPT.split(',')).toContain('image/*');
  });
});
