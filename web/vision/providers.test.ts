// The three vision providers over the fake bridge and a fake model server: the
// cloud latch with a fake clock (set by a failure, in force for ten minutes,
// cleared by a key change, never set without a model call), the cloud box read
// from the model's JSON and refused when reversed or outside the grid, the
// screenshot a locate request sends, the local provider's host
// calls, and OCR words assembled into lines.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { LLMConfig } from '@/llm';
import { removeKey } from '@/vault/keyVault';
import { installFakeBridge } from '@/test/fakeBridge';
import { startFakeProvider, type FakeProvider } from '@/test/fakes/fakeProviders';
import { createCloudProvider, resetCloudLatch, CLOUD_LATCH_MS } from './cloudProvider';
import { VisionError } from './errors';
import { createLocalProvider } from './localProvider';
import { assembleLines, createOcrProvider, wordsToElements, type OcrWord } from './ocrProvider';
import type { Invoke } from './types';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const SHOT = 'data:image/png;base64,U0NSRUVO';

async function failure(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
    return 'no failure';
  } catch (error) {
    return error instanceof VisionError ? `${error.code}: ${error.message}` : `thrown: ${String(error)}`;
  }
}

let server: FakeProvider;
let config: LLMConfig;

beforeEach(async () => {
  resetCloudLatch();
  server = await startFakeProvider({ format: 'openai', apiKey: 'sk-vision' });
  config = { provider: 'openai', apiKey: 'sk-vision', baseUrl: server.baseUrl, model: 'fake-vision' };
});

afterEach(async () => {
  await server.close();
});

