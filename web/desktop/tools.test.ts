// The desktop executors through the fake bridge: the host calls each makes,
// with the keys the host takes, and the outputs the model reads; a click
// grounds its target through the installed chain (here the real page chain
// over the fake bridge) and clicks nothing when grounding misses.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { executeTool } from '@/agent/registry';
import type { ToolArgs } from '@/agent/types';
import { installFakeBridge, type FakeHandler } from '@/test/fakeBridge';
import { groundTarget, resetCloudFallback } from '@/vision/grounding';
import { setGroundTarget } from './clickPoint';

const context = { conversationId: 'conv-desktop' };
const SHOT = 'data:image/png;base64,U0NSRUVO';

const HOST: Record<string, FakeHandler> = {
  open_url: () => null,
  take_screenshot: () => SHOT,
  get_mouse_position: () => ({ x: 40, y: 50 }),
  get_screen_size: () => ({ width: 1920, height: 1080 }),
  simulate_mouse_click: () => null,
  simulate_double_click: () => null,
  simulate_keyboard_input: () => null,
  simulate_key_press: () => null,
  simulate_key_combination: () => null,
  simulate_scroll: () => null,
  simulate_mouse_drag: () => null,
};

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  setGroundTarget(null);
  resetCloudFallback();
});

async function run(name: string, args: ToolArgs, handlers: Record<string, FakeHandler> = {}) {
  const bridge = installFakeBridge({ ...HOST, ...handlers });
  const result = await executeTool({ name, args }, context);
  return { result, calls: bridge.calls.map((c) => [c.cmd, c.args]) };
}

describe('desktop executors', () => {
  it.each<[string, string, ToolArgs, string, Array<[string, unknown]>]>([
    ['open a page', 'desktop_open_url', { url: 'https://example.org/' }, 'Opened https://example.org/', [['open_url', { url: 'https://example.org/' }]]],
    ['click at explicit coordinates', 'desktop_click', { x: 100, y: 200 }, 'Clicked left at (100, 200) [explicit coordinates].',
      [['get_screen_size', undefined], ['simulate_mouse_click', { x: 100, y: 200, button: 'left' }]]],
    ['right click', 'desktop_click', { x: '7.9', y: 8, button: 'right' }, 'Clicked right at (7, 8) [explicit coordinates].',
      [['get_screen_size', undefined], ['simulate_mouse_click', { x: 7, y: 8, button: 'right' }]]],
    ['double click', 'desktop_double_click', { x: 10, y: 20 }, 'Double-clicked at (10, 20) [explicit coordinates].',
      [['get_screen_size', undefined], ['simulate_double_click', { x: 10, y: 20 }]]],
    ['type an accented word', 'desktop_type', { text: 'café!' }, 'Typed 5 characters.', [['simulate_keyboard_input', { text: 'café!' }]]],
    ['press a key', 'desktop_key', { key: 'enter' }, 'Pressed enter.', [['simulate_key_press', { key: 'enter' }]]],
    ['a hotkey', 'desktop_hotkey', { keys: ['ctrl', 7] }, 'Pressed ctrl+7.', [['simulate_key_combination', { keys: ['ctrl', '7'] }]]],
    ['scroll a fraction', 'desktop_scroll', { amount: 2.7 }, 'Scrolled 2.', [['simulate_scroll', { amount: 2, horizontal: false }]]],
    ['scroll by text, "false" is true', 'desktop_scroll', { amount: '3', horizontal: 'false' }, 'Scrolled 3.', [['simulate_scroll', { amount: 3, horizontal: true }]]],
    ['drag without a button', 'desktop_drag', { from_x: 10, from_y: 20, to_x: 300, to_y: 20 }, 'Dragged (10, 20) to (300, 20).',
      [['simulate_mouse_drag', { fromX: 10, fromY: 20, toX: 300, toY: 20, button: null }]]],
    ['drag with a button', 'desktop_drag', { from_x: 1, from_y: 2, to_x: 3, to_y: 4, button: 'right' }, 'Dragged (1, 2) to (3, 4).',
      [['simulate_mouse_drag', { fromX: 1, fromY: 2, toX: 3, toY: 4, button: 'right' }]]],
  ])('%s', async (_name, tool, args, output, calls) => {
    const { result, calls: seen } = await run(tool, args);
    expect(result).toMatchObject({ ok: true, output });
    expect(seen).toEqual(calls);
  });

  it.each<[string, string, ToolArgs, string, string[]]>([
    ['a click off the display', 'desktop_click', { x: 1920, y: 5 }, 'fall outside the primary display (1920x1080)', ['get_screen_size']],
    ['keys given as text', 'desktop_hotkey', { keys: 'ctrl+c' }, 'Tool argument "keys" must be a non-empty array.', []],
    ['an empty text', 'desktop_type', { text: '' }, 'Tool argument "text" must be a non-empty string.', []],
    ['a drag coordinate that is no number', 'desktop_drag', { from_x: 1, from_y: 'up', to_x: 3, to_y: 4 }, 'Tool argument "from_y" must be a number.', []],
  ])('refuses %s and does nothing', async (_name, tool, args, output, calls) => {
    const { result, calls: seen } = await run(tool, args);
    expect(result.ok).toBe(false);
    expect(result.output).toContain(output);
    expect(seen.map(([cmd]) => cmd)).toEqual(calls);
  });

  it('a host refusal becomes the failed step with its sentence', async () => {
    const { result } = await run('desktop_key', { key: 'nope' }, { simulate_key_press: () => { throw 'unknown key: nope'; } });
    expect(result).toMatchObject({ ok: false, output: 'unknown key: nope' });
  });

  it.each<[string, ToolArgs, FakeHandler, string, unknown]>([
    ['the primary display with the cursor', {}, () => ({ x: 40, y: 50 }), 'Captured screenshot. Cursor at (40, 50).', {}],
    ['only display_id set still takes the primary display', { display_id: 2 }, () => ({ x: 1, y: 2 }), 'Captured screenshot. Cursor at (1, 2).', {}],
    ['a display, the cursor query failing', { displayId: '1' }, () => { throw 'no pointer'; }, 'Captured screenshot.', { displayId: 1 }],
    ['a negative id goes to the host', { displayId: -1 }, () => ({ x: Number.NaN, y: 0 }), 'Captured screenshot.', { displayId: -1 }],
  ])('screenshot of %s', async (_name, args, pointer, output, shotArgs) => {
    const { result, calls } = await run('desktop_screenshot', args, { get_mouse_position: pointer });
    expect(result).toMatchObject({ ok: true, output, screenshot: SHOT });
    expect(calls[0]).toEqual(['take_screenshot', shotArgs]);
  });
});

