import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  FRESHNESS_HALF_LIFE_MS,
  KeywordMemory,
  MEMORY_DB_NAME,
  MEMORY_STORE,
  tokenizeMemoryText,
} from './keywordMemory';

const NOW = 1_750_000_000_000;
let factory: IDBFactory;
let clock: number;
let ids: number;

function memory(): KeywordMemory {
  return new KeywordMemory({ indexedDB: () => factory, now: () => clock, newId: () => `id-${(ids += 1)}` });
}

/** Lets the unawaited touch of a recall land. */
const settled = () => new Promise((resolve) => setTimeout(resolve, 20));

beforeEach(() => {
  factory = new IDBFactory();
  clock = NOW;
  ids = 0;
});

describe('tokenizeMemoryText', () => {
  it.each([
    ['lower-cases and keeps duplicates', 'Deploy DEPLOY deploy', ['deploy', 'deploy', 'deploy']],
    ['drops stop words and one-letter words', 'What is the x of a b', []],
    ['keeps symbols of technical words', 'Build x86-64 for #ops in C++ v1.2', ['build', 'x86-64', '#ops', 'c++', 'v1.2']],
    ['splits at other characters', 'repo:orvane/web, (main)', ['repo', 'orvane', 'web', 'main']],
    ['drops pieces of only dots and dashes', '... -- .-', []],
    ['splits at letters outside a-z', 'café naïve', ['caf', 'na', 've']],
  ])('%s', (_name, text, expected) => {
    expect(tokenizeMemoryText(text)).toEqual(expected);
  });
});

describe('KeywordMemory.remember', () => {
  it('stores a trimmed fact with its words', async () => {
    const record = await memory().remember({ kind: 'outcome', content: '  Deploys with Vercel.  ', scope: 'c1' });
    expect(record).toEqual({
      id: 'id-1',
      kind: 'outcome',
      content: 'Deploys with Vercel.',
      scope: 'c1',
      createdAt: NOW,
      lastAccessedAt: NOW,
      accessCount: 0,
      pinned: false,
      tokens: ['deploys', 'vercel.'],
    });
  });

  it('refreshes the same fact in the same scope instead of adding it, letter case ignored', async () => {
    const m = memory();
    await m.remember({ kind: 'outcome', content: 'Deploys with Vercel', scope: 'c1' });
    clock += 1000;
    const again = await m.remember({ kind: 'fact', content: 'DEPLOYS WITH VERCEL', scope: 'c1', pinned: true });
    expect(again).toMatchObject({ id: 'id-1', kind: 'outcome', content: 'Deploys with Vercel', accessCount: 1, pinned: true });
    expect(again!.lastAccessedAt).toBe(NOW + 1000);
    expect(await m.list()).toHaveLength(1);
  });

  it('keeps the same fact apart in another scope and globally', async () => {
    const m = memory();
    await m.remember({ kind: 'outcome', content: 'Uses pnpm', scope: 'c1' });
    await m.remember({ kind: 'outcome', content: 'Uses pnpm', scope: 'c2' });
    await m.remember({ kind: 'outcome', content: 'Uses pnpm' });
    await m.remember({ kind: 'outcome', content: 'uses PNPM', scope: '' });
    const all = await m.list();
    expect(all.map((r) => r.scope ?? 'global').sort()).toEqual(['c1', 'c2', 'global']);
  });

  it('adds one record when the same fact is remembered twice at once', async () => {
    const m = memory();
    await Promise.all([
      m.remember({ kind: 'outcome', content: 'Repo is orvane/web', scope: 'c1' }),
      m.remember({ kind: 'outcome', content: 'repo is orvane/web', scope: 'c1' }),
    ]);
    const all = await m.list();
    expect(all).toHaveLength(1);
    expect(all[0].accessCount).toBe(1);
  });

  it('answers null for a blank fact', async () => {
    expect(await memory().remember({ kind: 'outcome', content: '   ' })).toBeNull();
  });

  it('finds a duplicate through the open database', async () => {
    const m = memory();
    await m.remember({ kind: 'outcome', content: 'Ships on Fridays', scope: 'c1' });
    const db = (await m.db())!;
    expect(await m.findDuplicate(db, 'ships ON fridays', 'c1')).toMatchObject({ id: 'id-1' });
    expect(await m.findDuplicate(db, 'ships on fridays', 'c2')).toBeNull();
    expect(await m.findDuplicate(db, 'ships on fridays')).toBeNull();
  });
});

