// A conversation's pure pieces: its fixed texts, the "/browser" command,
// the steps and results a run shows, the web-source links read from step
// results, the sources a finished research run compiles from, and the
// history the model sees. No React, no DOM; every cut of a text is on code points.
import { cutCodePoints } from '@/memory/text';
import { displayHost } from '@/research/reader';
import { findTool } from '@/agent/registry';
import type { Plan, ToolDownload, ToolSource } from '@/agent/types';
import { trimWhiteSpace } from '@/core/whiteSpace';
import type { ChatMessage } from '@/llm';
import { PLAN_DISCARDED_NOTE, STOPPED_NOTE, STOPPED_REPLY_NOTE } from '@/agent/notes';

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
export const SESSION_STORAGE_KEY = 'orvane_session_id';

export const TEXTS = {
  title: 'Command Center',
  tooManyAttachments: `At most ${MAX_ATTACHMENTS} attachments per message.`,
  attachmentsLocalOnly: 'Attachments ride along in local mode only for now — switch run modes or send text alone.',
  linkUnreadable: 'That link could not be read.',
  replyIncomplete: 'The reply could not be completed.',
  cutOffPrefix: 'This answer was cut off: ',
  cutAtLength: 'The model reached its output length limit.',
  localAgentFailed: 'Local agent failed.',
  taskFailed: 'the task failed.',
  planDiscarded: PLAN_DISCARDED_NOTE,
  stopped: STOPPED_NOTE,
  stoppedReply: STOPPED_REPLY_NOTE,
  messageTooLong:
    'This message is too long to keep: a message can hold at most 500 KB of text. Shorten it, then send it again.',
  runEndedUnanswered: 'The run ended before you answered.',
  done: 'Done.',
  somethingWrong: 'Something went wrong.',
  screenConsent:
    'To answer this, ORVANE needs to capture your screen once. The image lives for this turn only — nothing is stored.',
  screenCaptureFailed: 'Screen capture failed.',
  skippedQuestions: '(skipped the questions)',
  skippedAnswer: '(skipped)',
  noModelNote: 'No LLM configured — go to Settings to add an API key or enable Ollama.',
  inputPlaceholder: 'Ask anything — ORVANE plans, uses connected tools, and answers here…',
  taskRunningPlaceholder: 'Task running — press Enter or click Stop to cancel…',
  attachTitle: 'Attach images or documents (pdf, docx, xlsx, pptx — read on-device)',
  reviewPlan: 'Review the plan above',
  refusedPrefix: 'Will not run: ',
  readerFallback: 'This page could not be read here.',
  readerEmpty: 'Nothing readable was extracted.',
  earlierMessages: 'Earlier messages',
  pasteTooLong: 'This text is too long to paste: a message can hold at most 500 KB of text. Paste a shorter part.',
  pasting: 'Pasting…',
} as const;

export const tooLargeText = (name: string, limit: '25 MB' | '5 MB') => `"${name}" exceeds ${limit} — attach a smaller file.`;
export const documentUnreadableText = (name: string) => `"${name}" could not be read.`;
export const browserOpenedText = (url: string) =>
  `🌐 Opened ORVANE Interactive Browser to **${url}**. You can interact with the page directly in the remote browser pane or ask ORVANE to perform tasks on it.`;
export const screenDeniedText = (reason: string) => `${reason} You can also attach a screenshot and ask again.`;
/** The banner for a save that failed, named by the host's sentence. */
export const saveFailedText = (reason: string) =>
  `This conversation could not be saved (${reason}). Check that the app's data folder can be written.`;

/** Whether a banner is the one of a failed save. */
export const isSaveFailedText = (text: string | null) => text !== null && text.startsWith('This conversation could not be saved (');

/** The host's refusal of a loopback, private or single-label address. */
export const LOCAL_FETCH_REFUSAL = 'private or local hosts cannot be fetched';

/** The note a link's chip shows when the link could not be read. */
export const unreadLinkNote = (failure: string) =>
  failure === LOCAL_FETCH_REFUSAL ? 'Not read: local addresses are not fetched' : `Not read: ${failure}`;

export const compileFailedText = (message: string) =>
  `Could not compile the summary (${message}) — the readable sources are listed above.`;

/**
 * The address a "/browser" command opens, or null when the text is no such
 * command. The word must end there ("/browsers" is ordinary text); a bare
 * command opens the search home page.
 */
export function browserCommandAddress(text: string, homeUrl: string): string | null {
  const match = /^\/browser(?=$|\s)/i.exec(text);
  if (!match) return null;
  const rest = trimWhiteSpace(text.slice(match[0].length));
  if (rest === '') return homeUrl;
  return /^http/i.test(rest) ? rest : `https://${rest}`;
}

export type StepViewStatus = 'pending' | 'running' | 'done' | 'failed';

