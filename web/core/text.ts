// Texts from outside (servers, the model) shown inside one line of ours: a
// line feed in a name must not start a line that looks like our own.

// C0 and C1 controls, DEL, and the Unicode line and paragraph separators.
// eslint-disable-next-line no-control-regex
const LINE_BREAKING = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/g;

/** The text with every control character and line separator replaced by a space. */
export function oneLine(text: string): string {
  return text.replace(LINE_BREAKING, ' ');
}

/** The text cut to at most `max` characters (code points), ending in "…" when cut. */
export function shorten(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length <= max ? text : `${chars.slice(0, Math.max(0, max - 1)).join('')}…`;
}
