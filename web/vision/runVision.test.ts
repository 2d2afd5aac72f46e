// The vision router against scripted providers: the routing matrix
// (preference × cloud allowed × operation × provider outcome), health probes,
// time limits and cancellation under fake timers, OCR fusion, and the locate
// request without an image.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { DEFAULT_VISION_CONFIG, type VisionConfig } from './config';
import { VisionError } from './errors';
import { fuseOcrText, runVision, withTimeout } from './runVision';
import type { ProviderInput, VisionOperation, VisionProvider, VisionProviderId } from './types';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

type Outcome = 'ok' | 'fail' | 'unhealthy' | 'hang' | 'probe-hangs';

interface Scripted extends VisionProvider {
  executed: Array<{ operation: VisionOperation; input: ProviderInput }>;
}

function scripted(id: VisionProviderId, outcome: Outcome, supported?: VisionOperation[], text = `${id} says hi`): Scripted {
  const executed: Scripted['executed'] = [];
  const supports = supported ?? (id === 'ocr' ? ['extract_text'] : id === 'local' ? ['describe', 'answer', 'locate'] : ['describe', 'answer', 'locate']);
  return {
    id,
    executed,
    supports: (op) => supports.includes(op),
    healthy: () =>
      outcome === 'unhealthy'
        ? Promise.resolve({ ok: false, detail: `${id} is not ready.` })
        : outcome === 'probe-hangs'
          ? new Promise(() => {})
          : Promise.resolve({ ok: true, detail: 'fine' }),
    async execute(operation, input) {
      executed.push({ operation, input });
      if (outcome === 'hang') return new Promise(() => {});
      if (outcome === 'fail') throw new VisionError('unavailable', `${id} failed.`);
      return { text, elements: [{ type: 'other', description: 'x', confidence: 0.5, box: { x1: 1, y1: 2, x2: 3, y2: 4 } }], model: `${id}-model`, durationMs: 1 };
    },
  };
}

function providers(local: Outcome, cloud: Outcome, ocr: Outcome = 'ok', ocrText = ''): { local: Scripted; cloud: Scripted; ocr: Scripted } {
  return { local: scripted('local', local), cloud: scripted('cloud', cloud), ocr: scripted('ocr', ocr, undefined, ocrText) };
}

function config(overrides: Partial<VisionConfig> = {}): VisionConfig {
  return { ...DEFAULT_VISION_CONFIG, ocrEnabled: false, ...overrides };
}

async function outcome(promise: Promise<{ provider: string; fallbackUsed: boolean }>): Promise<string> {
  try {
    const result = await promise;
    return `${result.provider}${result.fallbackUsed ? ' (fallback)' : ''}`;
  } catch (error) {
    return error instanceof VisionError ? `${error.code}: ${error.message}` : `thrown: ${String(error)}`;
  }
}

