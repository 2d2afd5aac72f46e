// The Command Center's view helpers: the empty state's cards and quick
// actions, the step list's header and marks, the folded view of a step's
// output, and download sizes and screenshot sources. No React, no DOM; every
// cut of a text is on code points.
import { cutCodePoints } from '@/memory/text';
import type { StepView } from '@/conversation/views';

export const OUTPUT_PREVIEW_LINES = 3;
export const OUTPUT_PREVIEW_LINE_CHARS = 160;

export const ATTACH_ACCEPT = 'image/*,.pdf,.docx,.doc,.xlsx,.xls,.csv,.pptx';

/** The empty state's cards: title, subtitle, and the command each puts into the input. */
export const STARTER_CARDS: ReadonlyArray<{ title: string; subtitle: string; command: string }> = [
  { title: 'Search the web', subtitle: 'Research anything live', command: 'Search the web for the latest AI news' },
  { title: 'Work with files', subtitle: 'Read, write, organize', command: 'List the files in my workspace' },
  { title: 'Open apps', subtitle: 'Drive desktop apps', command: 'Open Chrome' },
  { title: 'GitHub', subtitle: 'Repos, PRs, issues', command: 'List my GitHub repositories' },
];

export const QUICK_ACTIONS: ReadonlyArray<{ label: string; command: string; opensBrowser?: boolean }> = [
  { label: 'Create repository', command: 'Create a new GitHub repo called awesome-project' },
  { label: 'Open browser', command: 'Open Chrome', opensBrowser: true },
  { label: 'Take screenshot', command: 'Take a screenshot and save it' },
  { label: 'List repositories', command: 'List my GitHub repositories' },
];

export interface StepListHeader {
  title: 'Working' | 'Waiting for your review' | 'Run stopped' | 'Completed';
  counts: string;
  /** Open by default only while working or waiting for the review. */
  working: boolean;
}

/**
 * The step list's header. "Working" only while a run is busy: a run that
 * ended with steps left (stopped, or finished early) is not still working,
 * and a plan shown for approval waits for the user, not for the agent. A run
 * that completed with its answer is "Completed" even when a step failed on
 * the way and was planned around; the counts still name the failure.
 */
export function stepListHeader(
  steps: readonly StepView[],
  busy: boolean,
  completed: boolean,
  inReview = false,
): StepListHeader {
  const done = steps.filter((s) => s.status === 'done').length;
  const failed = steps.filter((s) => s.status === 'failed').length;
  const remaining = steps.length - done - failed;
  const working = busy && remaining > 0;
  const stopped = !completed && (failed > 0 || remaining > 0);
  const title = working ? (inReview ? 'Waiting for your review' : 'Working') : stopped ? 'Run stopped' : 'Completed';
  const counts = `${done}/${steps.length} steps${failed > 0 ? ` · ${failed} failed` : ''}`;
  return { title, counts, working };
}

/**
 * The line under a busy conversation that has no card or reply to show:
 * the step that runs, or what the run does between steps.
 */
export function busyNote(steps: readonly StepView[]): string {
  const running = steps.findIndex((s) => s.status === 'running');
  if (running >= 0) return `Running step ${running + 1} of ${steps.length}…`;
  return steps.length === 0 ? 'Starting…' : 'Working…';
}

export interface OutputPreview {
  /** The first lines, each cut to a readable length. */
  preview: string;
  lineCount: number;
  /** Whether the whole output says more than the preview. */
  more: boolean;
}

/** The folded view of an output: its first lines. */
export function outputPreview(output: string): OutputPreview {
  const lines = output.split('\n');
  const first = lines.slice(0, OUTPUT_PREVIEW_LINES);
  const shortened = first.map((line) => {
    const cut = cutCodePoints(line, OUTPUT_PREVIEW_LINE_CHARS);
    return cut.length < line.length ? `${cut}…` : cut;
  });
  const more = lines.length > OUTPUT_PREVIEW_LINES || shortened.some((line, i) => line !== first[i]);
  return { preview: shortened.join('\n'), lineCount: lines.length, more };
}

export function stepMark(step: StepView): string {
  switch (step.status) {
    case 'done':
      return '✓';
    case 'failed':
      return '✕';
    case 'running':
      return '…';
    default:
      return String(step.step_number);
  }
}

/** A download's size estimated from its base64 length: "{} B", "{} KB" or "{} MB". */
export function downloadSizeText(dataUrl: string): string {
  const comma = dataUrl.indexOf(',');
  const base64 = comma < 0 ? dataUrl : dataUrl.slice(comma + 1);
  const bytes = Math.floor((base64.length * 3) / 4);
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** A screenshot as an image source: a data URL as it is, anything else as PNG base64. */
export function screenshotSource(screenshot: string): string {
  return screenshot.startsWith('data:') ? screenshot : `data:image/png;base64,${screenshot}`;
}

export const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? '' : 's'}`;

/**
 * Whether a path a step saved to lies directly in the user's Downloads folder
 * (as "~/Downloads/…" or a home folder's absolute form), where the page's own
 * downloads go too.
 */
export function inDownloadsFolder(path: string): boolean {
  return /^(?:~|\/root|\/home\/[^/]+)\/Downloads\/[^/]+$/.test(path.trim());
}
