// The Activity view's reading of the backend's task history: status words
// folded into five, run times, the one-line summary of a task and the
// authenticated link to its deliverable. No React.
import { backendBaseUrl } from './baseUrl';
import { getAccessToken } from './client';

export type TaskStatus = 'running' | 'pending' | 'completed' | 'failed' | 'cancelled';

export interface BackendTaskStep {
  id?: string;
  description?: string;
  status?: string;
  timestamp?: string;
  error?: string | null;
  result?: string | null;
}

/** One entry of GET /api/agent/history; only id, command and status are sure. */
export interface BackendTask {
  id: string;
  command: string;
  status: string;
  created_at?: string;
  completed_at?: string | null;
  duration_ms?: number | null;
  steps?: BackendTaskStep[];
  steps_done?: number | null;
  steps_total?: number | null;
  artifact_count?: number | null;
  error?: string | null;
  result?: string | null;
  download_url?: string | null;
}

const RUNNING = new Set(['running', 'planning', 'reflecting', 'replanning', 'generating_deliverable', 'resuming']);

export function normalizeTaskStatus(status: unknown): TaskStatus {
  if (status === 'done' || status === 'completed') return 'completed';
  if (status === 'failed') return 'failed';
  if (status === 'cancelled' || status === 'skipped') return 'cancelled';
  if (typeof status === 'string' && RUNNING.has(status)) return 'running';
  return 'pending';
}

export const TASK_LABEL: Record<TaskStatus, string> = {
  running: 'Running',
  pending: 'Pending',
  completed: 'Completed',
  failed: 'Failed',
  cancelled: 'Cancelled',
};

export const STEP_LABEL: Record<TaskStatus, string> = {
  running: 'Running',
  pending: 'Pending',
  completed: 'Done',
  failed: 'Failed',
  cancelled: 'Skipped',
};

export type StatusFilter = 'all' | 'running' | 'completed' | 'failed';

export const STATUS_FILTERS: ReadonlyArray<{ id: StatusFilter; label: string; covers: readonly TaskStatus[] }> = [
  { id: 'all', label: 'All', covers: ['running', 'pending', 'completed', 'failed', 'cancelled'] },
  { id: 'running', label: 'Running', covers: ['running', 'pending'] },
  { id: 'completed', label: 'Completed', covers: ['completed'] },
  { id: 'failed', label: 'Failed', covers: ['failed', 'cancelled'] },
];

/** The tasks whose command contains the search text and whose status the filter covers. */
export function filterTasks(tasks: readonly BackendTask[], search: string, filter: StatusFilter): BackendTask[] {
  const needle = search.trim().toLowerCase();
  const covers = STATUS_FILTERS.find((f) => f.id === filter)!.covers;
  return tasks.filter(
    (task) =>
      String(task.command ?? '').toLowerCase().includes(needle) && covers.includes(normalizeTaskStatus(task.status)),
  );
}

const parseTime = (text: unknown): number | null => {
  if (typeof text !== 'string' || text === '') return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
};

/** duration_ms when above 0; else (completed_at or now) − created_at, not below 0; else 0. */
export function taskDurationMs(task: BackendTask, now: number = Date.now()): number {
  if (typeof task.duration_ms === 'number' && task.duration_ms > 0) return task.duration_ms;
  const created = parseTime(task.created_at);
  if (created === null) return 0;
  const end = parseTime(task.completed_at) ?? now;
  return Math.max(0, end - created);
}

/** "1h 2m", "1m 5s", "0s"; "" for nothing. */
export function formatDuration(ms: number): string {
  if (!(ms > 0)) return '';
  const seconds = Math.floor(ms / 1000);
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  if (hours > 0) return `${hours}h ${minutes}m`;
  if (minutes > 0) return `${minutes}m ${seconds % 60}s`;
  return `${seconds}s`;
}

/** A time of day as the user's locale writes it (hour and two-digit minute). */
export function clockTime(text: unknown): string {
  const ms = parseTime(text);
  return ms === null ? '' : new Date(ms).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The card's one-line summary. */
export function taskSummary(task: BackendTask, now: number = Date.now()): string {
  const status = normalizeTaskStatus(task.status);
  const duration = formatDuration(taskDurationMs(task, now));
  const steps = Array.isArray(task.steps) ? task.steps : [];
  if (status === 'running') {
    if (steps.length === 0) return ['Running…', duration].filter(Boolean).join(' · ');
    const runningAt = steps.findIndex((step) => normalizeTaskStatus(step.status) === 'running');
    const position = runningAt >= 0 ? runningAt + 1 : steps.length;
    const total = typeof task.steps_total === 'number' && task.steps_total > 0 ? ` of ${task.steps_total}` : '';
    return [`Running · Step ${position}${total}`, duration].filter(Boolean).join(' · ');
  }
  const time = clockTime(status === 'completed' ? (task.completed_at ?? task.created_at) : task.created_at);
  if (status === 'completed') {
    const parts = ['Completed', time];
    const done = Math.max(typeof task.steps_done === 'number' ? task.steps_done : steps.length, steps.length);
    if (done > 0) parts.push(plural(done, 'step'));
    if (typeof task.artifact_count === 'number' && task.artifact_count > 0) parts.push(plural(task.artifact_count, 'deliverable'));
    return parts.filter(Boolean).join(' · ');
  }
  return [TASK_LABEL[status], time].filter(Boolean).join(' · ');
}

export const UNSAFE_DOWNLOAD_LINK = 'This download link points away from the backend, so it cannot be used.';

/**
 * The deliverable's address on the backend, or null when the path would lead
 * anywhere else. Only a path of the backend's own counts: joined as text, a
 * path such as "@evil.example/x" would turn the backend's name into a user
 * name and send the token to another host.
 */
export function backendDownloadUrl(path: string, baseUrl: string = backendBaseUrl()): URL | null {
  if (!path.startsWith('/') || path.startsWith('//') || path.startsWith('/\\')) return null;
  try {
    const base = new URL(baseUrl);
    const url = new URL(`${baseUrl.replace(/\/+$/, '')}${path}`);
    return url.origin === base.origin ? url : null;
  } catch {
    return null;
  }
}

/** The deliverable's link with the access token as a query parameter when one is held; null off the backend. */
export function authenticatedDownloadUrl(
  path: string,
  token: string | null = getAccessToken(),
  baseUrl: string = backendBaseUrl(),
): string | null {
  const url = backendDownloadUrl(path, baseUrl);
  if (!url || !token) return url?.href ?? null;
  url.search = `${url.search ? `${url.search}&` : '?'}token=${encodeURIComponent(token)}`;
  return url.href;
}

/** The same link as it may be shown: never with the token in it; null off the backend. */
export function displayedDownloadUrl(path: string, baseUrl: string = backendBaseUrl()): string | null {
  return backendDownloadUrl(path, baseUrl)?.href ?? null;
}
