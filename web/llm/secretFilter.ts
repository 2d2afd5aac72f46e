// The one filter every text passes before it leaves for a model: a step's
// output, a recalled message, a research extract or a note may hold what the
// user asked to see (a private key printed by an approved `cat`), but the
// model needs none of it. The user's own view keeps the text as it was.

export const PRIVATE_KEY_PLACEHOLDER = '[private key removed]';
export const SECRET_PLACEHOLDER = '[secret removed]';

// The providers' key prefixes the key vault knows, and the token shapes of
// common services. Each starts where a run of letters and digits starts: a
// longer word that merely contains a prefix does not count, but a name joined
// on with "_" ("OPENAI_KEY_sk-…") does. A key broken over two lines takes its
// second line along when that line holds nothing else.
const WORD_START = '(?<![A-Za-z0-9])';
const SECOND_LINE = String.raw`(?:[ \t]*(?:\r?\n|\\r\\n|\\n)[ \t]*[A-Za-z0-9_-]{4,}(?=[ \t]*(?:\r?\n|\\r|\\n|$|["'\x60])))?`;
const keyShape = (body: string) => new RegExp(WORD_START + body + SECOND_LINE, 'g');
const KEY_SHAPES: readonly RegExp[] = [
  keyShape('sk-[A-Za-z0-9_-]{8,}'), // OpenAI (sk-, sk-proj-, …), Anthropic (sk-ant-), OpenRouter (sk-or-), DeepSeek
  keyShape('xai-[A-Za-z0-9_-]{16,}'), // xAI
  keyShape('gsk_[A-Za-z0-9]{16,}'), // Groq
  keyShape('pplx-[A-Za-z0-9]{16,}'), // Perplexity
  keyShape('AIza[A-Za-z0-9_-]{20,}'), // Google API keys
  keyShape('gh[pousr]_[A-Za-z0-9]{8,}'), // GitHub personal, OAuth, user, server and refresh tokens
  keyShape('github_pat_[A-Za-z0-9_]{16,}'), // GitHub fine-grained tokens
  keyShape('x(?:oxb|oxp|app)-[A-Za-z0-9-]{8,}'), // Slack bot, user and app tokens
  keyShape('AKIA[A-Z0-9]{16}'), // AWS access-key id
  keyShape('rzp_(?:live|test)_[A-Za-z0-9]{8,}'), // Razorpay keys
];

// An AWS secret access key: 40 characters of base64 standing alone, with
// capitals, small letters and digits. A hex digest (a commit id) has no
// capitals, so it stays.
const AWS_SECRET = /(?<![A-Za-z0-9/+=])[A-Za-z0-9/+]{40}(?![A-Za-z0-9/+=])/g;
const looksLikeAwsSecret = (run: string) => /[A-Z]/.test(run) && /[a-z]/.test(run) && /[0-9]/.test(run);

// A `.env`, shell or INI assignment to a name that says it holds a secret
// (`API_KEY=`, `GITHUB_TOKEN=`, `CLIENT_SECRET=`, `DB_PASSWORD=`): the value
// goes, the name stays so the text still reads. A value that refers to
// another variable (`$TOKEN`) or was removed already stays, and so does an
// empty one (`NAME= x` in a shell sets nothing; blanks count around "=" only
// on both sides, as INI files write them).
const ASSIGNMENT =
  /(?<![A-Za-z0-9_])([A-Za-z_][A-Za-z0-9_]*)([ \t]+=(?!=)[ \t]*|=(?!=))("[^"\r\n]*"|'[^'\r\n]*'|(?![$[])[^\s"'`,;&)\]}<>\\]+)/g;
const SECRET_NAME = /(?:^|_)(?:API)?KEY$|(?:^|_)(?:TOKEN|SECRET)$|PASSWORD$|PASSWD$/i;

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

// The secrets the app itself holds, by where they come from (the key vault's
// saved keys and tokens, the session's login tokens): each is removed
// exactly, whatever its shape, also inside a longer word.
const knownBySource = new Map<string, readonly string[]>();

function keptSecrets(secrets: Iterable<string | null | undefined>): string[] {
  const kept: string[] = [];
  for (const secret of secrets) {
    const s = secret?.trim();
    if (s && s.length >= MIN_KNOWN_SECRET) kept.push(s);
  }
  return kept;
}

/** Replaces the secrets known from `source` (the key vault, the session) with `secrets`. */
export function setKnownSecrets(source: string, secrets: Iterable<string | null | undefined>): void {
  const kept = keptSecrets(secrets);
  if (kept.length === 0) knownBySource.delete(source);
  else knownBySource.set(source, kept);
}

