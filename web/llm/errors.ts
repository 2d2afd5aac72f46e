// Every provider failure becomes one LLMError carrying a sentence the user
// can read as it stands, a code callers branch on, and whether a retry helps.
import type { ProviderInfo } from './providers';
import { readErrorBody, retryAfterHeaderMs } from './errorBody';
import { scrubSecret } from './redact';

export type LLMErrorCode =
  | 'missing_key'
  | 'invalid_key'
  | 'forbidden'
  | 'model_not_found'
  | 'quota_exceeded'
  | 'rate_limited'
  | 'context_too_long'
  | 'upstream_error'
  | 'provider_unreachable'
  | 'cancelled'
  | 'content_filtered';

export class LLMError extends Error {
  readonly code: LLMErrorCode;
  readonly provider: string;
  readonly status: number | undefined;
  readonly retryable: boolean;
  /** The provider stayed silent past a wait limit: asking it again at once would wait as long again. */
  readonly timedOut: boolean;
  /** How long the provider asked to be left alone before a retry, when it said so. */
  readonly retryAfterMs: number | undefined;

  constructor(
    message: string,
    code: LLMErrorCode,
    provider: string,
    options: { status?: number; retryable?: boolean; timedOut?: boolean; retryAfterMs?: number } = {},
  ) {
    super(message);
    this.name = 'LLMError';
    this.code = code;
    this.provider = provider;
    this.status = options.status;
    this.retryable = options.retryable ?? false;
    this.timedOut = options.timedOut ?? false;
    this.retryAfterMs = options.retryAfterMs;
  }
}

export const EMPTY_RESPONSE_MESSAGE = 'The provider returned an empty response.';
export const CANCELLED_MESSAGE = 'Request cancelled.';
export const CONTEXT_TOO_LONG_MESSAGE =
  'This conversation is too long for the selected model. Start a new chat or choose a model with a larger context.';
export const OPENAI_FILTERED_MESSAGE = 'The provider blocked this response under its content policy.';
export const GEMINI_FILTERED_MESSAGE = 'Gemini blocked this response under its safety policy.';

const DETAIL_LIMIT = 240;

export function missingKeyError(info: ProviderInfo): LLMError {
  return new LLMError(`No ${info.label} API key saved. Add one in Settings → Agent.`, 'missing_key', info.id);
}

export function cancelledError(provider: string): LLMError {
  return new LLMError(CANCELLED_MESSAGE, 'cancelled', provider);
}

export function unreachableError(info: ProviderInfo): LLMError {
  const message =
    info.id === 'ollama'
      ? 'Could not reach Ollama. Make sure it is running: `ollama serve`.'
      : `Could not reach ${info.label}. Check your internet connection.`;
  return new LLMError(message, 'provider_unreachable', info.id, { retryable: true });
}

/** The connection broke after the answer had started: not the same as a server that never answered. */
export function connectionLostError(info: ProviderInfo): LLMError {
  return new LLMError(`The connection to ${info.label} was lost before the reply finished.`, 'provider_unreachable', info.id, {
    retryable: true,
  });
}

export function upstreamError(provider: string, message: string): LLMError {
  return new LLMError(message, 'upstream_error', provider);
}

export function contentFilteredError(provider: string, message: string): LLMError {
  return new LLMError(message, 'content_filtered', provider);
}

/** Collapses white space and caps the length of an error body for a message. */
export function errorDetail(body: string): string {
  const collapsed = body.replace(/\s+/g, ' ').trim();
  const chars = Array.from(collapsed);
  return chars.length > DETAIL_LIMIT ? `${chars.slice(0, DETAIL_LIMIT).join('')}…` : collapsed;
}

/** "20 seconds", "1 minute", "10 minutes". */
export function spokenDuration(ms: number): string {
  const unit = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
  return ms < 60_000 ? unit(Math.max(1, Math.round(ms / 1000)), 'second') : unit(Math.round(ms / 60_000), 'minute');
}

