// Decides whether a message is answered as chat or handed to the runner as a
// task. Plain questions, greetings and "look at my screen" requests are
// settled by word lists without a model call; everything else asks the model
// once. Any trouble answers chat, except a provider that stayed silent past
// its wait limit: the chat call would only wait as long again.

import { logger } from '@/core/logger';
import { chat, LLMError, type ChatMessage, type LLMConfig } from '@/llm';
import { extractJson } from './extractJson';
import { trimWhiteSpace } from '@/core/whiteSpace';
import { failureText } from '@/core/failure';
import { escapeRegExp, isSmallTalk } from './smallTalk';


export interface Route {
  intent: 'chat' | 'task';
  /** The task restated; null for chat. */
  goal: string | null;
  /** The chat turn needs a screenshot of the screen. */
  vision?: 'screen';
}

export interface RouteOptions {
  hasImages?: boolean;
}

export const ACTION_WORDS: readonly string[] = [
  'create', 'make', 'build', 'write', 'open', 'launch', 'install', 'delete', 'remove', 'move', 'copy', 'export', 'zip',
  'download', 'upload', 'push', 'commit', 'deploy', 'run', 'execute', 'start', 'stop', 'close', 'click', 'type',
  'search for and', 'set up', 'automate', 'screenshot', 'navigate', 'send', 'research', 'investigate', 'compare',
  'roundup',
];

export const SCREEN_WORDS: readonly string[] = [
  'screenshot', 'my screen', 'my display', 'my monitor', 'on screen', 'on this screen', 'this window', 'this dialog',
  'this popup', 'this error on',
];

export const QUESTION_OPENERS: readonly string[] = [
  'hi', 'hey', 'hello', 'thanks', 'thank you', 'ok', 'okay', 'sure', 'got it', 'who', 'what', 'why', 'when', 'where',
  'which', 'how', 'is', 'are', 'was', 'were', 'do', 'does', 'did', 'can you tell', 'could you tell', 'tell me',
  'explain', 'define',
];

/** With this much history even a greeting may refer to earlier work, so the model decides. */
export const SHORT_HISTORY_LIMIT = 6;
const ROUTER_HISTORY = 6;

export const ROUTING_FAILED_WARNING = 'Message routing failed; answering as chat.';

export const ROUTER_SYSTEM_PROMPT = [
  'You classify a user message for a desktop agent that can both chat and act.',
  '',
  '"chat" — the user wants a reply, not an action: questions, facts, opinions,',
  'greetings, conversation about a previous answer, requests for explanation.',
  '"task" — the user wants something DONE on the machine or built: create/build/',
  'open/install/search-and-act/send/deploy/clean something, automate a click or',
  'keystroke sequence, set up a project, export or move files, or research a',
  'topic/purchase across the web (reads pages and compiles an answer).',
  '',
  'Edge rules:',
  '- "Who is tarek lindqvist" is chat. "Search the web for tarek lindqvist and open his profile" is a task.',
  '- "How do I deploy to Vercel" is chat. "Deploy my project to Vercel" is a task.',
  '- "Summarize this link I pasted" is chat (already read inline). "Research the best X" needing current web info is a task.',
  '- If the user asks whether ORVANE can do X, that is chat.',
  '- When the user asks for an action AND a question, prefer task.',
  '',
  'Reply with JSON only:',
  '{"intent":"chat|task","goal":"only for task: a self-contained restatement of what to accomplish"}',
].join('\n');

const CHAT: Route = { intent: 'chat', goal: null };

// Whole words: no letter, digit or underscore may touch either end. A blank
// inside a phrase matches any run of white space.
const WORD_CHAR = '[\\p{L}\\p{N}_]';

function phrasePattern(words: readonly string[]): string {
  return words.map((word) => escapeRegExp(word).replace(/ /g, '\\s+')).join('|');
}

const ACTION_PATTERN = new RegExp(`(?<!${WORD_CHAR})(?:${phrasePattern(ACTION_WORDS)})(?!${WORD_CHAR})`, 'iu');
const SCREEN_PATTERN = new RegExp(`(?<!${WORD_CHAR})(?:${phrasePattern(SCREEN_WORDS)})(?!${WORD_CHAR})`, 'iu');
const OPENER_PATTERN = new RegExp(`^(?:${phrasePattern(QUESTION_OPENERS)})(?!${WORD_CHAR})`, 'iu');

export function hasActionWord(text: string): boolean {
  return ACTION_PATTERN.test(text);
}

export function hasScreenWord(text: string): boolean {
  return SCREEN_PATTERN.test(text);
}

export function startsWithQuestionOpener(text: string): boolean {
  return OPENER_PATTERN.test(text);
}

async function askModel(config: LLMConfig, text: string, history: readonly ChatMessage[]): Promise<Route> {
  const reply = await chat(config, [
    { role: 'system', content: ROUTER_SYSTEM_PROMPT },
    ...history.slice(-ROUTER_HISTORY),
    { role: 'user', content: text },
  ]);
  const answer = extractJson(reply);
  if (answer.intent !== 'task') return CHAT;
  const goal = typeof answer.goal === 'string' ? trimWhiteSpace(answer.goal) : '';
  return { intent: 'task', goal: goal === '' ? text : goal };
}

/** Chat or task for a message; never throws. */
export async function routeMessage(
  config: LLMConfig,
  text: string,
  history: readonly ChatMessage[] = [],
  options: RouteOptions = {},
): Promise<Route> {
  const message = trimWhiteSpace(text);
  if (message === '') return { ...CHAT };

  const action = hasActionWord(message);
  if (!options.hasImages && !action && hasScreenWord(message)) return { intent: 'chat', goal: null, vision: 'screen' };
  if (!action && history.length < SHORT_HISTORY_LIMIT && (startsWithQuestionOpener(message) || isSmallTalk(message))) {
    return { ...CHAT };
  }

  try {
    return await askModel(config, message, history);
  } catch (error) {
    if (error instanceof LLMError && error.timedOut) throw error;
    logger.warn(ROUTING_FAILED_WARNING, { error: failureText(error) });
    return { ...CHAT };
  }
}
