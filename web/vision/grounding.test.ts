// The page's grounding chain: the host's verified answer wins without asking
// the cloud; the cloud fallback maps its box onto the display that was
// captured, refuses what it cannot use (a reversed box or one outside the grid
// among it, never corrected), says what the host saw when nothing decided, and
// latches itself off after failures for ten minutes of a fake clock.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '@/test/fakeBridge';
import { setActiveKey } from '@/vault/keyVault';
import { cloudGroundingFallback, FALLBACK_LATCH_MS, groundTarget, GroundingError, resetCloudFallback, type GroundingDeps } from './grounding';
import type { CloudVisionResolution } from './config';

const SHOT = 'data:image/png;base64,U0NSRUVO';
const PRIMARY = { id: 1, name: 'A', x: 0, y: 0, width: 1920, height: 1080, is_primary: true, scale_factor: 1 };
const SECOND = { id: 2, name: 'B', x: 1920, y: 100, width: 1000, height: 800, is_primary: false, scale_factor: 1 };
const CONFIG = { provider: 'openai', apiKey: 'sk-x', model: 'gpt-4o' } as const;

interface Rig extends GroundingDeps {
  calls: Array<[string, unknown]>;
  replies: string[];
  time: number;
}

function rig(overrides: { host?: () => unknown; resolved?: CloudVisionResolution; reply?: string; shot?: () => unknown } = {}): Rig {
  const r: Rig = {
    calls: [],
    replies: [],
    time: 1_000_000,
    now: () => r.time,
    invoke: async (cmd, args) => {
      r.calls.push([cmd, args]);
      if (cmd === 'ground_target') return (overrides.host ?? (() => Promise.reject('Local VLM retired')))();
      if (cmd === 'take_screenshot') return (overrides.shot ?? (() => SHOT))();
      if (cmd === 'list_displays') return [PRIMARY, SECOND];
      throw `command ${cmd} not found`;
    },
    resolveCloud: async () => overrides.resolved ?? { ok: true, config: { ...CONFIG } },
    chat: async (_config, messages) => {
      r.replies.push(JSON.stringify(messages));
      return overrides.reply ?? '{"x1":0,"y1":40,"x2":60,"y2":80,"found":true}';
    },
  };
  return r;
}

const cmds = (r: Rig) => r.calls.map(([cmd]) => cmd);

beforeEach(() => resetCloudFallback());
afterEach(() => vi.restoreAllMocks());

describe('groundTarget', () => {
  it('a blank target throws before any host call', async () => {
    const r = rig();
    await expect(groundTarget({ description: ' ', text: '', kind: '\n' }, undefined, r)).rejects.toThrow(
      new GroundingError('A grounding target needs a description, text, or kind.'),
    );
    expect(r.calls).toEqual([]);
  });

  it('the host verified answer wins and the cloud is never asked', async () => {
    const host = { success: true, verified: true, point: { x: 150, y: 65 }, bbox: { x1: 1, y1: 1, x2: 2, y2: 2 }, confidence: 0.95, source: 'uia', target: 'Save', detail: '' };
    const r = rig({ host: () => host });
    expect(await groundTarget({ description: 'Save' }, undefined, r)).toBe(host);
    expect(r.calls).toEqual([['ground_target', { target: { description: 'Save' }, displayId: null }]]);
  });

  it('a host rejection with no consent throws the unavailable sentence and leaves the latch clear', async () => {
    const r = rig({ resolved: { ok: false, reason: 'not_consented' } });
    await expect(groundTarget({ description: 'Save' }, undefined, r)).rejects.toThrow(
      'Vision grounding is unavailable on this machine (the local vision service did not answer and the cloud fallback did not resolve the target).',
    );
    // Clear: the next attempt asks for the choice again instead of answering the latched sentence.
    expect((await cloudGroundingFallback({ description: 'Save' }, undefined, r)).detail).toBe(
      'Cloud vision is off. Turn it on in Settings → Vision (screenshots leave this device).',
    );
  });

  it.each<[string, string]>([
    ['several matches', 'More than one thing on screen matches "Save" (2 found), so none was chosen.'],
    ['nothing', 'Nothing on screen matches "Save".'],
    ['a word inside longer text', 'The word "Save" shows on screen only inside longer text, not as a control of its own.'],
  ])('when the host saw %s, the error says so and why the cloud did not help', async (_name, seen) => {
    const r = rig({
      host: () => Promise.reject(`${seen} Local VLM retired — set a cloud vision provider in Settings → Vision`),
      resolved: { ok: false, reason: 'not_consented' },
    });
    await expect(groundTarget({ description: 'Save' }, undefined, r)).rejects.toThrow(
      new GroundingError(`${seen} Cloud vision is off. Turn it on in Settings → Vision (screenshots leave this device).`),
    );
  });

  it('a host failure result is answered when the fallback fails too', async () => {
    const host = { success: false, verified: false, point: null, bbox: null, confidence: 0, source: 'ocr', target: 'Save', detail: 'degenerate box' };
    const r = rig({ host: () => host, reply: '{"found":false}' });
    expect(await groundTarget({ description: 'Save' }, undefined, r)).toBe(host);
  });

  it('a host miss goes to the cloud, whose point lands on the primary display', async () => {
    const r = rig();
    const answer = await groundTarget({ description: 'the Save button', text: 'Save', kind: 'button' }, undefined, r);
    expect(answer).toEqual({
      success: true,
      target: 'the Save button',
      bbox: { x1: 0, y1: 40, x2: 60, y2: 80 },
      point: { x: 58, y: 65 },
      confidence: 0.7,
      source: 'vlm-cloud',
      verified: true,
      detail: 'located via the cloud vision model (primary display)',
    });
    // Only the description reaches the model, with the screenshot.
    expect(r.replies[0]).toContain('Locate this element on the screenshot: \\"the Save button\\"');
    expect(r.replies[0]).toContain(SHOT);
    expect(r.replies[0]).not.toContain('button"');
  });
});