// Web addresses inside a provider's sentence: a link to a billing page does not make a rate limit a billing failure.
const ADDRESS = /\bhttps?:\/\/\S+/gi;
const KEY_REJECTED_CODES = new Set(['api_key_invalid', 'invalid_api_key', 'authentication_error']);
const KEY_REJECTED_WORDS = /api key not valid|invalid api key|incorrect api key|invalid x-api-key|authentication fails/;
const QUOTA_WORDS = /quota|billing|insufficient|credit/;

/**
 * Maps a failed response to its error. `secret` is the key that was sent: a
 * provider that echoes it back in the body must not put it in front of the user.
 * `model` is the model asked for; `retryAfter` the response's Retry-After header.
 * The provider's own sentence is read out of its error body, so the user never
 * sees the JSON around it; a time to wait, from the header or the body, is told.
 */
export function errorForStatus(
  info: ProviderInfo,
  status: number,
  body: string,
  secret?: string,
  model?: string,
  retryAfter?: string | null,
): LLMError {
  const read = readErrorBody(body);
  const detail = scrubSecret(errorDetail(read.message), secret);
  const words = detail.replace(ADDRESS, ' ').toLowerCase();
  const codes = read.codes;
  const retryAfterMs = retryAfterHeaderMs(retryAfter) ?? read.retryDelayMs;
  const waitNote = retryAfterMs !== undefined && retryAfterMs > 0 ? ` Try again in ${spokenDuration(retryAfterMs)}.` : '';
  const make = (message: string, code: LLMErrorCode, retryable = false) =>
    new LLMError(message, code, info.id, { status, retryable, ...(retryAfterMs !== undefined ? { retryAfterMs } : {}) });
  const label = info.label;
  // Gemini and xAI refuse a wrong key with 400, some gateways with 403.
  const keyRejected =
    status === 401 ||
    ((status === 400 || status === 403) && (codes.some((c) => KEY_REJECTED_CODES.has(c)) || KEY_REJECTED_WORDS.test(words)));

  if (keyRejected) {
    return make(`${label} rejected your API key. Check that it is still valid and was copied in full.`, 'invalid_key');
  }
  if (status === 403) {
    return make(`${label} refused this request. Your key may lack access to this model.`, 'forbidden');
  }
  if (status === 404) {
    // Naming the model tells the user what to install or pick instead.
    const which = model ? `the model "${model}"` : 'that model';
    return make(`${label} does not have ${which}. Pick a different one in Settings.`, 'model_not_found');
  }
  if (status === 429) {
    // A limit the provider says will lift soon is a rate limit, whatever it calls it.
    const rateCoded = codes.some((c) => c.includes('rate_limit'));
    const quotaCoded = codes.some((c) => /insufficient_quota|billing|credit/.test(c));
    if (quotaCoded || (!rateCoded && retryAfterMs === undefined && QUOTA_WORDS.test(words))) {
      return make(`Your ${label} account is out of quota or credit.`, 'quota_exceeded');
    }
    return make(`${label} is rate limiting this key.${waitNote}`, 'rate_limited', true);
  }
  if (status === 402) return make(`Your ${label} account is out of quota or credit.`, 'quota_exceeded');
  if (status === 400 && /context|too long|maximum/.test(words)) {
    return make(CONTEXT_TOO_LONG_MESSAGE, 'context_too_long');
  }
  // Anthropic answers an empty credit balance with 400.
  if (status === 400 && QUOTA_WORDS.test(words)) return make(`Your ${label} account is out of quota or credit.`, 'quota_exceeded');
  if (status >= 500) return make(`${label} is having trouble (${status}).${waitNote}`, 'upstream_error', true);
  // An empty body would leave the sentence dangling after the colon.
  return make(detail ? `${label} returned ${status}: ${detail}` : `${label} returned ${status}.`, 'upstream_error');
}
