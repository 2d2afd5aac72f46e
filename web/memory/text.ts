// Measuring and cutting texts by code point. Everything the page stores in the
// host database travels as UTF-8, and the host refuses invalid UTF-8: a cut
// through a surrogate pair leaves half a character that no encoder accepts, so
// every cut of a stored text goes through `cutCodePoints`.

const isHigh = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLow = (code: number) => code >= 0xdc00 && code <= 0xdfff;

/** Whether a pair starts at `index` (a high surrogate followed by a low one). */
function pairAt(text: string, index: number): boolean {
  return isHigh(text.charCodeAt(index)) && index + 1 < text.length && isLow(text.charCodeAt(index + 1));
}

/** The first `max` code points of `text`; a surrogate pair is never split. */
export function cutCodePoints(text: string, max: number): string {
  if (max <= 0) return '';
  // A text of at most `max` UTF-16 units has at most `max` code points.
  if (text.length <= max) return text;
  let units = 0;
  for (let count = 0; count < max && units < text.length; count += 1) {
    units += pairAt(text, units) ? 2 : 1;
  }
  return text.slice(0, units);
}

/** The number of code points in `text` (a lone surrogate counts as one). */
export function codePointCount(text: string): number {
  let count = 0;
  for (let i = 0; i < text.length; i += pairAt(text, i) ? 2 : 1) count += 1;
  return count;
}

/** The length of `text` in UTF-8 bytes, a lone surrogate counted as U+FFFD. */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (pairAt(text, i)) {
      bytes += 4;
      i += 1;
    } else bytes += 3;
  }
  return bytes;
}

/** `text` with every lone surrogate replaced by U+FFFD, as a UTF-8 encoder does. */
export function wellFormed(text: string): string {
  let out = '';
  let start = 0;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (pairAt(text, i)) {
      i += 1;
    } else if (isHigh(code) || isLow(code)) {
      out += text.slice(start, i) + '\ufffd';
      start = i + 1;
    }
  }
  return start === 0 ? text : out + text.slice(start);
}
