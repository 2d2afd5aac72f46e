// Argument declarations, argument readers and result builders every tool
// shares. A reader throws an Error whose message becomes the failed step's
// output, so the texts are written for the model to correct its next plan.
import type { ArgumentType, ToolArgs, ToolArgument, ToolConsent, ToolResult, ToolSource } from './types';

const BASE64_DIGITS = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
const PAD = 61; // '='

/** An argument the executor cannot do without. */
export function requiredArg(type: ArgumentType, hint: string): ToolArgument {
  return { hint, type, required: true };
}

/** An argument the executor does without (a default, or another argument instead). */
export function optionalArg(type: ArgumentType, hint: string): ToolArgument {
  return { hint, type, required: false };
}

/** A step that binds no approval to any of its arguments. */
export const NO_CONSENT: ToolConsent = { kind: 'none' };

/** A non-empty text argument; the empty text when optional and absent. */
export function requireStringArg(args: ToolArgs, key: string, required = true): string {
  const value = args[key];
  if (typeof value === 'string' && value.length > 0) return value;
  if (!required) return '';
  throw new Error(`Tool argument "${key}" must be a non-empty string.`);
}

// A number, or text that reads as one. Blank text is no number (Number('') is 0).
function numberFrom(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return Number.NaN;
}

/** A whole-number argument: a number or numeric text, its fraction cut toward zero. */
export function requireIntArg(args: ToolArgs, key: string): number {
  const n = numberFrom(args[key]);
  if (!Number.isFinite(n)) throw new Error(`Tool argument "${key}" must be a number.`);
  return Math.trunc(n);
}

/** The monitor a step names (displayId, else display_id); undefined means the primary one. */
export function optionalDisplayId(args: ToolArgs): number | undefined {
  const value = args.displayId ?? args.display_id;
  if (value === undefined || value === null || value === '') return undefined;
  const n = numberFrom(value);
  if (!Number.isFinite(n) || n < 0) throw new Error('Tool argument "displayId" must be a non-negative monitor id.');
  return Math.trunc(n);
}

/** A successful result timed from startMs. */
export function okResult(output: string, startMs: number, screenshot?: string): ToolResult {
  const result: ToolResult = { ok: true, output, durationMs: Date.now() - startMs };
  if (screenshot !== undefined) result.screenshot = screenshot;
  return result;
}

/** `{title, url}` from a value that names a string address (a missing title reads as ""), else undefined. */
export function toolSource(value: unknown): ToolSource | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const { title, url } = value as { title?: unknown; url?: unknown };
  if (typeof url !== 'string') return undefined;
  return { title: typeof title === 'string' ? title : '', url };
}

/** Base64 of bytes, built in slices so a large file never overflows the argument list. */
export function bytesToBase64(bytes: Uint8Array): string {
  // Written into one byte array: btoa over a built string is quadratic-ish in
  // some engines and very slow in others, and documents reach tens of MB.
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  const whole = bytes.length - (bytes.length % 3);
  let o = 0;
  for (let i = 0; i < whole; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o++] = BASE64_DIGITS[n >> 18];
    out[o++] = BASE64_DIGITS[(n >> 12) & 63];
    out[o++] = BASE64_DIGITS[(n >> 6) & 63];
    out[o++] = BASE64_DIGITS[n & 63];
  }
  const rest = bytes.length - whole;
  if (rest > 0) {
    const n = (bytes[whole] << 16) | (rest === 2 ? bytes[whole + 1] << 8 : 0);
    out[o++] = BASE64_DIGITS[n >> 18];
    out[o++] = BASE64_DIGITS[(n >> 12) & 63];
    out[o++] = rest === 2 ? BASE64_DIGITS[(n >> 6) & 63] : PAD;
    out[o++] = PAD;
  }
  // Every byte is ASCII, which UTF-8 reads unchanged (and fastest).
  return new TextDecoder().decode(out);
}

/** A TCP port from a number or numeric text, fraction cut; undefined unless 1–65535. */
export function portFrom(value: unknown): number | undefined {
  const n = numberFrom(value);
  if (!Number.isFinite(n)) return undefined;
  const port = Math.trunc(n);
  return port >= 1 && port <= 65_535 ? port : undefined;
}
