import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, json, type FakeBackend } from '@/backend/__fixtures__/fakeBackend';
import {
  CHECK_LIMIT_MS,
  HEALTH_CHECKS,
  TIMED_OUT_DETAIL,
  diagnosticsFileName,
  diagnosticsJson,
  overallVerdict,
  probeBackend,
  probeBrowser,
  probeSandbox,
  runHealthChecks,
  SANDBOX_OFF_DETAIL,
  type HealthContext,
  type HealthResult,
} from './health';

function context(overrides: Partial<HealthContext> = {}): HealthContext {
  return {
    appVersion: '0.1.19',
    checkBackend: async () => ({ ok: true, detail: 'Reachable', latencyMs: 12 }),
    checkOllama: async () => false,
    hasProviderKey: () => true,
    checkMemory: async () => undefined,
    checkBrowser: async () => ({ status: 'fail', detail: 'No Chrome/Edge install detected — install Chrome to enable browser automation' }),
    checkSandbox: async () => ({ status: 'pass', detail: 'On' }),
    mcpServerCount: () => 0,
    ...overrides,
  };
}

const byId = (results: HealthResult[]) => Object.fromEntries(results.map((r) => [r.id, r]));

describe('runHealthChecks', () => {
  it('runs the eight checks in table order with their words', async () => {
    const results = await runHealthChecks(context());
    expect(results.map((r) => r.id)).toEqual(['application', 'backend', 'ollama', 'provider', 'memory', 'browser', 'sandbox', 'mcp']);
    expect(results.map((r) => [r.label, r.status, r.detail])).toEqual([
      ['Application', 'pass', 'v0.1.19'],
      ['Backend API', 'pass', 'Reachable'],
      ['Ollama (local models)', 'fail', 'Not running (optional)'],
      ['Provider API key', 'pass', 'Configured'],
      ['Local memory', 'pass', 'Available'],
      ['Browser automation', 'fail', 'No Chrome/Edge install detected — install Chrome to enable browser automation'],
      ['Command sandbox', 'pass', 'On'],
      ['Local MCP servers', 'pass', 'None configured (optional)'],
    ]);
    // The backend probe's own latency is kept.
    expect(byId(results).backend.latencyMs).toBe(12);
  });

  it.each([
    ['no key, Ollama throwing, memory unreadable, two MCP servers', {
      hasProviderKey: () => false,
      checkOllama: (): Promise<boolean> => Promise.reject(new Error('refused')),
      checkMemory: (): Promise<void> => Promise.reject(new Error('blocked')),
      mcpServerCount: () => 2,
    }, { provider: ['fail', 'No LLM key — add one in Settings or start Ollama'], ollama: ['fail', 'Not running (optional)'], memory: ['fail', 'Memory store unreadable'], mcp: ['pass', '2 configured'] }],
    ['Ollama up and a counted memory', { checkOllama: async (): Promise<boolean> => true, checkMemory: async (): Promise<number> => 7 },
      { ollama: ['pass', 'Connected'], memory: ['pass', '7 memories'] }],
    ['a store that reads but cannot be written', {
      probeStoreWrite: (): Promise<void> => Promise.reject('cannot write setting: attempt to write a readonly database'),
    }, { memory: ['fail', 'Memory store unwritable (cannot write setting: attempt to write a readonly database)'] }],
  ] as const)('%s', async (_name, overrides, expected) => {
    const results = byId(await runHealthChecks(context(overrides as Partial<HealthContext>)));
    for (const [id, [status, detail]] of Object.entries(expected)) {
      expect([results[id].status, results[id].detail], id).toEqual([status, detail]);
    }
  });

  it('reports a check that never settles as unknown after the limit and still runs the next one', async () => {
    vi.useFakeTimers();
    try {
      const browser = vi.fn(async () => ({ status: 'pass' as const, detail: 'Chrome/1' }));
      const running = runHealthChecks(
        context({ checkMemory: () => new Promise(() => undefined), checkBrowser: browser }),
      );
      await vi.advanceTimersByTimeAsync(CHECK_LIMIT_MS - 1);
      expect(browser).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      const results = byId(await running);
      expect(results.memory).toMatchObject({ status: 'unknown', detail: TIMED_OUT_DETAIL, latencyMs: CHECK_LIMIT_MS });
      expect(results.browser).toMatchObject({ status: 'pass', detail: 'Chrome/1' });
      expect(browser).toHaveBeenCalledTimes(1);
      // Every limit timer was cleared.
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('reports a check that throws as unknown', async () => {
    const results = byId(await runHealthChecks(context({ checkBrowser: async () => Promise.reject('boom') })));
    expect(results.browser).toMatchObject({ status: 'unknown', detail: TIMED_OUT_DETAIL });
  });
});

describe('checks of the plane the user did not choose', () => {
  const failingBackend = vi.fn(async () => ({ ok: false, detail: 'Unreachable', latencyMs: 5000 }));
  afterEach(() => failingBackend.mockClear());

  it.each([
    ['local', { backend: ['unused', 'Not used in local mode'], provider: ['fail', 'No LLM key — add one in Settings or start Ollama'] }, 0, 'Needs attention'],
    ['backend', { backend: ['fail', 'Unreachable'], provider: ['unused', 'Not used in backend mode'] }, 1, 'Needs attention'],
    [null, { backend: ['fail', 'Unreachable'], provider: ['fail', 'No LLM key — add one in Settings or start Ollama'] }, 1, 'Needs attention'],
  ] as const)('in mode %s', async (mode, expected, probes, verdict) => {
    const results = byId(await runHealthChecks(context({ runMode: () => mode, checkBackend: failingBackend, hasProviderKey: () => false })));
    for (const [id, [status, detail]] of Object.entries(expected)) expect([results[id].status, results[id].detail], id).toEqual([status, detail]);
    // An unused plane is not even asked.
    expect(failingBackend).toHaveBeenCalledTimes(probes);
    expect(overallVerdict(Object.values(results))).toBe(verdict);
  });

  it('local mode with a key is healthy though the unused backend cannot be reached', async () => {
    const results = await runHealthChecks(context({ runMode: () => 'local', checkBackend: failingBackend }));
    expect(byId(results).backend).toEqual({ id: 'backend', label: 'Backend API', status: 'unused', detail: 'Not used in local mode', latencyMs: 0 });
    expect(overallVerdict(results)).toBe('Healthy');
    expect(failingBackend).not.toHaveBeenCalled();
  });
});

describe('overallVerdict', () => {
  const all = (status: HealthResult['status'], ids: string[] = HEALTH_CHECKS.map((c) => c.id)) =>
    ids.map((id) => ({ id, label: id, status, latencyMs: 0 }));
  it.each([
    ['every check passed', all('pass'), 'Healthy'],
    ['only advisory checks failed', [...all('pass', ['application', 'backend', 'provider', 'memory', 'sandbox']), ...all('fail', ['ollama', 'browser', 'mcp'])], 'Healthy'],
    ['the sandbox is off', [...all('pass', ['application', 'backend', 'provider', 'memory']), ...all('fail', ['sandbox'])], 'Needs attention'],
    ['the backend failed', [...all('pass', ['application', 'provider']), ...all('fail', ['backend'])], 'Needs attention'],
    ['an advisory check is unknown', [...all('pass', ['application']), ...all('unknown', ['ollama'])], 'Needs attention'],
    ['the checks of the other plane are not used', [...all('pass', ['application', 'provider', 'memory', 'sandbox']), ...all('unused', ['backend'])], 'Healthy'],
  ] as const)('%s', (_name, results, verdict) => {
    expect(overallVerdict(results as HealthResult[])).toBe(verdict);
  });

  it('a 503 from the backend needs attention; no Ollama and no browser with a key stays healthy', async () => {
    const unhealthy = await runHealthChecks(context({ checkBackend: async () => ({ ok: false, detail: 'HTTP 503', latencyMs: 1 }) }));
    expect(overallVerdict(unhealthy)).toBe('Needs attention');
    expect(overallVerdict(await runHealthChecks(context()))).toBe('Healthy');
  });
});

describe('probeBackend against a local fake', () => {
  let backend: FakeBackend;
  beforeEach(async () => {
    backend = await startFakeBackend();
  });
  afterEach(async () => {
    await backend.close();
  });

  it.each([
    [200, true, 'Reachable'],
    [503, false, 'HTTP 503'],
    [404, false, 'HTTP 404'],
  ])('GET /health answering %i', async (status, ok, detail) => {
    backend.routes.set('GET /health', (_req, res) => json(res, status, { status: 'x' }));
    const probe = await probeBackend(backend.baseUrl);
    expect(probe).toMatchObject({ ok, detail });
    expect(backend.requests.at(-1)).toMatchObject({ method: 'GET', path: '/health', authorization: undefined });
  });

  it('an address nobody answers is unreachable, and a stalled answer is aborted', async () => {
    await backend.close();
    expect(await probeBackend(backend.baseUrl)).toMatchObject({ ok: false, detail: 'Unreachable' });
    backend = await startFakeBackend();
    backend.routes.set('GET /health', () => new Promise(() => undefined));
    expect(await probeBackend(backend.baseUrl, undefined, 50)).toMatchObject({ ok: false, detail: 'Unreachable' });
  });
});

describe('probeSandbox', () => {
  it.each([
    ['on', async () => ({ available: true, detail: 'x' }), 'pass', 'On'],
    ['off', async () => ({ available: false, detail: 'x' }), 'fail', SANDBOX_OFF_DETAIL],
    ['an answer of the wrong shape', async () => ({ available: 'yes' }), 'fail', 'Status unavailable'],
    ['a failed call', () => Promise.reject('no host'), 'fail', 'Status unavailable'],
  ] as const)('%s', async (_name, status, expected, detail) => {
    expect(await probeSandbox(status)).toEqual({ status: expected, detail });
  });
});

describe('probeBrowser', () => {
  const cases: Array<[string, unknown, unknown, [string, string]]> = [
    ['not installed', { found: false, path: '' }, { running: false }, ['fail', 'No Chrome/Edge install detected — install Chrome to enable browser automation']],
    ['running with a version', { found: true, path: '/usr/bin/chromium' }, { running: true, version: 'Chrome/120.0' }, ['pass', 'Chrome/120.0']],
    ['running without a version', { found: true, path: '/usr/bin/chromium' }, { running: true, version: null }, ['pass', 'Running']],
    ['found, not started', { found: true, path: '/usr/bin/chromium' }, { running: false }, ['fail', 'Chrome found — not launched yet']],
    ['detection failed, not started', new Error('x'), { running: false }, ['fail', 'Not launched yet — starts on first browser task']],
    ['status failed', { found: true, path: '/usr/bin/chromium' }, new Error('x'), ['fail', 'Status unavailable']],
  ];
  it.each(cases)('%s', async (_name, detection, status, [expectedStatus, detail]) => {
    const answer = (value: unknown) => () => (value instanceof Error ? Promise.reject('host said no') : Promise.resolve(value));
    expect(await probeBrowser({ detect: answer(detection), status: answer(status) })).toEqual({ status: expectedStatus, detail });
  });
});

describe('the diagnostics file', () => {
  it('holds the fixed keys in order, indented by two spaces', () => {
    const results: HealthResult[] = [{ id: 'application', label: 'Application', status: 'pass', detail: 'v0.1.19', latencyMs: 0 }];
    const text = diagnosticsJson(results, new Date('2026-01-02T03:04:05.000Z'), 'Linux x86_64');
    expect(Object.keys(JSON.parse(text))).toEqual(['generatedAt', 'appVersion', 'platform', 'checks', 'versions']);
    expect(JSON.parse(text)).toMatchObject({ generatedAt: '2026-01-02T03:04:05.000Z', platform: 'Linux x86_64', checks: results, versions: {} });
    expect(text.split('\n')[1]).toBe('  "generatedAt": "2026-01-02T03:04:05.000Z",');
    expect(JSON.parse(diagnosticsJson(results, new Date(), '')).platform).toBe('unknown');
    expect(diagnosticsFileName(1700000000123)).toBe('orvane-diagnostics-1700000000123.json');
  });
});
