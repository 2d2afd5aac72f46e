// What a provider's error response says, read the way each provider writes
// it: OpenAI and its kin {"error": {"message", "type", "code"}}, Anthropic
// {"type": "error", "error": {"type", "message"}}, Gemini {"error": {"code",
// "message", "status", "details": [...]}} (inside an array on its streaming
// path), xAI {"code", "error": "..."}, Ollama {"error": "..."}, Mistral
// {"message"}, and gateways that answer an HTML page. The user is shown the
// provider's sentence, never the JSON around it.
import { isRecord } from './framing';

export interface ErrorBody {
  /** The provider's own sentence, or the body's text when it has none; "" for an HTML page without a title. */
  message: string;
  /** Lower-cased codes, types, statuses and reasons the body names. */
  codes: string[];
  /** How long the body asks the caller to wait before trying again. */
  retryDelayMs?: number;
}

type Json = Record<string, unknown>;

const text = (value: unknown): string | undefined => (typeof value === 'string' && value.trim() !== '' ? value : undefined);

/** "20s", "1.5s" (Gemini's RetryInfo) in milliseconds. */
function durationMs(value: unknown): number | undefined {
  const match = typeof value === 'string' ? /^(\d+(?:\.\d+)?)s$/.exec(value.trim()) : null;
  return match ? Math.round(Number(match[1]) * 1000) : undefined;
}

/** "Please try again in 2.0s", "in 1m30.5s", "in 450ms" (OpenAI, Groq). */
function delayInSentence(sentence: string): number | undefined {
  const match = /try again in (?:(\d+)m)?(\d+(?:\.\d+)?)(ms|s)\b/i.exec(sentence);
  if (!match) return undefined;
  const minutes = match[1] ? Number(match[1]) * 60_000 : 0;
  const amount = Number(match[2]);
  return Math.round(minutes + (match[3].toLowerCase() === 'ms' ? amount : amount * 1000));
}

function htmlTitle(body: string): string {
  const title = /<title[^>]*>([\s\S]*?)<\/title>/i.exec(body)?.[1] ?? '';
  return title.replace(/<[^>]*>/g, '').trim();
}

export function readErrorBody(body: string): ErrorBody {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    const trimmed = body.trim();
    if (/^<(!doctype|html|head|body|\?xml)/i.test(trimmed)) return { message: htmlTitle(trimmed), codes: [] };
    return { message: body, codes: [], retryDelayMs: delayInSentence(body) };
  }
  if (Array.isArray(parsed)) parsed = parsed[0];
  if (!isRecord(parsed)) return { message: body, codes: [] };

  const inner = isRecord(parsed.error) ? parsed.error : undefined;
  const message =
    text(inner?.message) ?? text(parsed.error) ?? text(parsed.message) ?? text(parsed.detail) ?? (inner ? '' : body);
  const codes: string[] = [];
  const note = (value: unknown) => {
    if (typeof value === 'string' && value !== '') codes.push(value.toLowerCase());
  };
  note(inner?.type);
  note(inner?.code);
  note(inner?.status);
  note(parsed.type === 'error' ? undefined : parsed.type);
  let retryDelayMs: number | undefined;
  const details = Array.isArray(inner?.details) ? inner.details : [];
  for (const detail of details) {
    if (!isRecord(detail)) continue;
    note(detail.reason);
    retryDelayMs ??= durationMs(detail.retryDelay);
  }
  return { message, codes, retryDelayMs: retryDelayMs ?? delayInSentence(message) };
}

/** The Retry-After header in milliseconds: whole seconds, or a date. */
export function retryAfterHeaderMs(value: string | null | undefined, now: number = Date.now()): number | undefined {
  const given = value?.trim();
  if (!given) return undefined;
  if (/^\d+(\.\d+)?$/.test(given)) return Math.round(Number(given) * 1000);
  const at = Date.parse(given);
  return Number.isNaN(at) ? undefined : Math.max(0, at - now);
}
