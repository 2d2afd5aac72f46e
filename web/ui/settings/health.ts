// The health panel's checks: a fixed table run one after another, each raced
// against a limit so one stuck probe costs its limit and never the rest, and
// the diagnostics file built from their results. A check of the plane the
// user did not choose is not run and reads "not used": an unreachable backend
// says nothing about an app running locally. The file is made only from the
// results and fixed facts, so no key or token can reach it.
import type { RunMode } from '@/backend/runMode';
import { failureText } from '@/core/failure';
import { APP_VERSION } from '@/core/version';

export type HealthStatus = 'pass' | 'fail' | 'unknown' | 'unused';

export interface CheckOutcome {
  status: HealthStatus;
  detail?: string;
  latencyMs?: number;
}

/** What the checks are given: each probe is injected so tests can stall or fail it. */
export interface HealthContext {
  appVersion: string;
  checkBackend: () => Promise<{ ok: boolean; detail: string; latencyMs: number }>;
  checkOllama: () => Promise<boolean>;
  hasProviderKey: () => boolean;
  /** Resolves once the keyword memory answers; a number is its record count. */
  checkMemory: () => Promise<number | void>;
  /** Resolves once a write to the local database was read back; rejects with why it was not. */
  probeStoreWrite?: () => Promise<void>;
  checkBrowser: () => Promise<CheckOutcome>;
  /** Whether programs the agent runs are confined on this computer. */
  checkSandbox: () => Promise<CheckOutcome>;
  mcpServerCount: () => number;
  /** The plane the agent runs in; null until known (every check runs then). */
  runMode?: () => RunMode | null;
}

export interface HealthCheck {
  id: string;
  label: string;
  advisory: boolean;
  /** The one plane this check matters to; absent for checks that matter to both. */
  plane?: RunMode;
  run: (context: HealthContext) => Promise<CheckOutcome>;
}

export interface HealthResult {
  id: string;
  label: string;
  status: HealthStatus;
  detail?: string;
  latencyMs: number;
}

export const CHECK_LIMIT_MS = 8000;
export const BACKEND_PROBE_LIMIT_MS = 5000;
export const TIMED_OUT_DETAIL = 'Check timed out or crashed';
export const notUsedDetail = (mode: RunMode) => `Not used in ${mode} mode`;

const pass = (detail: string): CheckOutcome => ({ status: 'pass', detail });
const fail = (detail: string): CheckOutcome => ({ status: 'fail', detail });

export const HEALTH_CHECKS: readonly HealthCheck[] = [
  { id: 'application', label: 'Application', advisory: false, run: async (c) => pass(`v${c.appVersion}`) },
  {
    id: 'backend',
    label: 'Backend API',
    advisory: false,
    plane: 'backend',
    run: async (c) => {
      const probe = await c.checkBackend();
      return { status: probe.ok ? 'pass' : 'fail', detail: probe.detail, latencyMs: probe.latencyMs };
    },
  },
  {
    id: 'ollama',
    label: 'Ollama (local models)',
    advisory: true,
    run: async (c) => ((await c.checkOllama().catch(() => false)) ? pass('Connected') : fail('Not running (optional)')),
  },
  {
    id: 'provider',
    label: 'Provider API key',
    advisory: false,
    plane: 'local',
    run: async (c) => (c.hasProviderKey() ? pass('Configured') : fail('No LLM key — add one in Settings or start Ollama')),
  },
  {
    id: 'memory',
    label: 'Local memory',
    advisory: false,
    run: async (c) => {
      let count: number | void;
      try {
        count = await c.checkMemory();
      } catch {
        return fail('Memory store unreadable');
      }
      try {
        // Readable is not enough: saves fail silently on a store that cannot be written.
        await c.probeStoreWrite?.();
      } catch (error) {
        return fail(`Memory store unwritable (${failureText(error)})`);
      }
      return pass(typeof count === 'number' ? `${count} memories` : 'Available');
    },
  },
  { id: 'browser', label: 'Browser automation', advisory: true, run: (c) => c.checkBrowser() },
  { id: 'sandbox', label: 'Command sandbox', advisory: false, run: (c) => c.checkSandbox() },
  {
    id: 'mcp',
    label: 'Local MCP servers',
    advisory: true,
    run: async (c) => {
      const count = c.mcpServerCount();
      return pass(count > 0 ? `${count} configured` : 'None configured (optional)');
    },
  },
];

