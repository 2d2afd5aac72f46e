// Screen-capture permission: the rules in order, the cloud rule that keeps a
// screenshot from a cloud model unless cloud vision is allowed, and the one
// capture with its refusals.
import { describe, expect, it } from 'vitest';
import type { LLMConfig } from '@/llm';
import { installFakeBridge } from '@/test/fakeBridge';
import { DEFAULT_VISION_CONFIG, type VisionConfig } from './config';
import { VisionError } from './errors';
import { CLOUD_SCREEN_OFF, NEEDS_PERMISSION, captureScreenForVision, checkScreenPermission, modelRunsLocally, visionScreenCapture } from './permission';

const CLOUD: LLMConfig = { provider: 'openai', apiKey: 'sk', model: 'gpt-4o' };
const LOCAL: LLMConfig = { provider: 'ollama', baseUrl: 'http://127.0.0.1:11434', model: 'llava' };
const cfg = (o: Partial<VisionConfig> = {}): VisionConfig => ({ ...DEFAULT_VISION_CONFIG, ...o });

describe('checkScreenPermission', () => {
  it.each<[string, VisionConfig, boolean, boolean, LLMConfig | undefined, [boolean, string, boolean]]>([
    ['vision off wins over everything', cfg({ enabled: false, screenshotEnabled: false }), true, true, undefined, [false, 'Vision is turned off in Settings.', false]],
    ['screenshot analysis off', cfg({ screenshotEnabled: false }), true, true, undefined, [false, 'Screenshot analysis is turned off in Settings → Vision.', false]],
    ['agent mode on', cfg(), true, false, undefined, [true, '', false]],
    ['consent granted', cfg(), false, true, undefined, [true, '', false]],
    ['neither: ask', cfg(), false, false, undefined, [false, NEEDS_PERMISSION, true]],
    ['a cloud model without cloud vision, even in agent mode', cfg(), true, true, CLOUD, [false, CLOUD_SCREEN_OFF, false]],
    ['a cloud model with cloud vision still asks', cfg({ cloudAllowed: true }), false, false, CLOUD, [false, NEEDS_PERMISSION, true]],
    ['a cloud model with cloud vision and consent', cfg({ cloudAllowed: true }), false, true, CLOUD, [true, '', false]],
    ['a local model needs no cloud permission', cfg(), false, true, LOCAL, [true, '', false]],
  ])('%s', (_name, config, agentModeEnabled, consentGranted, model, [allowed, reason, needsConsent]) => {
    expect(checkScreenPermission({ config, agentModeEnabled, consentGranted, model })).toEqual({ allowed, reason, needsConsent });
  });

  it.each<[LLMConfig, boolean]>([
    [LOCAL, true],
    [{ provider: 'ollama' }, true],
    [{ provider: 'ollama', baseUrl: 'http://localhost:11434' }, true],
    [{ provider: 'ollama', baseUrl: 'http://gpu-box.lan:11434' }, false],
    [{ provider: 'openai', baseUrl: 'http://127.0.0.1:9000/v1' }, false],
  ])('model %j runs locally: %s', (model, local) => {
    expect(modelRunsLocally(model)).toBe(local);
  });
});

describe('captureScreenForVision', () => {
  const refused = async (promise: Promise<unknown>) =>
    promise.then(
      () => 'captured',
      (e: unknown) => (e instanceof VisionError ? `${e.code}: ${e.message}` : String(e)),
    );

  it.each<[string, () => unknown, string]>([
    ['a screenshot', () => 'data:image/png;base64,AAAA', 'captured'],
    ['an unreadable answer', () => 'AAAA', 'unavailable: The screenshot came back unreadable — try again.'],
    ['a host refusal (a bare sentence)', () => { throw 'Screenshot task failed: x'; }, 'unavailable: Screen capture failed.'],
  ])('%s', async (_name, answer, expected) => {
    const bridge = installFakeBridge({ take_screenshot: answer });
    expect(await refused(captureScreenForVision({ allowed: true, reason: '', needsConsent: false }))).toBe(expected);
    expect(bridge.calls).toEqual([{ cmd: 'take_screenshot', args: {} }]);
  });

  it('captures nothing without permission', async () => {
    const bridge = installFakeBridge({ take_screenshot: () => 'data:image/png;base64,AAAA' });
    expect(await refused(captureScreenForVision({ allowed: false, reason: NEEDS_PERMISSION, needsConsent: true }))).toBe(`permission_denied: ${NEEDS_PERMISSION}`);
    expect(await refused(captureScreenForVision({ allowed: false, reason: '', needsConsent: false }))).toBe('permission_denied: Screen capture was not allowed.');
    expect(bridge.calls).toEqual([]);
  });

  it('the Command Center seam reads the stored settings for every question', async () => {
    const bridge = installFakeBridge({ db_get_setting: () => JSON.stringify({ cloudAllowed: true }) });
    const seam = visionScreenCapture();
    expect(await seam.checkPermission({ agentModeEnabled: true, consentGranted: false, model: CLOUD })).toEqual({ allowed: true, reason: '', needsConsent: false });
    bridge.handlers.db_get_setting = () => JSON.stringify({ cloudAllowed: false });
    expect((await seam.checkPermission({ agentModeEnabled: true, consentGranted: false, model: CLOUD })).reason).toBe(CLOUD_SCREEN_OFF);
  });
});