export interface StepView {
  /** The step number as text. */
  id: string;
  step_number: number;
  /** The tool. */
  action: string;
  description: string;
  status: StepViewStatus;
  /** Why a failed step failed: the start of its result. */
  detail?: string;
  /** A finished step's output, cut to STEP_OUTPUT_CHARS. */
  output?: string;
  /** The host's refusal of the step's command, known when the plan was made. */
  refusal?: string;
}

export interface ResultView {
  step_number: number;
  /** The step's description. */
  action: string;
  /** The step's tool works on web pages, so an address in its action is a page it visited. */
  visitsWebPages: boolean;
  ok: boolean;
  result: string;
  /** The page or document the result was read from. */
  source?: ToolSource;
  screenshot?: string;
  download?: ToolDownload;
}

/** The reason shown under a failed step: its result's output, trimmed and cut. */
export function failureDetail(output: string | undefined): string {
  return cutCodePoints(trimWhiteSpace(output ?? ''), FAILURE_DETAIL_CHARS);
}

/** A step's output as kept for the step list: trimmed at the end, cut with a note. */
export function keptOutput(output: string | undefined): string {
  const text = (output ?? '').replace(/\s+$/u, '');
  const cut = cutCodePoints(text, STEP_OUTPUT_CHARS);
  return cut.length < text.length ? `${cut}\n… (cut: the output was longer)` : text;
}

export interface WebSourceLink {
  url: string;
  title: string;
}

const ADDRESS = /https?:\/\/[^\s"'<>()\]]+/g;

const cutTrailingMarks = (url: string) => url.replace(/[.,;!?]+$/, '');

/** The source a result was read from, when it is an http(s) page. */
function webSource(source: ToolSource | undefined): ToolSource | null {
  return source && /^https?:\/\//.test(source.url) ? source : null;
}

/** The web pages the results touched, each address once, titled by the read's title or the host. */
export function webSourceLinks(results: readonly ResultView[]): WebSourceLink[] {
  const links: WebSourceLink[] = [];
  const add = (rawUrl: string, title: string) => {
    const url = cutTrailingMarks(rawUrl);
    const host = displayHost(url);
    if (host === null || links.some((l) => l.url === url)) return;
    links.push({ url, title: trimWhiteSpace(title) || host });
  };
  for (const result of results) {
    const source = webSource(result.source);
    if (source) add(source.url, source.title);
    else for (const match of result.result.matchAll(ADDRESS)) add(match[0], '');
    if (result.visitsWebPages) {
      for (const match of result.action.matchAll(ADDRESS)) add(match[0], '');
    }
  }
  return links;
}

export interface ResearchSourceText {
  title: string;
  url: string;
  text: string;
}

/** The readable research of a finished plan: up to four sources, and the reads that failed. */
export function researchSourcesOf(plan: Plan | null | undefined): { sources: ResearchSourceText[]; unreadable: string[] } {
  const sources: ResearchSourceText[] = [];
  const unreadable: string[] = [];
  for (const step of plan?.steps ?? []) {
    if (!findTool(step.tool)?.readsSource || !step.result) continue;
    const output = step.result.output;
    if (step.status === 'failed' || step.status === 'skipped') {
      const detail = cutCodePoints(trimWhiteSpace(output), UNREADABLE_DETAIL_CHARS);
      unreadable.push(`${step.description} (${detail || 'unreadable'})`);
      continue;
    }
    if (step.status !== 'succeeded') continue;
    if (sources.length >= MAX_RESEARCH_SOURCES || trimWhiteSpace(output) === '') continue;
    const source = webSource(step.result.source);
    const title = source ? trimWhiteSpace(source.title) || source.url : '';
    const url = source ? source.url : '';
    // A read that names its source starts its output with the line the model reads the source from.
    const newline = output.indexOf('\n');
    const text = trimWhiteSpace(source ? (newline < 0 ? '' : output.slice(newline + 1)) : output);
    if (text === '') continue;
    sources.push({
      title: title || url || step.description,
      url: url || step.description,
      text: cutCodePoints(text, RESEARCH_SOURCE_CHARS),
    });
  }
  return { sources, unreadable };
}

/** A shown message as far as the model's history is concerned. */
export interface HistorySource {
  role: 'user' | 'assistant';
  text: string;
  images?: string[];
  error?: boolean;
}

/**
 * The earlier messages the model sees, the last `limit` of them. Error
 * replies are the app's, not the model's, and are left out; so is a user
 * message that got no answer, so two user turns never follow each other
 * (the new message comes after these).
 */
export function chatHistory(messages: readonly HistorySource[], limit: number = HISTORY_MESSAGES): ChatMessage[] {
  const answered = messages.filter((m) => !m.error);
  const kept = answered.filter((m, i) => m.role !== 'user' || answered[i + 1]?.role === 'assistant');
  return kept.slice(-limit).map((m) => ({
    role: m.role,
    content: m.text,
    ...(m.images?.length ? { images: m.images } : {}),
  }));
}

/** A chat session id: a random UUID, else "sess-" and the time. */
export function newSessionId(now: number = Date.now()): string {
  return globalThis.crypto?.randomUUID?.() ?? `sess-${now}`;
}
