// Takes the JSON object out of a model's reply. Models wrap JSON in prose and
// code fences; the object is found by a scan that counts braces outside
// strings, so a brace inside a string value or text after the object is harmless.

/** A planning failure the user can read; wraps the error behind it, if any. */
export class PlanningError extends Error {
  override readonly cause: unknown;

  constructor(message: string, cause?: unknown) {
    super(message);
    this.name = 'PlanningError';
    this.cause = cause;
  }
}

export const NO_JSON_OBJECT_MESSAGE = 'The model did not return a JSON object.';
export const MALFORMED_JSON_MESSAGE = 'The model returned malformed JSON.';
export const TRUNCATED_JSON_MESSAGE = 'The model returned a truncated JSON object.';

const FENCED_BLOCK = /```(?:json)?\s*([\s\S]*?)```/i;

/** The first JSON object of a model reply; throws PlanningError when there is none to read. */
export function extractJson(text: string): Record<string, unknown> {
  const fenced = FENCED_BLOCK.exec(text);
  const body = fenced ? fenced[1] : text;
  const start = body.indexOf('{');
  if (start < 0) throw new PlanningError(NO_JSON_OBJECT_MESSAGE);

  let depth = 0;
  let inString = false;
  let escaped = false;
  for (let i = start; i < body.length; i++) {
    const ch = body[i];
    if (escaped) {
      escaped = false;
      continue;
    }
    if (ch === '\\') {
      escaped = true;
    } else if (ch === '"') {
      inString = !inString;
    } else if (!inString && ch === '{') {
      depth++;
    } else if (!inString && ch === '}') {
      depth--;
      if (depth === 0) {
        try {
          return JSON.parse(body.slice(start, i + 1)) as Record<string, unknown>;
        } catch (error) {
          throw new PlanningError(MALFORMED_JSON_MESSAGE, error);
        }
      }
    }
  }
  throw new PlanningError(TRUNCATED_JSON_MESSAGE);
}