// One pattern per secret: the secret itself, or broken over lines (real ones,
// or written as \n inside JSON) anywhere along it.
const LINE_BREAK = String.raw`(?:[ \t]*(?:\r?\n|\\r\\n|\\n)[ \t]*)?`;
const knownPatterns = new Map<string, RegExp>();
function knownPattern(secret: string): RegExp {
  let pattern = knownPatterns.get(secret);
  if (!pattern) {
    const chars = Array.from(secret, (c) => c.replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&'));
    pattern = new RegExp(chars.join(LINE_BREAK), 'g');
    if (knownPatterns.size >= 256) knownPatterns.clear();
    knownPatterns.set(secret, pattern);
  }
  pattern.lastIndex = 0;
  return pattern;
}

function redactKnown(text: string, known: ReadonlyArray<string | undefined>): string {
  const secrets = new Set(keptSecrets(known));
  for (const list of knownBySource.values()) for (const s of list) secrets.add(s);
  // Longest first, so a secret that holds another goes whole.
  let out = text;
  for (const secret of [...secrets].sort((a, b) => b.length - a.length)) {
    if (out.includes(secret.slice(0, 1))) out = out.replace(knownPattern(secret), SECRET_PLACEHOLDER);
  }
  return out;
}

function redactAssignments(text: string): string {
  if (!text.includes('=')) return text;
  return text.replace(ASSIGNMENT, (whole: string, name: string, equals: string, value: string) => {
    if (!SECRET_NAME.test(name)) return whole;
    const quote = value.startsWith('"') || value.startsWith("'") ? value[0] : '';
    if (value.length === 2 * quote.length) return whole;
    return `${name}${equals}${quote}${SECRET_PLACEHOLDER}${quote}`;
  });
}

function redactAwsSecrets(text: string): string {
  return text.replace(AWS_SECRET, (run) => (looksLikeAwsSecret(run) ? SECRET_PLACEHOLDER : run));
}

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

// A key body whose begin line was cut off: the lines of base64 just above an
// end line that no begin line opened. Above the last line every body line is
// long (PEM lines are 64 characters), so a short line of prose stays.
const LINE_BREAKS = /\r?\n|\\r\\n|\\n/g;
const BODY_LINE = /^[A-Za-z0-9+/=]+$/;
const HEADER_LINE = /^(?:Proc-Type|DEK-Info|Comment):/;
const BODY_TAIL = /(?:[A-Za-z0-9+/=]{20,}[ \t]+)*[A-Za-z0-9+/=]{4,}[ \t]*$/;
const MIN_FULL_BODY_LINE = 40;

function isBodyLine(line: string, last: boolean): boolean {
  if (HEADER_LINE.test(line)) return true;
  if (!BODY_LINE.test(line)) return false;
  return line.length >= MIN_FULL_BODY_LINE || (last && /[0-9+/=]/.test(line));
}

/** Where the headless body that ends at `end` starts. */
function startOfHeadlessBody(text: string, end: number): number {
  const before = text.slice(0, end);
  const breaks = [...before.matchAll(LINE_BREAKS)].map((m) => [m.index, m.index + m[0].length] as const);
  let start = end;
  let seenBody = false;
  for (let i = breaks.length; i >= 0; i--) {
    const lineStart = i === 0 ? 0 : breaks[i - 1][1];
    const lineEnd = i === breaks.length ? end : breaks[i][0];
    const line = before.slice(lineStart, lineEnd);
    const trimmed = line.trim();
    if (i === breaks.length && trimmed === '') continue; // the end line on a line of its own
    if (trimmed !== '' && isBodyLine(trimmed, !seenBody)) {
      start = lineStart + line.indexOf(trimmed);
      seenBody = true;
      continue;
    }
    // The first line kept: its last words when they are body (lines joined by blanks, or after a label).
    const tail = BODY_TAIL.exec(line);
    if (tail && tail[0].trim().length >= (seenBody ? 16 : 20)) start = lineStart + tail.index;
    return start;
  }
  return start;
}

function redactHeadlessKeys(text: string): string {
  if (!text.includes('PRIVATE KEY')) return text;
  let out = text;
  END_MARK.lastIndex = 0;
  for (let end = END_MARK.exec(out); end; end = END_MARK.exec(out)) {
    const start = startOfHeadlessBody(out, end.index);
    out = out.slice(0, start) + PRIVATE_KEY_PLACEHOLDER + out.slice(end.index + end[0].length);
    END_MARK.lastIndex = start + PRIVATE_KEY_PLACEHOLDER.length;
  }
  return out;
}

/** Whether the text holds a token in one of the known key shapes. */
export function hasKeyShapedToken(text: string): boolean {
  return KEY_SHAPES.some((shape) => {
    shape.lastIndex = 0;
    return shape.test(text);
  });
}

/**
 * The text as it may leave for a model: private-key blocks (whole, cut off at
 * either end) become one placeholder; every secret the app knows (see
 * `setKnownSecrets`), and `known` (the key the request itself carries), the
 * values of secret-named assignments, key-shaped tokens and AWS secret keys
 * become another. The user's own view keeps the text as it was.
 */
export function redactSecrets(text: string, known: ReadonlyArray<string | undefined> = []): string {
  let out = redactHeadlessKeys(redactPrivateKeys(text));
  out = redactKnown(out, known);
  out = redactAssignments(out);
  for (const shape of KEY_SHAPES) out = out.replace(shape, SECRET_PLACEHOLDER);
  return redactAwsSecrets(out);
}
