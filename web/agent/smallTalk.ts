// Small talk: greetings, thanks and the like, as the whole message. The
// router answers it as chat without a model call, and the conversation memory
// never keeps it as a fact. Kept apart from the router so the first screen's
// saver can use it without loading the router.

export const SMALL_TALK: readonly string[] = [
  'hi', 'hey', 'hello', 'yo', 'good morning', 'good evening', 'good night', 'thanks', 'thank you', 'thx', 'bye',
  'goodbye', 'welcome', 'wow', 'nice', 'great', 'cool', 'awesome', 'hmm', 'oh', 'ah', 'understood', 'makes sense',
];

/** Small talk longer than this goes to the model. */
export const SMALL_TALK_MAX_CHARS = 40;

/** `text` matched literally inside a regular expression. */
export const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The whole text, with one plain blank inside "good morning" and the like.
const SMALL_TALK_PATTERN = new RegExp(`^(?:${SMALL_TALK.map(escapeRegExp).join('|')})[.!…]*$`, 'iu');

export function isSmallTalk(text: string): boolean {
  return Array.from(text).length <= SMALL_TALK_MAX_CHARS && SMALL_TALK_PATTERN.test(text);
}