describe('a click on a described target', () => {
  const verified = { success: true, verified: true, point: { x: 150, y: 65 }, bbox: { x1: 1, y1: 1, x2: 2, y2: 2 }, confidence: 0.949999988079071, source: 'uia', target: 'Save', detail: '' };

  it('grounds through the page chain after approval and clicks the point', async () => {
    setGroundTarget((target) => groundTarget(target));
    const { result, calls } = await run('desktop_click', { target: 'Save' }, { ground_target: () => verified });
    expect(result).toMatchObject({ ok: true, output: 'Clicked left at (150, 65) [grounded via the accessibility tree, 95% confident].' });
    expect(calls).toEqual([
      ['ground_target', { target: { description: 'Save' }, displayId: null }],
      ['simulate_mouse_click', { x: 150, y: 65, button: 'left' }],
    ]);
  });

  it('a miss of host and cloud clicks nothing', async () => {
    setGroundTarget((target) => groundTarget(target));
    const miss = { ...verified, success: false, verified: false, point: null, detail: 'no unique match' };
    const { result, calls } = await run('desktop_double_click', { target: 'Save' }, { ground_target: () => miss });
    expect(result.ok).toBe(false);
    expect(result.output).toContain('Could not confidently locate "Save"');
    expect(calls.map(([cmd]) => cmd)).not.toContain('simulate_double_click');
  });

  it('a host that cannot ground and no consented cloud fails with the grounding sentence', async () => {
    setGroundTarget((target) => groundTarget(target));
    const { result, calls } = await run('desktop_click', { target: 'Save' }, { ground_target: () => { throw 'Local VLM retired'; } });
    expect(result).toMatchObject({
      ok: false,
      output: 'Vision grounding is unavailable on this machine (the local vision service did not answer and the cloud fallback did not resolve the target).',
    });
    expect(calls.map(([cmd]) => cmd)).toEqual(['ground_target']);
  });
});
