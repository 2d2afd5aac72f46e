// The error text the Command Center shows for a failed turn, kept apart from
// the chat turn so the panel can word failures without loading the engine.
import { failureText } from '@/core/failure';
import { LLMError, NO_LLM_KEY_MESSAGE } from '@/llm';

/** The text to show for an error: the missing-key sentence for a missing key, else the failure's own. */
export function errorText(error: unknown, fallback: string): string {
  if (error instanceof LLMError && error.code === 'missing_key') return NO_LLM_KEY_MESSAGE;
  return failureText(error, fallback);
}
