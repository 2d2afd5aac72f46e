// Turns that carry no fact worth recalling: greetings and thanks, and the
// notes said about a turn itself ("Run cancelled."). They are saved with the
// chat, but never indexed nor offered to the model as background facts.
import { TURN_NOTES } from '@/agent/notes';
import { isSmallTalk } from '@/agent/smallTalk';
import { trimWhiteSpace } from '@/core/whiteSpace';

/** Whether a message's text is small talk or a note about the turn. */
export function carriesNoFact(content: string): boolean {
  const text = trimWhiteSpace(content);
  return isSmallTalk(text) || TURN_NOTES.includes(text);
}
