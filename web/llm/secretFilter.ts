// The one filter every text passes before it leaves for a model: a step's
// output, a recalled message, a research extract or a note may hold what the
// user asked to see (a private key printed by an approved `cat`), but the
// model needs none of it. The user's own view keeps the text as it was.

export const PRIVATE_KEY_PLACEHOLDER = '[private key removed]';
export const SECRET_PLACEHOLDER = '[secret removed]';

// The providers' key prefixes the key vault knows, and the token shapes of
// common services. Each starts at a word start, so a longer word that merely
// contains a prefix does not count.
const KEY_SHAPES: readonly RegExp[] = [
  /\bsk-[A-Za-z0-9_-]{8,}/g, // OpenAI (sk-, sk-proj-, …), Anthropic (sk-ant-), OpenRouter (sk-or-), DeepSeek
  /\bxai-[A-Za-z0-9_-]{16,}/g, // xAI
  /\bgsk_[A-Za-z0-9]{16,}/g, // Groq
  /\bpplx-[A-Za-z0-9]{16,}/g, // Perplexity
  /\bAIza[A-Za-z0-9_-]{20,}/g, // Google API keys
  /\bgh[pousr]_[A-Za-z0-9]{8,}/g, // GitHub personal, OAuth, user, server and refresh tokens
  /\bgithub_pat_[A-Za-z0-9_]{16,}/g, // GitHub fine-grained tokens
  /\bx(?:oxb|oxp|app)-[A-Za-z0-9-]{8,}/g, // Slack bot, user and app tokens
  /\bAKIA[A-Z0-9]{16}/g, // AWS access-key id
  /\brzp_(?:live|test)_[A-Za-z0-9]{8,}/g, // Razorpay keys
];

// PEM, OpenSSH and PGP private keys: "-----BEGIN … PRIVATE KEY-----".
const BEGIN_MARK = /-----BEGIN [A-Z0-9 ]*PRIVATE KEY[A-Z ]*-----/g;
const END_MARK = /-----END [A-Z0-9 ]*PRIVATE KEY[A-Z ]*-----/g;
// One more line of a key body after a line break (real or written as \n inside
// JSON): a line of base64 alone, or a header line; or a long run after a blank
// where line breaks were turned into blanks. A line that goes on in words is
// the text after the cut, not the key.
const BODY_AFTER_BREAK =
  /(?:[ \t]*(?:\r?\n|\\r\\n|\\n))+[ \t]*(?:[A-Za-z0-9+/=]+(?=[ \t]*(?:[\r\n\\]|$|[^A-Za-z0-9+/= \t]))|(?:Proc-Type|DEK-Info|Comment):[^\r\n\\]*)/y;
const BODY_AFTER_BLANK = /[ \t]+[A-Za-z0-9+/=]{20,}/y;

// A key this short is no key, and replacing it would garble ordinary words.
const MIN_KNOWN_SECRET = 8;

/** Where a key block cut off before its end line stops: after the last line of its body. */
function endOfCutBlock(text: string, from: number): number {
  let end = from;
  for (;;) {
    BODY_AFTER_BREAK.lastIndex = end;
    BODY_AFTER_BLANK.lastIndex = end;
    const next = BODY_AFTER_BREAK.exec(text) ?? BODY_AFTER_BLANK.exec(text);
    if (!next) return end;
    end += next[0].length;
  }
}

function redactPrivateKeys(text: string): string {
  if (!text.includes('PRIVATE KEY')) return text;
  let out = '';
  let at = 0;
  BEGIN_MARK.lastIndex = 0;
  for (let begin = BEGIN_MARK.exec(text); begin; begin = BEGIN_MARK.exec(text)) {
    END_MARK.lastIndex = begin.index + begin[0].length;
    const end = END_MARK.exec(text);
    const nextBegin = text.indexOf('-----BEGIN ', begin.index + begin[0].length);
    const whole = end !== null && (nextBegin === -1 || end.index < nextBegin);
    const stop = whole ? end.index + end[0].length : endOfCutBlock(text, begin.index + begin[0].length);
    out += text.slice(at, begin.index) + PRIVATE_KEY_PLACEHOLDER;
    at = stop;
    BEGIN_MARK.lastIndex = stop;
  }
  return out + text.slice(at);
}

/** Whether the text holds a token in one of the known key shapes. */
export function hasKeyShapedToken(text: string): boolean {
  return KEY_SHAPES.some((shape) => {
    shape.lastIndex = 0;
    return shape.test(text);
  });
}

/**
 * The text with private-key blocks (whole or cut off) and key-shaped tokens
 * replaced by placeholders; `known` adds exact secrets to remove wherever they
 * appear (the key the request itself carries, whatever its shape).
 */
export function redactSecrets(text: string, known: ReadonlyArray<string | undefined> = []): string {
  let out = redactPrivateKeys(text);
  for (const secret of known) {
    const s = secret?.trim();
    if (s && s.length >= MIN_KNOWN_SECRET) out = out.split(s).join(SECRET_PLACEHOLDER);
  }
  for (const shape of KEY_SHAPES) out = out.replace(shape, SECRET_PLACEHOLDER);
  return out;
}
