import { describe, expect, it } from 'vitest';
import { browserCommandAddress, researchSourcesOf, shownOutput, webSourceLinks, type ResultView } from './views';
import { findTool } from '@/agent/registry';
import type { Plan, PlanStep, ToolSource } from '@/agent/types';

const HOME = 'https://home.example/';

describe('browserCommandAddress', () => {
  it.each([
    ['/browser example.com', 'https://example.com'],
    ['/BROWSER   news.example.org/today ', 'https://news.example.org/today'],
    ['/browser http://plain.example', 'http://plain.example'],
    ['/browser HTTPS://loud.example', 'HTTPS://loud.example'],
    ['/browser localhost:3000/app', 'http://localhost:3000/app'],
    ['/browser 192.168.0.9:8080', 'http://192.168.0.9:8080'],
    ['/browser', HOME],
    ['/browser \u3000', HOME],
  ])('%j opens %j', (text, address) => {
    expect(browserCommandAddress(text, HOME)).toBe(address);
  });

  it.each(['open /browser example.com', '/browsers example.com', 'browser example.com'])('%j is ordinary text', (text) => {
    expect(browserCommandAddress(text, HOME)).toBeNull();
  });
});

const result = (tool: string, action: string, output: string, source?: ToolSource, ok = true): ResultView => ({
  step_number: 1,
  action,
  visitsWebPages: findTool(tool)?.visitsWebPages === true,
  ok,
  result: output,
  ...(source ? { source } : {}),
});

describe('webSourceLinks', () => {
  it('takes the pages read and the pages browser steps went to, each once, trailing marks cut', () => {
    const links = webSourceLinks([
      result(
        'research_read_url',
        'Read the review',
        '{"title":" Best laptops ","url":"https://www.reviews.example/laptops"}\nbody https://ignored.example',
        { title: ' Best laptops ', url: 'https://www.reviews.example/laptops' },
      ),
      result('browser_snapshot', 'Read the page', '{"title":"Cart","url":"https://shop.example/cart"}', {
        title: 'Cart',
        url: 'https://shop.example/cart',
      }),
      result('browser_navigate', 'Go to https://shop.example/cart!', 'done'),
      result('browser_navigate', 'Open https://news.example/today.', 'done'),
    ]);
    expect(links).toEqual([
      { url: 'https://www.reviews.example/laptops', title: 'Best laptops' },
      { url: 'https://shop.example/cart', title: 'Cart' },
      { url: 'https://news.example/today', title: 'news.example' },
    ]);
  });

  it.each<[string, ResultView]>([
    ['a command whose log names addresses', result('shell_run', 'pip install requests',
      'Looking in indexes: https://pypi.example/simple\nDownloading https://files.example/requests.whl')],
    ['a failed read', result('research_read_url', 'Read https://203.0.113.10/', 'connect to https://203.0.113.10/ failed',
      { title: '', url: 'https://203.0.113.10/' }, false)],
    ['a failed browser step', result('browser_navigate', 'Go to https://offline.example/', 'net::ERR_NAME_NOT_RESOLVED', undefined, false)],
    ['a tool answer that quotes a page', result('mcp_call', 'Call', '{"title":"Claimed","url":"https://a.example/"}\nsee https://b.example/')],
    ['a desktop step that types an address', result('desktop_type', 'Type https://typed.example', 'typed')],
    ['a read whose source is not a web page', result('research_read_url', 'Read', '{"url":"ftp://x"}\nsee https://www.b.example/',
      { title: 'x', url: 'ftp://x' })],
  ])('counts no page for %s', (_name, entry) => {
    expect(webSourceLinks([entry])).toEqual([]);
  });

  it('titles a page by its read, whatever the tool', () => {
    expect(webSourceLinks([result('mcp_call', 'Call', 'no address', { title: 'Named', url: 'https://c.example/' })])).toEqual([
      { url: 'https://c.example/', title: 'Named' },
    ]);
  });
});

describe('shownOutput', () => {
  const shop = { title: 'Corner Shop home', url: 'http://127.0.0.1:22001/' };
  it.each<[string, string, ToolSource | undefined, string]>([
    [
      'a page snapshot',
      JSON.stringify({ title: 'Corner Shop home', url: 'http://127.0.0.1:22001/', text: '  Apples 2 €\nPears 3 €  ' }),
      shop,
      'Corner Shop home — http://127.0.0.1:22001/\nApples 2 €\nPears 3 €',
    ],
    ['a page without text', JSON.stringify({ title: ' Blank ', url: 'https://b.example/', text: '' }), { title: 'Blank', url: 'https://b.example/' },
      'Blank — https://b.example/'],
    ['a page without a title', JSON.stringify({ title: '', url: 'https://u.example/', text: 'Body' }), { title: '', url: 'https://u.example/' },
      'https://u.example/\nBody'],
    ['a research read', `${JSON.stringify(shop)}\n# Corner Shop\nOpen daily.`, shop, 'Corner Shop home — http://127.0.0.1:22001/\n# Corner Shop\nOpen daily.'],
    ['a read that names only its page', JSON.stringify(shop), shop, 'Corner Shop home — http://127.0.0.1:22001/'],
    // Only a read's output is reworded; other outputs keep their JSON.
    ['a tool answer in JSON', '{"title":"x","url":"https://x.example/"}', undefined, '{"title":"x","url":"https://x.example/"}'],
    ['a read whose output is plain text', 'plain text', shop, 'plain text'],
    ['a read whose output is JSON without an address', '{"title":"x"}\nrest', shop, '{"title":"x"}\nrest'],
  ])('%s', (_name, output, source, shown) => {
    expect(shownOutput(output, source)).toBe(shown);
  });

  it('shows nothing for no output', () => {
    expect(shownOutput(undefined, undefined)).toBe('');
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

const read = (output: string, ok = true, source?: ToolSource) => ({ ok, output, durationMs: 0, ...(source ? { source } : {}) });
/** A research read as the executor answers it: the source line for the model, and the source. */
const sourced = (title: string, url: string, text: string) => read(`${JSON.stringify({ title, url })}\n${text}`, true, { title, url });

describe('researchSourcesOf', () => {
  it('keeps up to four readable sources and lists the failed reads', () => {
    const header = (n: number) => sourced(`Title ${n}`, `https://s${n}.example/`, `Text ${n}`);
    const { sources, unreadable } = researchSourcesOf(
      planOf([
        { tool: 'research_read_url', status: 'succeeded', result: header(1) },
        { tool: 'research_read_url', status: 'failed', result: read('  403 Forbidden  ', false) },
        { tool: 'research_read_url', status: 'succeeded', result: read('plain text without a header') },
        { tool: 'research_read_url', status: 'succeeded', result: sourced('', 'https://bare.example/', 'Body') },
        { tool: 'research_read_url', status: 'succeeded', result: sourced('Empty', 'https://e.example/', '  ') },
        { tool: 'research_read_url', status: 'succeeded', result: header(5) },
        { tool: 'research_read_url', status: 'succeeded', result: header(6) },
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