describe('KeywordMemory.recall', () => {
  it('scores by rarity: base 1 when only one of three holds the one query word, plus use', async () => {
    const m = memory();
    await m.remember({ kind: 'outcome', content: 'Deploys with Vercel' });
    await m.remember({ kind: 'outcome', content: 'Uses pnpm workspaces' });
    await m.remember({ kind: 'outcome', content: 'Tests run with vitest' });
    await m.remember({ kind: 'outcome', content: 'deploys with vercel' }); // accessCount 1
    const [hit, ...rest] = await m.recall('vercel');
    expect(rest).toEqual([]);
    expect(hit.content).toBe('Deploys with Vercel');
    expect(hit.score).toBeCloseTo(1.01, 10);
  });

  it('weighs rare words above common ones', async () => {
    const m = memory();
    await m.remember({ kind: 'outcome', content: 'Project alpha deploys to render' });
    await m.remember({ kind: 'outcome', content: 'Project beta deploys to vercel' });
    await m.remember({ kind: 'outcome', content: 'Project gamma deploys to vercel' });
    const hits = await m.recall('project render');
    expect(hits[0].content).toBe('Project alpha deploys to render');
    // ln(1+3/3) + ln(1+3/1) over 2·ln 4, against ln 2 over 2·ln 4.
    expect(hits[0].score).toBeCloseTo((Math.log(2) + Math.log(4)) / (2 * Math.log(4)), 10);
    expect(hits[1].score).toBeCloseTo(Math.log(2) / (2 * Math.log(4)), 10);
  });

  it('drops a record with no word in common, whatever its use', async () => {
    const m = memory();
    await m.remember({ kind: 'outcome', content: 'Uses pnpm' });
    for (let i = 0; i < 10; i += 1) await m.remember({ kind: 'outcome', content: 'Uses pnpm' });
    await m.remember({ kind: 'outcome', content: 'Deploys with Vercel' });
    expect((await m.list()).find((r) => r.content === 'Uses pnpm')!.accessCount).toBe(10);
    expect((await m.recall('vercel')).map((r) => r.content)).toEqual(['Deploys with Vercel']);
  });

  it.each([
    ['only stop words', 'what is the'],
    ['only one-letter words', 'x y z'],
    ['empty', ''],
  ])('answers nothing for a query of %s', async (_name, query) => {
    const m = memory();
    await m.remember({ kind: 'outcome', content: 'What is the x y z' });
    expect(await m.recall(query)).toEqual([]);
  });

  it('recalls global records everywhere and a conversation’s records only in it', async () => {
    const m = memory();
    await m.remember({ kind: 'outcome', content: 'Deploy target vercel global' });
    await m.remember({ kind: 'outcome', content: 'Deploy target vercel for A', scope: 'A' });
    await m.remember({ kind: 'outcome', content: 'Deploy target vercel for B', scope: 'B' });
    const contents = async (scope?: string) => (await m.recall('deploy vercel', { scope })).map((r) => r.content).sort();
    expect(await contents('A')).toEqual(['Deploy target vercel for A', 'Deploy target vercel global']);
    expect(await contents('B')).toEqual(['Deploy target vercel for B', 'Deploy target vercel global']);
    expect(await contents('C')).toEqual(['Deploy target vercel global']);
    expect(await contents()).toHaveLength(3);
  });

  it('lets unpinned records fade with the half-life and keeps pinned ones fresh', async () => {
    const m = memory();
    await m.remember({ kind: 'outcome', content: 'Staging lives on fly', pinned: true });
    await m.remember({ kind: 'outcome', content: 'Staging database is postgres' });
    await m.remember({ kind: 'outcome', content: 'Unrelated note' });
    clock += FRESHNESS_HALF_LIFE_MS;
    const hits = await m.recall('staging');
    const base = Math.log(1 + 3 / 2) / Math.log(4);
    expect(hits.map((h) => [h.content, h.score])).toEqual([
      ['Staging lives on fly', expect.closeTo(base, 10)],
      ['Staging database is postgres', expect.closeTo(base * (0.7 + 0.3 * 0.5), 10)],
    ]);
  });

  it('keeps only scores of at least 0.15, at most the limit, best first', async () => {
    const m = memory();
    for (let i = 0; i < 5; i += 1) await m.remember({ kind: 'outcome', content: `Service ${i} runs node` });
    for (let i = 5; i < 8; i += 1) await m.remember({ kind: 'outcome', content: `Service ${i} runs node on docker` });
    // 'node' is in all 8: alone it scores ln 2 / (2·ln 9) ≈ 0.158, just over the floor.
    const hits = await m.recall('docker node');
    expect(hits).toHaveLength(6);
    expect(hits[5].score).toBeCloseTo(Math.log(2) / (2 * Math.log(9)), 10);
    const two = await m.recall('docker node', { limit: 2 });
    expect(two.map((r) => r.content)).toEqual(['Service 5 runs node on docker', 'Service 6 runs node on docker']);
    // Spread over four query words, the same match falls under the floor.
    expect(await m.recall('node alpha beta gamma')).toEqual([]);
  });

  it('marks what it recalled as used', async () => {
    const m = memory();
    await m.remember({ kind: 'outcome', content: 'Deploys with Vercel' });
    await m.remember({ kind: 'outcome', content: 'Uses pnpm' });
    clock += 5000;
    await m.recall('vercel');
    await settled();
    const byContent = Object.fromEntries((await m.list()).map((r) => [r.content, r]));
    expect(byContent['Deploys with Vercel']).toMatchObject({ accessCount: 1, lastAccessedAt: NOW + 5000 });
    expect(byContent['Uses pnpm']).toMatchObject({ accessCount: 0, lastAccessedAt: NOW });
  });
});

