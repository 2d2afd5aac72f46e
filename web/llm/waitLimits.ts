// How long a chat call waits on a provider that says nothing: for the first
// bytes of its answer, and between pieces once it answers. Without a limit a
// server that accepts the request and then stalls holds the turn for ever.
// A server on this computer gets far longer for its first bytes, since it may
// have to load the model from disk first. The limits can be lowered through
// web storage, so a test run need not wait minutes.
import { readSetting, SETTINGS } from '@/core/settings';
import { LLMError, spokenDuration } from './errors';
import type { ProviderInfo } from './providers';

export interface WaitLimits {
  /** From sending the request until the first bytes of the answer's body. */
  firstByteMs: number;
  /** Between two reads of the body once it has started. */
  stallMs: number;
}

export const CLOUD_WAIT_LIMITS: WaitLimits = { firstByteMs: 120_000, stallMs: 60_000 };
export const LOCAL_WAIT_LIMITS: WaitLimits = { firstByteMs: 600_000, stallMs: 180_000 };

/** Web-storage key of lowered limits: JSON {"firstByteMs": n, "stallMs": n}. */
export const WAIT_LIMITS_STORAGE_KEY = SETTINGS.providerWaitLimits.key;

const MIN_LIMIT_MS = 100;
const MAX_LIMIT_MS = 3_600_000;

/** Whether an address names this computer. */
export function runsOnThisMachine(address: string): boolean {
  let host: string;
  try {
    host = new URL(address).hostname.toLowerCase();
  } catch {
    return false;
  }
  return host === 'localhost' || host.endsWith('.localhost') || host === '[::1]' || host === '0.0.0.0' || /^127\./.test(host);
}

function storedLimits(): Partial<WaitLimits> {
  const parsed = readSetting(SETTINGS.providerWaitLimits);
  if (typeof parsed !== 'object' || parsed === null) return {};
  const out: Partial<WaitLimits> = {};
  for (const key of ['firstByteMs', 'stallMs'] as const) {
    const value = (parsed as Record<string, unknown>)[key];
    if (typeof value === 'number' && value >= MIN_LIMIT_MS && value <= MAX_LIMIT_MS) out[key] = Math.round(value);
  }
  return out;
}

/** The limits for a provider at an address; `given` (tests) wins over the stored ones. */
export function waitLimitsFor(info: ProviderInfo, address: string, given: Partial<WaitLimits> = {}): WaitLimits {
  const base = info.id === 'ollama' || runsOnThisMachine(address) ? LOCAL_WAIT_LIMITS : CLOUD_WAIT_LIMITS;
  return { ...base, ...storedLimits(), ...given };
}

/** The provider said nothing at all within the first-byte limit. */
export function noAnswerError(info: ProviderInfo, address: string, waitedMs: number): LLMError {
  const what =
    info.id === 'ollama'
      ? ' Check that it is running (`ollama serve`) and try again; a large model can take a while to load.'
      : runsOnThisMachine(address)
        ? ' Check that the model server on this computer is running, then try again.'
        : ' It may be overloaded: try again in a moment, or pick another model in Settings.';
  return new LLMError(`${info.label} has not started answering after ${spokenDuration(waitedMs)}.${what}`, 'provider_unreachable', info.id, {
    retryable: true,
    timedOut: true,
  });
}

/** The provider started its answer, then sent nothing more within the stall limit. */
export function stalledError(info: ProviderInfo, address: string, waitedMs: number): LLMError {
  const what = runsOnThisMachine(address)
    ? ' Check that the model server on this computer is still running, then try again.'
    : ' Try again in a moment.';
  return new LLMError(
    `${info.label} stopped sending its reply for ${spokenDuration(waitedMs)}, so the reply was ended there.${what}`,
    'provider_unreachable',
    info.id,
    { retryable: true, timedOut: true },
  );
}

/**
 * One call's wait: a signal that aborts when the caller's does or when the
 * armed limit runs out, and the error to report for the limit that ran out.
 */
export class WaitWatch {
  private readonly controller = new AbortController();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private readonly unlink: () => void;
  /** The error of the limit that ran out, once one has. */
  expired: LLMError | null = null;

  constructor(caller: AbortSignal | undefined) {
    const forward = () => this.controller.abort(caller?.reason);
    if (caller?.aborted) forward();
    caller?.addEventListener('abort', forward, { once: true });
    this.unlink = () => caller?.removeEventListener('abort', forward);
  }

  get signal(): AbortSignal {
    return this.controller.signal;
  }

  /** (Re)starts the clock: `failure` is reported when `ms` pass before the next arm or the end. */
  arm(ms: number, failure: () => LLMError): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.expired = failure();
      this.controller.abort();
    }, ms);
  }

  end(): void {
    clearTimeout(this.timer);
    this.unlink();
  }
}