describe('cloud provider', () => {
  it('describes with the image and the prompt through the real wire format', async () => {
    server.enqueue('  A settings dialog.  ');
    const cloud = createCloudProvider({ detect: async () => config });
    const out = await cloud.execute('answer', { image: PNG, prompt: '  what is this? ' });
    expect(out).toMatchObject({ text: 'A settings dialog.', elements: [], model: 'fake-vision' });
    const sent = (server.requests[0].json as { messages: Array<{ role: string; content: unknown }> }).messages;
    expect(sent).toHaveLength(1);
    expect(JSON.stringify(sent[0].content)).toContain('what is this?');
    expect(JSON.stringify(sent[0].content)).toContain(PNG);
  });

  it.each<[string, string, string]>([
    ['a box in order', '{"x1":10,"y1":20,"x2":110,"y2":220,"found":true}', '{"x1":10,"y1":20,"x2":110,"y2":220}'],
    ['a box out of the grid is refused, not clamped', 'Here: {"x1":900,"y1":-5,"x2":1200,"y2":40}', 'unavailable: The cloud vision model could not find the target.'],
    ['a reversed box is refused, not put in order', '{"x1":900,"y1":10,"x2":100,"y2":40}', 'unavailable: The cloud vision model could not find the target.'],
    ['a box on the grid\'s edges', '{"x1":0,"y1":0,"x2":1000,"y2":1000}', '{"x1":0,"y1":0,"x2":1000,"y2":1000}'],
    ['found false', '{"x1":1,"y1":1,"x2":2,"y2":2,"found":false}', 'unavailable: The cloud vision model could not find the target.'],
    ['no JSON', 'I cannot see it.', 'unavailable: The cloud vision model could not find the target.'],
    ['a box with no area', '{"x1":5,"y1":5,"x2":5,"y2":9}', 'unavailable: The cloud vision model could not find the target.'],
  ])('locate: %s', async (_name, reply, expected) => {
    server.enqueue(reply);
    const cloud = createCloudProvider({ detect: async () => config });
    let shown: string;
    try {
      const out = await cloud.execute('locate', { image: PNG, prompt: 'the Save button' });
      expect(out.text).toBe('Found "the Save button" via cloud vision.');
      expect(out.elements[0].confidence).toBe(0.7);
      shown = JSON.stringify(out.elements[0].box);
    } catch (error) {
      shown = `${(error as VisionError).code}: ${(error as Error).message}`;
    }
    expect(shown).toBe(expected);
    // "Not found" is an answer, not a failure: the next request still reaches the model.
    expect(await cloud.healthy()).toEqual({ ok: true, detail: 'BYOK vision key configured.' });
  });

  it('locate without an image sends a fresh capture of the screen, never an empty picture', async () => {
    server.enqueue('{"x1":1,"y1":1,"x2":9,"y2":9}');
    const cloud = createCloudProvider({ detect: async () => config });
    await cloud.execute('locate', { image: '', prompt: 'Save', captureScreen: async () => SHOT });
    const sent = JSON.stringify(server.requests[0].json);
    expect(sent).toContain(SHOT);
    expect(sent).toContain('You locate UI elements on screenshots.');
    expect(sent).toContain('Locate this element on the screenshot: \\"Save\\"');
  });

  it('a screenshot refused before any model call leaves the provider unlatched', async () => {
    const cloud = createCloudProvider({ detect: async () => config });
    const tooLarge = async (): Promise<string> => {
      throw new VisionError('image_too_large', 'That image exceeds the 5 MB vision limit.');
    };
    expect(await failure(cloud.execute('locate', { image: '', prompt: 'Save', captureScreen: tooLarge }))).toBe(
      'image_too_large: That image exceeds the 5 MB vision limit.',
    );
    const broken = async (): Promise<string> => {
      throw 'Screenshot task failed: gone';
    };
    expect(await failure(cloud.execute('locate', { image: '', prompt: 'Save', captureScreen: broken }))).toBe(
      'unavailable: Screenshot task failed: gone',
    );
    expect(server.requests).toHaveLength(0);
    expect(await cloud.healthy()).toEqual({ ok: true, detail: 'BYOK vision key configured.' });
  });

  it('a provider failure latches every cloud provider for ten minutes; a key change clears it', async () => {
    let now = 5_000_000;
    server.enqueue({ status: 500 });
    const first = createCloudProvider({ detect: async () => config, now: () => now });
    expect(await failure(first.execute('describe', { image: PNG }))).toMatch(/^provider_error: /);
    const second = createCloudProvider({ detect: async () => config, now: () => now });
    now += CLOUD_LATCH_MS - 1;
    expect(await second.healthy()).toEqual({ ok: false, detail: 'Cloud vision failed earlier this session.' });
    expect(await failure(second.execute('describe', { image: PNG }))).toBe('unavailable: Cloud vision failed earlier this session.');
    expect(server.requests).toHaveLength(1);
    now += 1;
    expect((await second.healthy()).ok).toBe(true);

    server.enqueue('');
    expect(await failure(second.execute('describe', { image: PNG }))).toBe('provider_error: The cloud vision model returned nothing.');
    expect((await second.healthy()).ok).toBe(false);
    installFakeBridge({ credentials_delete: () => null });
    await removeKey('k1');
    await new Promise((r) => setTimeout(r, 0));
    expect((await second.healthy()).ok).toBe(true);
  });

  it.each<[string, LLMConfig | null, string]>([
    ['no configuration', null, 'unavailable: No vision-capable API key is configured.'],
    ['a local server', { provider: 'ollama', baseUrl: 'http://127.0.0.1:11434', model: 'llava' }, 'unavailable: No vision-capable API key is configured.'],
  ])('%s is unavailable and does not latch', async (_name, detected, expected) => {
    const cloud = createCloudProvider({ detect: async () => detected });
    expect(await failure(cloud.execute('describe', { image: PNG }))).toBe(expected);
    expect(await cloud.healthy()).toEqual({ ok: false, detail: 'No vision-capable API key is configured.' });
    expect(await failure(cloud.execute('answer', { image: PNG, prompt: ' ' }))).toBe(
      'invalid_image: Answering a visual question needs the question.',
    );
    expect(await failure(cloud.execute('extract_text', { image: PNG }))).toBe('unavailable: Exact text is the OCR provider; cloud reads meaning.');
    const again = createCloudProvider({ detect: async () => config });
    expect((await again.healthy()).ok).toBe(true);
  });
});

