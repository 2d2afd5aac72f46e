// The vision executors through the fake bridge and the router's own providers:
// what each captures, what the router is asked, the outputs, and the locate
// observations kept per conversation (the newest five).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { executeTool } from '@/agent/registry';
import { installFakeBridge, type FakeHandler } from '@/test/fakeBridge';
import { locateObservations } from './locate';

const SHOT = 'data:image/png;base64,U0NSRUVO';
const context = { conversationId: 'conv-vision' };
const SETTINGS = JSON.stringify({ preference: 'local', ocrEnabled: false });

const word = (text: string, left: number, top: number) => ({ text, left, top, right: left + 30, bottom: top + 10 });

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  locateObservations.clear();
});

function host(handlers: Record<string, FakeHandler>) {
  return installFakeBridge({
    db_get_setting: () => SETTINGS,
    take_screenshot: () => SHOT,
    vision_status: () => ({ models_spec_id: 'smolvlm-gui-2b', tiers: [{ id: 'ocr', available: true, detail: 'ok' }] }),
    ...handlers,
  });
}

describe('vision_read_text', () => {
  it.each<[string, unknown[], string]>([
    ['the lines read', [word('World', 60, 12), word('Hello', 10, 10), word('Next', 10, 40)], 'Hello World\nNext'],
    ['a screen without text', [], '(no text visible on screen)'],
  ])('%s', async (_name, words, output) => {
    const bridge = host({ vision_read_text: () => words });
    const result = await executeTool({ name: 'vision_read_text', args: { displayId: 1 } }, context);
    expect(result).toMatchObject({ ok: true, output, screenshot: SHOT });
    expect(bridge.calls.find((c) => c.cmd === 'take_screenshot')!.args).toEqual({ displayId: 1 });
    expect(bridge.calls.find((c) => c.cmd === 'vision_read_text')!.args).toEqual({ imageBase64: SHOT });
  });
});

describe('vision_describe', () => {
  it('fails with the router error when only the retired local model could answer', async () => {
    host({ vision_ask_vlm: () => { throw 'Local VLM retired'; } });
    const result = await executeTool({ name: 'vision_describe', args: { prompt: 'is there an error dialog?' } }, context);
    expect(result).toMatchObject({ ok: false, output: 'The on-device vision model is unavailable.' });
  });

  it('vision turned off is said plainly', async () => {
    host({ db_get_setting: () => JSON.stringify({ enabled: false }) });
    const result = await executeTool({ name: 'vision_describe', args: {} }, context);
    expect(result).toMatchObject({ ok: false, output: 'Vision is turned off in Settings.' });
  });
});

describe('vision_locate', () => {
  const found = (n: number) => ({ success: true, verified: true, bbox: { x1: n, y1: n, x2: n + 10, y2: n + 10 }, point: { x: 1, y: 1 }, confidence: 0.95, source: 'uia' });

  it('reports the box as JSON and keeps only the newest five observations', async () => {
    let n = 0;
    const bridge = host({ ground_target: () => found((n += 1) * 100) });
    let last = '';
    for (let i = 0; i < 6; i += 1) last = (await executeTool({ name: 'vision_locate', args: { target: 'Save button' } }, context)).output;
    expect(JSON.parse(last)).toEqual({ target: 'Save button', box: { x1: 600, y1: 600, x2: 610, y2: 610 }, confidence: 0.95, via: 'local-chain:uia' });
    expect(Object.keys(JSON.parse(last))).toEqual(['target', 'box', 'confidence', 'via']);
    expect(locateObservations.get('conv-vision')!.map((b) => b.x1)).toEqual([200, 300, 400, 500, 600]);
    // The live screen is grounded by the host: no picture is taken or sent by the page.
    expect(bridge.calls.filter((c) => c.cmd === 'take_screenshot')).toHaveLength(0);
  });

  it('a target nobody finds without cloud vision is a failed step naming the local failure', async () => {
    host({ db_get_setting: () => JSON.stringify({ preference: 'auto' }), ground_target: () => { throw 'Local VLM retired'; } });
    const result = await executeTool({ name: 'vision_locate', args: { target: 'Zeppelin' } }, context);
    expect(result).toMatchObject({
      ok: false,
      output: 'Local vision failed (Element grounding is unavailable.). Enable cloud vision in Settings → Vision.',
    });
    expect(locateObservations.size).toBe(0);
  });
});
