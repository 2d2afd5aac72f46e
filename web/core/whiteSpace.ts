// White space as the host reads it: the full Unicode White_Space set. The host
// trims commands, working directories and paths with this set before it
// compares them with a consent token, so every text the page binds to an
// approval must be trimmed here, never with String.prototype.trim (which also
// strips U+FEFF and keeps U+0085).

/** Whether a code point is Unicode White_Space. */
export function isWhiteSpace(codePoint: number): boolean {
  return (
    (codePoint >= 0x09 && codePoint <= 0x0d) ||
    codePoint === 0x20 ||
    codePoint === 0x85 ||
    codePoint === 0xa0 ||
    codePoint === 0x1680 ||
    (codePoint >= 0x2000 && codePoint <= 0x200a) ||
    codePoint === 0x2028 ||
    codePoint === 0x2029 ||
    codePoint === 0x202f ||
    codePoint === 0x205f ||
    codePoint === 0x3000
  );
}

/** The text without Unicode White_Space at either end. */
export function trimWhiteSpace(text: string): string {
  // Every member of the set is a single UTF-16 unit, so a unit-wise scan is exact.
  let start = 0;
  let end = text.length;
  while (start < end && isWhiteSpace(text.charCodeAt(start))) start++;
  while (end > start && isWhiteSpace(text.charCodeAt(end - 1))) end--;
  return text.slice(start, end);
}
