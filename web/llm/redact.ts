// Log lines never carry an address, a header or a body: a Gemini key rides in
// the query string and the others in headers, a runtime's network error text
// may quote the whole request address, and a JSON parse error quotes the body.

const ADDRESS = /\b[a-z][a-z0-9+.-]*:\/\/[^\s"'<>`]*/gi;
const SECRET_PARAM = /\b(key|api[_-]?key|token|access_token)=[^&\s"'`]*/gi;
const BEARER = /\bBearer\s+[^\s"'`]+/gi;
// Shorter strings are no real key, and replacing them would garble ordinary words.
const MIN_SECRET_LENGTH = 6;

/** Replaces every occurrence of the secret in the text. */
export function scrubSecret(text: string, secret: string | undefined): string {
  const s = secret?.trim();
  return s && s.length >= MIN_SECRET_LENGTH ? text.split(s).join('[redacted]') : text;
}

/** Scrubs addresses and credentials out of a text meant for a log line. */
export function redactForLog(text: string, secrets: Array<string | undefined> = []): string {
  let out = text;
  for (const secret of secrets) out = scrubSecret(out, secret);
  return out.replace(ADDRESS, '[address]').replace(SECRET_PARAM, '$1=[redacted]').replace(BEARER, 'Bearer [redacted]');
}

/** An error's message, fit for a log line. */
export function logSafeMessage(error: unknown, secrets: Array<string | undefined> = []): string {
  if (error instanceof SyntaxError) return 'the answer was not valid JSON';
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : String(error);
  return redactForLog(text, secrets);
}