beforeEach(() => {
  vi.spyOn(logger, 'info').mockImplementation(() => {});
  vi.spyOn(logger, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const LOCAL_FAILED_CLOUD_OFF = 'cloud_not_allowed: Local vision failed (local failed.). Enable cloud vision in Settings → Vision.';

describe('runVision routing', () => {
  it.each<[string, VisionConfig['preference'], boolean, VisionOperation, Outcome, Outcome, string, { local: number; cloud: number }]>([
    ['auto asks local first', 'auto', true, 'describe', 'ok', 'ok', 'local', { local: 1, cloud: 0 }],
    ['auto falls back to an allowed cloud', 'auto', true, 'describe', 'fail', 'ok', 'cloud (fallback)', { local: 1, cloud: 1 }],
    ['auto without cloud names the local failure', 'auto', false, 'describe', 'fail', 'ok', LOCAL_FAILED_CLOUD_OFF, { local: 1, cloud: 0 }],
    ['auto without cloud, local answers', 'auto', false, 'answer', 'ok', 'ok', 'local', { local: 1, cloud: 0 }],
    ['local never reaches an allowed cloud', 'local', true, 'describe', 'fail', 'ok', 'unavailable: local failed.', { local: 1, cloud: 0 }],
    ['local answers itself', 'local', true, 'locate', 'ok', 'ok', 'local', { local: 1, cloud: 0 }],
    ['local without cloud is not told to enable it', 'local', false, 'describe', 'fail', 'ok', 'unavailable: local failed.', { local: 1, cloud: 0 }],
    ['cloud asks the cloud first', 'cloud', true, 'describe', 'ok', 'ok', 'cloud', { local: 0, cloud: 1 }],
    ['cloud falls back to local', 'cloud', true, 'locate', 'ok', 'fail', 'local (fallback)', { local: 1, cloud: 1 }],
    ['cloud not allowed goes local', 'cloud', false, 'describe', 'ok', 'ok', 'local', { local: 1, cloud: 0 }],
    ['cloud not allowed and local fails', 'cloud', false, 'answer', 'fail', 'ok', 'cloud_not_allowed: Local vision failed (local failed.). Enable cloud vision in Settings → Vision.', { local: 1, cloud: 0 }],
    ['both fail: the last error', 'auto', true, 'describe', 'fail', 'fail', 'unavailable: cloud failed.', { local: 1, cloud: 1 }],
    ['an unhealthy provider is skipped unasked', 'auto', true, 'describe', 'unhealthy', 'ok', 'cloud (fallback)', { local: 0, cloud: 1 }],
    ['unhealthy and no cloud: its detail', 'auto', false, 'describe', 'unhealthy', 'ok', 'cloud_not_allowed: Local vision failed (local is not ready.). Enable cloud vision in Settings → Vision.', { local: 0, cloud: 0 }],
    ['exact text is the OCR provider only', 'cloud', true, 'extract_text', 'ok', 'ok', 'ocr', { local: 0, cloud: 0 }],
  ])('%s', async (_name, preference, cloudAllowed, operation, local, cloud, expected, calls) => {
    const set = providers(local, cloud);
    const shown = await outcome(
      runVision({ operation, image: PNG, prompt: 'the Save button', config: config({ preference, cloudAllowed }) }, { providers: set }),
    );
    expect(shown).toBe(expected);
    expect({ local: set.local.executed.length, cloud: set.cloud.executed.length }).toEqual(calls);
  });

  it('extract_text with the OCR provider failing gives its unavailable detail', async () => {
    const set = providers('ok', 'ok', 'fail');
    expect(await outcome(runVision({ operation: 'extract_text', image: PNG, config: config({ cloudAllowed: true }) }, { providers: set }))).toBe(
      'unavailable: ocr failed.',
    );
  });

  it.each<[string, boolean, string]>([
    ['with cloud allowed', true, 'no_provider: No vision provider can serve this right now.'],
    ['without cloud', false, 'cloud_not_allowed: No local vision provider can serve this, and cloud vision is not allowed. Enable it in Settings → Vision.'],
  ])('an empty chain %s', async (_name, cloudAllowed, expected) => {
    const set = { local: scripted('local', 'ok', []), cloud: scripted('cloud', 'ok', []), ocr: scripted('ocr', 'ok') };
    expect(await outcome(runVision({ operation: 'answer', image: PNG, config: config({ cloudAllowed }) }, { providers: set }))).toBe(expected);
  });

  it.each<[string, Parameters<typeof runVision>[0], string]>([
    ['vision turned off', { operation: 'describe', image: PNG, config: config({ enabled: false }) }, 'disabled: Vision is turned off in Settings.'],
    ['no image to describe', { operation: 'describe', config: config() }, 'invalid_image: Vision needs an image for this operation.'],
    ['a GIF', { operation: 'describe', image: 'data:image/gif;base64,R0lGOD==', config: config() }, 'unsupported_format: Vision needs a PNG or JPEG image (data URL). WebP converts on send where supported.'],
  ])('refuses %s before any provider', async (_name, request, expected) => {
    const set = providers('ok', 'ok');
    expect(await outcome(runVision(request, { providers: set }))).toBe(expected);
    expect(set.local.executed).toHaveLength(0);
  });

  it('reads the stored settings when none are given, and times with the given clock', async () => {
    const { installFakeBridge } = await import('@/test/fakeBridge');
    installFakeBridge({ db_get_setting: () => JSON.stringify({ preference: 'cloud', cloudAllowed: true, ocrEnabled: false }) });
    const set = providers('ok', 'ok');
    let t = 1000;
    const result = await runVision({ operation: 'answer', image: PNG, prompt: 'what?' }, { providers: set, now: () => (t += 250) });
    expect(result).toMatchObject({ provider: 'cloud', model: 'cloud-model', durationMs: 250, fallbackUsed: false, operation: 'answer' });
    expect(logger.info).toHaveBeenCalledWith('Vision request', { operation: 'answer', provider: 'cloud', model: 'cloud-model', durationMs: 250, fallbackUsed: false });
  });

  it('a locate request without an image hands the providers no picture and a capture of the live screen', async () => {
    const { installFakeBridge } = await import('@/test/fakeBridge');
    const bridge = installFakeBridge({ take_screenshot: () => PNG });
    const set = providers('fail', 'ok');
    const result = await runVision({ operation: 'locate', prompt: 'Save', config: config({ cloudAllowed: true }) }, { providers: set });
    expect(result.provider).toBe('cloud');
    const input = set.cloud.executed[0].input;
    expect(input.image).toBe('');
    expect(bridge.calls).toHaveLength(0);
    expect(await input.captureScreen!()).toBe(PNG);
    expect(bridge.calls).toEqual([{ cmd: 'take_screenshot', args: {} }]);
  });
});

describe('runVision OCR fusion', () => {
  it.each<[string, string, string, string]>([
    ['blank OCR keeps the provider text and id', '   ', 'local says hi', 'local'],
    ['OCR text is appended as the authoritative block', ' Save  Cancel ', 'local says hi\n\nExact on-image text (OCR, authoritative for wording):\nSave  Cancel', 'local+ocr'],
  ])('%s', async (_name, ocrText, text, provider) => {
    const set = providers('ok', 'ok', 'ok', ocrText);
    const result = await runVision({ operation: 'describe', image: PNG, config: config({ ocrEnabled: true }) }, { providers: set });
    expect(result.text).toBe(text);
    expect(result.provider).toBe(provider);
    expect(set.ocr.executed[0]).toMatchObject({ operation: 'extract_text', input: { image: PNG } });
  });

  it('a failing OCR side request counts as no text; locate never asks OCR', async () => {
    const set = providers('ok', 'ok', 'fail');
    expect((await runVision({ operation: 'describe', image: PNG, config: config({ ocrEnabled: true }) }, { providers: set })).provider).toBe('local');
    const again = providers('ok', 'ok', 'ok', 'words');
    await runVision({ operation: 'locate', prompt: 'x', image: PNG, config: config({ ocrEnabled: true }) }, { providers: again });
    expect(again.ocr.executed).toHaveLength(0);
  });

  it('cuts the OCR block at 4,000 characters', () => {
    const fused = fuseOcrText('A', 'x'.repeat(4100));
    expect(fused).toBe(`A\n\nExact on-image text (OCR, authoritative for wording):\n${'x'.repeat(4000)}`);
    expect(fuseOcrText('A', ' \n ')).toBe('A');
  });
});

describe('runVision time limits and cancellation', () => {
  it('a health probe that runs out after 10 s counts as healthy', async () => {
    vi.useFakeTimers();
    const set = { ...providers('ok', 'ok'), local: scripted('local', 'probe-hangs') };
    const pending = runVision({ operation: 'describe', image: PNG, config: config() }, { providers: set });
    await vi.advanceTimersByTimeAsync(9_999);
    expect(set.local.executed).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect((await pending).provider).toBe('local');
  });

  it('a provider that runs past the limit times out and the next one answers', async () => {
    vi.useFakeTimers();
    const set = providers('hang', 'ok');
    const pending = runVision({ operation: 'describe', image: PNG, config: config({ cloudAllowed: true, timeoutMs: 15_000 }) }, { providers: set });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(await outcome(pending)).toBe('cloud (fallback)');
    expect(logger.warn).toHaveBeenCalledWith('Vision provider failed; trying fallback.', {
      operation: 'describe',
      provider: 'local',
      error: 'Vision timed out after 15s.',
    });
  });

  it('an abort ends the chain at once with cancelled', async () => {
    vi.useFakeTimers();
    const set = providers('hang', 'ok');
    const controller = new AbortController();
    const pending = outcome(
      runVision({ operation: 'describe', image: PNG, signal: controller.signal, config: config({ cloudAllowed: true }) }, { providers: set }),
    );
    await vi.advanceTimersByTimeAsync(10);
    controller.abort();
    expect(await pending).toBe('cancelled: Vision request cancelled.');
    expect(set.cloud.executed).toHaveLength(0);
  });

  it('withTimeout: an aborted signal fails at once, and a settled promise leaves no timer behind', async () => {
    vi.useFakeTimers();
    const aborted = AbortSignal.abort();
    await expect(withTimeout(Promise.resolve(1), 1000, aborted)).rejects.toMatchObject({ code: 'cancelled' });
    await expect(withTimeout(Promise.resolve(2), 1000)).resolves.toBe(2);
    expect(vi.getTimerCount()).toBe(0);
    const late = withTimeout(new Promise(() => {}), 2500);
    const seen = expect(late).rejects.toMatchObject({ code: 'timeout', message: 'Vision timed out after 3s.' });
    await vi.advanceTimersByTimeAsync(2500);
    await seen;
  });
});