describe('cloudGroundingFallback', () => {
  it.each<[string, string, number | undefined, Partial<{ point: unknown; bbox: unknown; detail: string; success: boolean }>]>([
    ['the centre on the primary display', '{"x1":0,"y1":40,"x2":60,"y2":80,"found":true}', undefined, { point: { x: 58, y: 65 }, bbox: { x1: 0, y1: 40, x2: 60, y2: 80 } }],
    ['on a second display, offset by its origin', '{"x1":400,"y1":400,"x2":600,"y2":600}', 2, { point: { x: 2420, y: 500 }, detail: 'located via the cloud vision model (display 2)' }],
    ['a reversed box is refused, not put in order', '{"x1":600,"y1":400,"x2":500,"y2":600}', undefined, { success: false, detail: 'The cloud vision model could not find the target on screen.' }],
    ['a box reaching past the grid is refused, not clamped', '{"x1":900,"y1":400,"x2":1500,"y2":600}', undefined, { success: false, detail: 'The cloud vision model could not find the target on screen.' }],
    ['a negative edge is refused', '{"x1":-5,"y1":400,"x2":100,"y2":600}', undefined, { success: false, detail: 'The cloud vision model could not find the target on screen.' }],
    ['fractional values round to whole numbers', '{"x1":10.4,"y1":10.5,"x2":20.6,"y2":30}', undefined, { bbox: { x1: 10, y1: 11, x2: 21, y2: 30 } }],
    ['a centre on the left edge is outside', '{"x1":0,"y1":10,"x2":0.1,"y2":20}', undefined, { success: false, detail: 'The cloud vision model returned coordinates outside the screen.' }],
    ['a box wholly past the right edge is outside', '{"x1":1100,"y1":10,"x2":1200,"y2":20}', undefined, { success: false, detail: 'The cloud vision model could not find the target on screen.' }],
    ['found false', '{"x1":1,"y1":1,"x2":5,"y2":5,"found":false}', undefined, { success: false, detail: 'The cloud vision model could not find the target on screen.' }],
    ['a missing coordinate', '{"x1":1,"y1":1,"x2":5}', undefined, { success: false, detail: 'The cloud vision model could not find the target on screen.' }],
  ])('%s', async (_name, reply, displayId, expected) => {
    const r = rig({ reply });
    const answer = await cloudGroundingFallback({ description: 'Save' }, displayId, r);
    expect(answer).toMatchObject({ success: true, ...expected });
    if (displayId !== undefined) expect(r.calls).toContainEqual(['take_screenshot', { displayId }]);
    // A model's "not found" or "outside" is no failure of the service: no latch.
    await cloudGroundingFallback({ description: 'Save' }, displayId, r);
    expect(r.replies).toHaveLength(2);
  });

  it.each<[string, Parameters<typeof rig>[0], string, boolean]>([
    ['no key', { resolved: { ok: false, reason: 'no_key' } }, 'No API key saved for the chosen vision provider. Add one in Settings → Agent.', true],
    ['not configured', { resolved: { ok: false, reason: 'not_configured' } }, 'No cloud vision provider configured. Pick one in Settings → Vision.', true],
    ['not consented', { resolved: { ok: false, reason: 'not_consented' } }, 'Cloud vision is off. Turn it on in Settings → Vision (screenshots leave this device).', false],
    ['a reply without JSON', { reply: 'no idea' }, 'Cloud vision fallback failed: The model did not return a JSON object.', true],
    ['a rejected screenshot (a bare sentence)', { shot: () => Promise.reject('Screenshot task failed: x') }, 'Cloud vision fallback failed: error', true],
  ])('refuses with %s', async (_name, overrides, detail, latches) => {
    const r = rig(overrides);
    const answer = await cloudGroundingFallback({ description: 'Save' }, undefined, r);
    expect(answer).toEqual({ success: false, target: 'Save', bbox: null, point: null, confidence: 0, source: 'vlm-cloud', verified: false, detail });
    const next = await cloudGroundingFallback({ description: 'Save' }, undefined, rig());
    expect(next.success).toBe(!latches);
    if (latches) expect(next.detail).toBe('Cloud vision fallback is unavailable for this session.');
  });

  it('the latch holds for ten minutes without a screenshot or a model call, and a key change ends it', async () => {
    const failing = rig({ reply: 'nothing' });
    await cloudGroundingFallback({ description: 'Save' }, undefined, failing);
    const r = rig();
    r.time = failing.time + FALLBACK_LATCH_MS - 1;
    expect((await cloudGroundingFallback({ description: 'Save' }, undefined, r)).detail).toBe('Cloud vision fallback is unavailable for this session.');
    expect(r.calls).toEqual([]);
    r.time += 1;
    expect((await cloudGroundingFallback({ description: 'Save' }, undefined, r)).success).toBe(true);

    await cloudGroundingFallback({ description: 'Save' }, undefined, failing);
    installFakeBridge({ credentials_set_active: () => null });
    await setActiveKey('k2');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect((await cloudGroundingFallback({ description: 'Save' }, undefined, rig())).success).toBe(true);
  });
});
