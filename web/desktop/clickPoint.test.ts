// resolveClickPoint: grounding a described target, and the refusals of raw
// coordinates that fall off the display or were copied from vision_locate.
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '@/test/fakeBridge';
import { GROUNDING_UNAVAILABLE_MESSAGE, GroundingMissError, resolveClickPoint, setGroundTarget, type GroundingAnswer } from './clickPoint';
import { locateObservations, rememberLocateObservation } from '@/vision/locate';

const context = { conversationId: 'conv-click' };
const MISS_ADVICE = 'Do not retry the same blind click — re-plan with a narrower target, a typed tool, or ask the user.';

function outside(x: number, y: number, w = 1920, h = 1080): string {
  return (
    `Coordinates (${x}, ${y}) fall outside the primary display (${w}x${h}) — no click happened. ` +
    'Re-plan with a semantic target (grounding resolves fresh coordinates) instead of guessing pixels.'
  );
}

function copied(x: number, y: number): string {
  return (
    `Coordinates (${x}, ${y}) match a vision_locate observation (a normalized 0–1000 box), not desktop pixels — no click happened. ` +
    'Plan a desktop_click with a semantic target instead of copying locate numbers.'
  );
}

function screen(width = 1920, height = 1080) {
  return installFakeBridge({ get_screen_size: () => ({ width, height }) });
}

afterEach(() => {
  setGroundTarget(null);
  locateObservations.clear();
});

describe('a described target', () => {
  const hit: GroundingAnswer = {
    success: true,
    point: { x: 150, y: 65 },
    confidence: 0.949999988079071,
    source: 'uia',
    verified: true,
    detail: 'matched by UI Automation',
  };

  it('is grounded, and the answer says how', async () => {
    const asked: unknown[] = [];
    setGroundTarget(async (target) => {
      asked.push(target);
      return hit;
    });
    const fake = screen();
    await expect(resolveClickPoint({ target: '  Save  ', x: 5, y: 5 }, context)).resolves.toEqual({
      x: 150,
      y: 65,
      how: 'grounded via the accessibility tree, 95% confident',
    });
    expect(asked).toEqual([{ description: 'Save' }]);
    // A grounded point is fresh: no bounds or observation test, no host call.
    expect(fake.calls).toEqual([]);
  });

  it.each<[string, Partial<GroundingAnswer>]>([
    ['not verified', { verified: false }],
    ['not successful', { success: false }],
    ['without a point', { point: null }],
  ])('throws GroundingMissError when the answer is %s', async (_case, change) => {
    setGroundTarget(async () => ({ ...hit, ...change, detail: 'no element matched the text.' }));
    const error = await resolveClickPoint({ target: 'Save' }, context).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(GroundingMissError);
    expect((error as Error).name).toBe('GroundingMissError');
    expect((error as Error).message).toBe(`Could not confidently locate "Save": no element matched the text. ${MISS_ADVICE}`);
  });

  it('fails plainly while no grounding chain is installed', async () => {
    await expect(resolveClickPoint({ target: 'Save' }, context)).rejects.toThrow(GROUNDING_UNAVAILABLE_MESSAGE);
  });

  it('lets a grounding error through unchanged', async () => {
    setGroundTarget(async () => {
      throw new Error('Vision grounding is unavailable on this machine.');
    });
    await expect(resolveClickPoint({ target: 'Save' }, context)).rejects.toThrow('Vision grounding is unavailable on this machine.');
  });
});

describe('explicit coordinates', () => {
  it.each<[Record<string, unknown>, { x: number; y: number } | string]>([
    [{ x: 100, y: 200 }, { x: 100, y: 200 }],
    [{ x: '100', y: 200.9 }, { x: 100, y: 200 }],
    [{ target: '   ', x: 0, y: 0 }, { x: 0, y: 0 }],
    [{ x: 1919, y: 1079 }, { x: 1919, y: 1079 }],
    [{ x: 1920, y: 500 }, outside(1920, 500)],
    [{ x: 500, y: 1080 }, outside(500, 1080)],
    [{ x: -1, y: 10 }, outside(-1, 10)],
    [{ x: 10, y: -3 }, outside(10, -3)],
    [{ y: 10 }, 'Tool argument "x" must be a number.'],
    [{ x: 10, y: 'top' }, 'Tool argument "y" must be a number.'],
  ])('%j → %j', async (args, expected) => {
    screen();
    const result = resolveClickPoint(args, context);
    if (typeof expected === 'string') await expect(result).rejects.toThrow(expected);
    else await expect(result).resolves.toEqual({ ...expected, how: 'explicit coordinates' });
  });

  it('skips the bounds test when the screen size cannot be had', async () => {
    installFakeBridge({
      get_screen_size: () => {
        throw 'Screenshot task failed: no display';
      },
    });
    await expect(resolveClickPoint({ x: 5000, y: 5000 }, context)).resolves.toEqual({ x: 5000, y: 5000, how: 'explicit coordinates' });
  });

  describe('copied from a vision_locate box', () => {
    const box = { x1: 100, y1: 40, x2: 301, y2: 81 };

    it.each<[number, number, boolean]>([
      [100, 40, true], // x1, y1
      [301, 81, true], // x2, y2
      [201, 61, true], // rounded middles of 200.5 and 60.5
      [100, 61, true],
      [200, 61, false],
      [100, 50, false],
      [150, 40, false],
    ])('(%i, %i) refused: %s', async (x, y, refused) => {
      screen();
      rememberLocateObservation(context.conversationId, { x1: 0, y1: 0, x2: 10, y2: 10 });
      rememberLocateObservation(context.conversationId, box);
      const result = resolveClickPoint({ x, y }, context);
      if (refused) await expect(result).rejects.toThrow(copied(x, y));
      else await expect(result).resolves.toEqual({ x, y, how: 'explicit coordinates' });
    });

    it("is only checked against the step's own conversation, and only with a context", async () => {
      screen();
      rememberLocateObservation('another-conversation', box);
      await expect(resolveClickPoint({ x: 100, y: 40 }, context)).resolves.toMatchObject({ x: 100, y: 40 });
      rememberLocateObservation(context.conversationId, box);
      await expect(resolveClickPoint({ x: 100, y: 40 })).resolves.toMatchObject({ x: 100, y: 40 });
    });

    it('is tested after the bounds test', async () => {
      screen(200, 200);
      rememberLocateObservation(context.conversationId, { x1: 300, y1: 300, x2: 400, y2: 400 });
      await expect(resolveClickPoint({ x: 300, y: 300 }, context)).rejects.toThrow(outside(300, 300, 200, 200));
    });
  });
});