describe('KeywordMemory list, forget, clear and touch', () => {
  it('lists most recently used first, a scope exactly', async () => {
    const m = memory();
    await m.remember({ kind: 'outcome', content: 'one', scope: 'c1' });
    clock += 1;
    await m.remember({ kind: 'outcome', content: 'two' });
    clock += 1;
    await m.remember({ kind: 'outcome', content: 'three', scope: 'c1' });
    expect((await m.list()).map((r) => r.content)).toEqual(['three', 'two', 'one']);
    expect((await m.list('c1')).map((r) => r.content)).toEqual(['three', 'one']);
  });

  it('forgets one record and clears all', async () => {
    const m = memory();
    const a = await m.remember({ kind: 'outcome', content: 'alpha' });
    await m.remember({ kind: 'outcome', content: 'beta' });
    await m.forget(a!.id);
    expect((await m.list()).map((r) => r.content)).toEqual(['beta']);
    await m.clear();
    expect(await m.list()).toEqual([]);
  });

  it('touches known ids and passes over unknown ones', async () => {
    const m = memory();
    const a = await m.remember({ kind: 'outcome', content: 'alpha' });
    clock += 10;
    await m.touch([a!.id, 'missing']);
    expect(await m.list()).toEqual([{ ...a, lastAccessedAt: NOW + 10, accessCount: 1 }]);
  });
});

describe('KeywordMemory database', () => {
  it('creates the store with its two indexes', async () => {
    const db = (await memory().db())!;
    expect(db.name).toBe(MEMORY_DB_NAME);
    expect(db.version).toBe(1);
    const store = db.transaction(MEMORY_STORE, 'readonly').objectStore(MEMORY_STORE);
    expect(store.keyPath).toBe('id');
    expect([...store.indexNames].sort()).toEqual(['kind', 'scope']);
    expect(store.index('scope').unique).toBe(false);
  });

  it('opens once for every later call', async () => {
    const open = vi.spyOn(factory, 'open');
    const m = memory();
    const [a, b] = await Promise.all([m.db(), m.db()]);
    expect(a).toBe(b);
    await m.remember({ kind: 'outcome', content: 'x1' });
    expect(open).toHaveBeenCalledTimes(1);
  });

  it('turns itself off without IndexedDB', async () => {
    const m = new KeywordMemory({ indexedDB: () => undefined });
    expect(await m.db()).toBeNull();
    expect(await m.remember({ kind: 'outcome', content: 'Deploys with Vercel' })).toBeNull();
    expect(await m.recall('vercel')).toEqual([]);
    expect(await m.list()).toEqual([]);
  });

  it('forgets a failed open and tries again on the next call', async () => {
    let fail = true;
    const m = new KeywordMemory({
      indexedDB: () => {
        if (!fail) return factory;
        return { open: () => { throw new Error('quota'); } } as unknown as IDBFactory;
      },
      now: () => clock,
    });
    expect(await m.remember({ kind: 'outcome', content: 'alpha' })).toBeNull();
    fail = false;
    expect(await m.remember({ kind: 'outcome', content: 'alpha' })).toMatchObject({ content: 'alpha' });
  });

  it('keeps records written by another instance of the page', async () => {
    await memory().remember({ kind: 'outcome', content: 'Deploys with Vercel', scope: 'c1' });
    expect((await memory().recall('vercel', { scope: 'c1' })).map((r) => r.content)).toEqual(['Deploys with Vercel']);
  });
});
