'use client';

// One backend task in the Activity view: a head with the command and its
// summary line that toggles the details (deliverable link, error, steps).
// Everything the backend wrote is shown as plain text.
import { useEffect, useState, type ReactNode } from 'react';
import {
  STEP_LABEL,
  UNSAFE_DOWNLOAD_LINK,
  authenticatedDownloadUrl,
  clockTime,
  displayedDownloadUrl,
  formatDuration,
  normalizeTaskStatus,
  taskDurationMs,
  taskSummary,
  type BackendTask,
  type TaskStatus,
} from '@/backend/activity';

export type Tone = 'active' | 'muted' | 'success' | 'danger';

export const STATUS_TONE: Record<TaskStatus, Tone> = {
  running: 'active',
  pending: 'muted',
  completed: 'success',
  failed: 'danger',
  cancelled: 'muted',
};

const TONE_CLASS: Record<Tone, string> = {
  active: 'text-brand',
  muted: 'text-ink3',
  success: 'text-ok',
  danger: 'text-danger',
};

const ICON: Record<TaskStatus, string> = { running: '◌', pending: '○', completed: '✓', failed: '✕', cancelled: '–' };

export function StatusIcon({ status }: { status: TaskStatus }) {
  return (
    <span aria-hidden="true" className={`inline-block w-4 text-center ${TONE_CLASS[STATUS_TONE[status]]} ${status === 'running' ? 'animate-spin' : ''}`}>
      {ICON[status]}
    </span>
  );
}

export interface TaskStepRowProps {
  icon: ReactNode;
  tone: Tone;
  label: string;
  time: string;
  detail?: string | null;
}

export function TaskStepRow({ icon, tone, label, time, detail }: TaskStepRowProps) {
  const [open, setOpen] = useState(false);
  return (
    <li className="py-1.5">
      <div className="flex items-center gap-2 text-sm">
        {icon}
        <span className={`min-w-0 flex-1 break-words ${TONE_CLASS[tone]}`}>{label}</span>
        {time && <span className="text-xs text-ink3">{time}</span>}
        {detail && (
          <button type="button" onClick={() => setOpen(!open)} className="text-xs text-ink2 underline">
            {open ? 'Hide details' : 'Details'}
          </button>
        )}
      </div>
      {detail && open && (
        <pre className="mt-1 max-h-[160px] overflow-auto whitespace-pre-wrap rounded bg-soft p-2 font-mono text-xs text-ink2">{detail}</pre>
      )}
    </li>
  );
}

export interface TaskCardProps {
  task: BackendTask;
  /** The clipboard; the web view's when absent. */
  clipboard?: Pick<Clipboard, 'writeText'> | null;
  notify?: (text: string) => void;
  /** The access token for the deliverable link. */
  token?: () => string | null;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function TaskCard({ task, clipboard, notify = () => undefined, token }: TaskCardProps) {
  const [expanded, setExpanded] = useState(false);
  const [, setTick] = useState(0);
  const status = normalizeTaskStatus(task.status);

  // A running task's duration grows on screen.
  useEffect(() => {
    if (status !== 'running') return undefined;
    const timer = setInterval(() => setTick((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, [status]);

  const duration = formatDuration(taskDurationMs(task));
  const steps = Array.isArray(task.steps) ? task.steps : [];
  const artifacts = typeof task.artifact_count === 'number' ? task.artifact_count : 0;

  const copyLink = async (path: string) => {
    const target = clipboard === undefined ? (typeof navigator === 'undefined' ? null : (navigator.clipboard ?? null)) : clipboard;
    if (!target) {
      notify('Clipboard unavailable — copy the URL below');
      return;
    }
    const link = authenticatedDownloadUrl(path, token ? token() : undefined);
    if (link === null) {
      notify(UNSAFE_DOWNLOAD_LINK);
      return;
    }
    try {
      await target.writeText(link);
      notify('Download link copied');
    } catch {
      notify('Could not copy the link');
    }
  };

  return (
    <article
      data-task={task.id}
      className={`rounded-lg border p-3 ${status === 'running' ? 'border-brand bg-brand-soft/30' : 'border-line'}`}
    >
      <div className="flex items-start gap-2">
        <button
          type="button"
          aria-expanded={expanded}
          onClick={() => setExpanded(!expanded)}
          className="flex min-w-0 flex-1 items-start gap-2 text-left"
        >
          <StatusIcon status={status} />
          <span className="min-w-0 flex-1">
            <span className="block break-words text-sm text-ink1">{task.command}</span>
            <span className="block text-xs text-ink2" data-testid="task-summary">
              {taskSummary(task)}
            </span>
          </span>
          {status !== 'running' && duration && <span className="text-xs text-ink3">{duration}</span>}
        </button>
        <button
          type="button"
          aria-label={expanded ? 'Collapse task details' : 'Expand task details'}
          onClick={() => setExpanded(!expanded)}
          className="px-1 text-ink2"
        >
          {expanded ? '▾' : '▸'}
        </button>
      </div>
      {status === 'running' && <div className="mt-2 h-0.5 animate-pulse rounded bg-brand" />}
      {expanded && (
        <div className="mt-3 space-y-3">
          {task.download_url && (
            <div className="space-y-1 rounded-md border border-line p-2">
              <button
                type="button"
                title="Copy the authenticated download link to your clipboard"
                onClick={() => void copyLink(task.download_url!)}
                className="rounded-md border border-line2 px-2 py-1 text-xs text-ink1"
              >
                Copy download link
              </button>
              {/* Shown without the access token; only the copied link carries it. */}
              <p className="break-all font-mono text-xs text-ink2" data-testid="download-link">
                {displayedDownloadUrl(task.download_url) ?? UNSAFE_DOWNLOAD_LINK}
              </p>
            </div>
          )}
          {(status === 'failed' || status === 'cancelled') && task.error && (
            <p role="alert" className="whitespace-pre-wrap break-words rounded-md bg-danger-soft p-2 text-sm text-danger">
              {task.error}
            </p>
          )}
          {steps.length > 0 ? (
            <ul className="divide-y divide-line">
              {steps.map((step, index) => {
                const stepStatus = normalizeTaskStatus(step.status);
                return (
                  <TaskStepRow
                    key={step.id ?? index}
                    icon={<StatusIcon status={stepStatus} />}
                    tone={STATUS_TONE[stepStatus]}
                    label={step.description || STEP_LABEL[stepStatus]}
                    time={clockTime(step.timestamp)}
                    detail={step.error || step.result || null}
                  />
                );
              })}
            </ul>
          ) : (
            <>
              {task.result && !task.error && (
                <pre className="max-h-60 overflow-auto whitespace-pre-wrap rounded bg-soft p-2 text-xs text-ink1">{task.result}</pre>
              )}
              {artifacts > 0 && <p className="text-xs text-ink2">{`${plural(artifacts, 'deliverable')} produced`}</p>}
            </>
          )}
        </div>
      )}
    </article>
  );
}
