// How much a conversation takes in and keeps: attachments, links read, the
// history the model sees, results and the research sources a summary uses.
export const MAX_ATTACHMENTS = 4;
export const MAX_DOCUMENT_BYTES = 26_214_400;
export const MAX_IMAGE_BYTES = 5_242_880;
export const MAX_LINKS_READ = 3;
export const HISTORY_MESSAGES = 10;
export const MAX_RESULTS = 50;
export const MAX_RESEARCH_SOURCES = 4;
export const RESEARCH_SOURCE_CHARS = 4000;
export const UNREADABLE_DETAIL_CHARS = 200;
export const FAILURE_DETAIL_CHARS = 200;
/** What a step list keeps of a step's output; the rest is cut with a note. */
export const STEP_OUTPUT_CHARS = 20_000;
