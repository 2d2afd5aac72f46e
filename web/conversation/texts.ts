// The conversation's fixed texts and the sentences built around a name,
// a reason or an address.
import { PLAN_DISCARDED_NOTE, STOPPED_NOTE, STOPPED_REPLY_NOTE } from '@/agent/notes';
import { MAX_ATTACHMENTS } from './limits';

export const TEXTS = {
  title: 'Command Center',
  tooManyAttachments: `At most ${MAX_ATTACHMENTS} attachments per message.`,
  attachmentsLocalOnly: 'Attachments ride along in local mode only for now — switch run modes or send text alone.',
  linkUnreadable: 'That link could not be read.',
  replyIncomplete: 'The reply could not be completed.',
  cutOffPrefix: 'This answer was cut off: ',
  interruptedReply: 'the app stopped before it was finished.',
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
