// How a reply that was cut off mid-answer is stored: its partial text, then a
// note that names the failure, with a mark in the tool-result column. Resume
// shows it cut off again; indexing and recall pass it over, so a partial answer
// is never offered to the model as a real one.

/** The tool-result column of a stored cut-off reply. */
export const CUT_OFF_MARK = 'incomplete';
const NOTE = '[Reply cut off] ';
const SEPARATOR = `\n\n${NOTE}`;

/** The stored content of a reply cut off by `error`. */
export function cutOffContent(text: string, error: string): string {
  return `${text}${SEPARATOR}${error}`;
}

/** The partial text and the failure of stored cut-off content, or null for any other content. */
export function splitCutOff(content: string): { text: string; error: string } | null {
  const at = content.lastIndexOf(SEPARATOR);
  if (at < 0) return null;
  const error = content.slice(at + SEPARATOR.length);
  // The note is the last paragraph: one line naming the failure.
  if (error.includes('\n')) return null;
  return { text: content.slice(0, at), error };
}

/** Whether stored content is a reply that was cut off. */
export const isCutOffContent = (content: string) => splitCutOff(content) !== null;