/** Every check in table order; a check that throws or outlives `limitMs` is "unknown". */
export async function runHealthChecks(
  context: HealthContext,
  limitMs: number = CHECK_LIMIT_MS,
  checks: readonly HealthCheck[] = HEALTH_CHECKS,
): Promise<HealthResult[]> {
  const results: HealthResult[] = [];
  const mode = context.runMode?.() ?? null;
  for (const check of checks) {
    if (check.plane && mode !== null && check.plane !== mode) {
      results.push({ id: check.id, label: check.label, status: 'unused', detail: notUsedDetail(mode), latencyMs: 0 });
      continue;
    }
    const started = Date.now();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error('timed out')), limitMs);
    });
    try {
      const outcome = await Promise.race([check.run(context), limit]);
      results.push({
        id: check.id,
        label: check.label,
        status: outcome.status,
        detail: outcome.detail,
        latencyMs: outcome.latencyMs ?? Date.now() - started,
      });
    } catch {
      results.push({ id: check.id, label: check.label, status: 'unknown', detail: TIMED_OUT_DETAIL, latencyMs: Date.now() - started });
    } finally {
      clearTimeout(timer);
    }
  }
  return results;
}

export type Verdict = 'Healthy' | 'Needs attention';

/**
 * Healthy when every result passed, is not used in the chosen plane, or is an
 * advisory check that failed; "unknown" always needs attention.
 */
export function overallVerdict(results: readonly HealthResult[], checks: readonly HealthCheck[] = HEALTH_CHECKS): Verdict {
  const advisory = new Set(checks.filter((c) => c.advisory).map((c) => c.id));
  const fine = results.every(
    (r) => r.status === 'pass' || r.status === 'unused' || (r.status === 'fail' && advisory.has(r.id)),
  );
  return fine ? 'Healthy' : 'Needs attention';
}

/** GET {base}/health without a token, aborted after 5 s. */
export async function probeBackend(
  baseUrl: string,
  doFetch: typeof fetch = (input, init) => fetch(input, init),
  limitMs: number = BACKEND_PROBE_LIMIT_MS,
): Promise<{ ok: boolean; detail: string; latencyMs: number }> {
  const started = Date.now();
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), limitMs);
  try {
    const response = await doFetch(`${baseUrl}/health`, {
      method: 'GET',
      credentials: 'omit',
      cache: 'no-store',
      signal: controller.signal,
    });
    response.body?.cancel().catch(() => {});
    const latencyMs = Date.now() - started;
    return response.ok
      ? { ok: true, detail: 'Reachable', latencyMs }
      : { ok: false, detail: `HTTP ${response.status}`, latencyMs };
  } catch {
    return { ok: false, detail: 'Unreachable', latencyMs: Date.now() - started };
  } finally {
    clearTimeout(timer);
  }
}

/** The host calls the browser check makes. */
export interface BrowserProbe {
  detect: () => Promise<unknown>;
  status: () => Promise<unknown>;
}

const field = (value: unknown, key: string): unknown =>
  typeof value === 'object' && value !== null ? (value as Record<string, unknown>)[key] : undefined;

/** Installed? Running? Found but not started yet? */
export async function probeBrowser(host: BrowserProbe): Promise<CheckOutcome> {
  const detection = await host.detect().catch(() => undefined);
  if (detection !== undefined && field(detection, 'found') === false) {
    return fail('No Chrome/Edge install detected — install Chrome to enable browser automation');
  }
  let status: unknown;
  try {
    status = await host.status();
  } catch {
    return fail('Status unavailable');
  }
  if (field(status, 'running') === true) {
    const version = field(status, 'version');
    return pass(typeof version === 'string' && version !== '' ? version : 'Running');
  }
  const path = field(detection, 'path');
  return fail(typeof path === 'string' && path !== '' ? 'Chrome found — not launched yet' : 'Not launched yet — starts on first browser task');
}

export const SANDBOX_ON_DETAIL = 'On';
export const SANDBOX_OFF_DETAIL = 'Off — programs run without the sandbox, so every command asks for approval';

/** The host's `sandbox_status` reply as a check outcome. */
export async function probeSandbox(status: () => Promise<unknown>): Promise<CheckOutcome> {
  let reply: unknown;
  try {
    reply = await status();
  } catch {
    return fail('Status unavailable');
  }
  const available = field(reply, 'available');
  if (available === true) return pass(SANDBOX_ON_DETAIL);
  if (available === false) return fail(SANDBOX_OFF_DETAIL);
  return fail('Status unavailable');
}

/** The diagnostics file's text: fixed facts and the check results, nothing else. */
export function diagnosticsJson(
  results: readonly HealthResult[],
  now: Date = new Date(),
  platform: string | undefined = typeof navigator === 'undefined' ? undefined : navigator.platform,
): string {
  const report = {
    generatedAt: now.toISOString(),
    appVersion: APP_VERSION,
    platform: platform || 'unknown',
    checks: results.map((r) => ({ id: r.id, label: r.label, status: r.status, detail: r.detail, latencyMs: r.latencyMs })),
    versions: {},
  };
  return JSON.stringify(report, null, 2);
}

/** "orvane-diagnostics-{unix ms}.json". */
export const diagnosticsFileName = (nowMs: number): string => `orvane-diagnostics-${nowMs}.json`;