describe('local provider', () => {
  const calls: Array<[string, unknown]> = [];
  const host = (answers: Record<string, unknown>): Invoke => async (cmd, args) => {
    calls.push([cmd, args]);
    const answer = answers[cmd];
    if (answer instanceof Error) throw answer;
    if (typeof answer === 'function') return (answer as () => unknown)();
    return answer;
  };

  it('locates through the host grounding on the live screen', async () => {
    calls.length = 0;
    const local = createLocalProvider(
      host({ ground_target: { success: true, verified: true, bbox: { x1: 1, y1: 2, x2: 3, y2: 4 }, confidence: 0.949999988079071, source: 'uia' } }),
    );
    const out = await local.execute('locate', { image: '', prompt: ' Save ' });
    expect(calls).toEqual([['ground_target', { target: { description: 'Save' }, displayId: null }]]);
    expect(out).toMatchObject({
      text: 'Found "Save" via the accessibility tree, 95% confident.',
      elements: [{ type: 'other', description: 'Save', confidence: 0.949999988079071, box: { x1: 1, y1: 2, x2: 3, y2: 4 } }],
      model: 'local-chain:uia',
    });
  });

  it.each<[string, Record<string, unknown>, Parameters<ReturnType<typeof createLocalProvider>['execute']>, string]>([
    ['a host rejection', { ground_target: () => Promise.reject('Local VLM retired') }, ['locate', { image: '', prompt: 'x' }], 'unavailable: Element grounding is unavailable.'],
    ['a miss', { ground_target: { success: false, verified: false, bbox: null, detail: 'no unique match' } }, ['locate', { image: '', prompt: 'x' }], 'unavailable: no unique match'],
    ['a blank target', {}, ['locate', { image: '', prompt: '  ' }], 'invalid_image: Locating an element needs a description of the target.'],
    ['the retired model', { vision_ask_vlm: () => Promise.reject('retired') }, ['describe', { image: PNG }], 'unavailable: The on-device vision model is unavailable.'],
    ['exact text', {}, ['extract_text', { image: PNG }], 'unavailable: The local provider answers and locates; exact text is the OCR provider.'],
  ])('%s', async (_name, answers, args, expected) => {
    expect(await failure(createLocalProvider(host(answers)).execute(...args))).toBe(expected);
  });

  it.each<[string, unknown, { ok: boolean; detail: string }]>([
    ['a slot', { models_spec_id: 'qwen-vl-3b' }, { ok: true, detail: 'On-device model slot ready (qwen-vl-3b).' }],
    ['no slot', { models_spec_id: 'none' }, { ok: false, detail: 'No vision model fits this machine.' }],
    ['no host', new Error('x'), { ok: false, detail: 'Local vision service is unreachable.' }],
  ])('health with %s', async (_name, status, expected) => {
    expect(await createLocalProvider(host({ vision_status: status })).healthy()).toEqual(expected);
  });
});

describe('OCR provider', () => {
  const word = (text: string, left: number, top: number, height = 10): OcrWord => ({ text, left, top, right: left + 20, bottom: top + height });

  it.each<[string, OcrWord[], string[]]>([
    ['tops 100 and 104 share a line', [word('b', 50, 104), word('a', 10, 100)], ['a b']],
    ['tops 100 and 107 do not', [word('b', 50, 107), word('a', 10, 100)], ['a', 'b']],
    ['lines keep their order, words left to right', [word('z', 90, 300), word('c', 60, 10), word('a', 0, 12), word('y', 5, 301)], ['a c', 'y z']],
    ['nothing', [], []],
  ])('%s', (_name, words, lines) => {
    expect(assembleLines(words)).toEqual(lines);
  });

  it('reads through the host and gives one element per word', async () => {
    const words = [word('Save', 10, 5), word('Cancel', 60, 6)];
    const ocr = createOcrProvider(async (cmd, args) => {
      expect([cmd, args]).toEqual(['vision_read_text', { imageBase64: PNG }]);
      return words;
    });
    const out = await ocr.execute('extract_text', { image: PNG });
    expect(out).toMatchObject({ text: 'Save Cancel', model: 'inbox-ocr', elements: wordsToElements(words) });
    expect(out.elements[0]).toEqual({ type: 'text', description: 'Save', text: 'Save', confidence: 0.9, box: { x1: 10, y1: 5, x2: 30, y2: 15 } });
    expect(await failure(ocr.execute('describe', { image: PNG }))).toBe('unavailable: The OCR provider extracts exact text; meaning is VLM work.');
  });

  it.each<[string, unknown, { ok: boolean; detail: string }]>([
    ['available', { tiers: [{ id: 'ocr', available: true, detail: 'Tesseract text recognition (installed language packs)' }] }, { ok: true, detail: 'Tesseract text recognition (installed language packs)' }],
    ['missing', { tiers: [{ id: 'ocr', available: false, detail: '' }] }, { ok: false, detail: 'OCR is unavailable on this machine.' }],
  ])('health when %s', async (_name, status, expected) => {
    expect(await createOcrProvider(async () => status).healthy()).toEqual(expected);
  });
});
