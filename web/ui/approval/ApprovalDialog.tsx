'use client';

// The one modal that asks the user about the step at the head of the approval
// queue. Mounted once by the page shell; it renders nothing while no request
// waits. "Approve & continue" takes the focus, and Tab stays inside the dialog.
import { useEffect, useId, useRef, type KeyboardEvent } from 'react';
import { useStore } from 'zustand';
import { agentStore, type AgentStore } from '@/agent/agentStore';
import type { ApprovalDecision } from '@/agent/approvalPolicy';
import type { RiskTier } from '@/agent/types';

export const RISK_BADGES: Readonly<Record<RiskTier, string>> = {
  safe: 'Routine',
  low: 'Low risk',
  elevated: 'Elevated risk',
  critical: 'Destructive',
};

const BADGE_CLASSES: Readonly<Record<RiskTier, string>> = {
  safe: 'bg-slate-800 text-slate-200',
  low: 'bg-sky-900 text-sky-200',
  elevated: 'bg-amber-900 text-amber-200',
  critical: 'bg-rose-900 text-rose-100',
};

// A critical step that only reads (a key file, the app's own folder) is
// sensitive, not destructive: its badge and footnote say so.
export const READ_ONLY_BADGE = 'Read-only';
export const SKIPPED_REASON = 'You skipped this step.';
export const CRITICAL_FOOTNOTE = 'This step is hard to undo, so it always asks — even on the most permissive setting.';
export const READ_ONLY_CRITICAL_FOOTNOTE = 'This step changes nothing, but it always asks — even on the most permissive setting.';
// A critical step nothing describes (a server tool without marks) may or may
// not destroy: it asks as one that may, and says it does not know.
export const UNKNOWN_EFFECT_BADGE = 'Effect unknown';
export const UNKNOWN_EFFECT_FOOTNOTE =
  'Nothing says what this step changes, so it always asks — even on the most permissive setting.';
const PREVIEW_CAPTIONS = { command: 'Exactly what will run', target: 'Exactly what will be written' } as const;

const secondaryButton =
  'rounded-md border border-slate-600 px-3 py-1.5 text-sm text-slate-100 hover:bg-slate-800 focus:outline-none focus:ring-2 focus:ring-slate-400';

function WarningIcon() {
  return (
    <svg
      role="img"
      aria-label="Warning"
      viewBox="0 0 24 24"
      className="h-5 w-5 shrink-0 text-rose-500"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
    >
      <path d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z" />
      <path d="M12 9v4M12 17h.01" />
    </svg>
  );
}

export interface ApprovalDialogProps {
  store?: AgentStore;
}

export function ApprovalDialog({ store = agentStore }: ApprovalDialogProps) {
  const pending = useStore(store, (s) => s.pending);
  const queuedCount = useStore(store, (s) => s.queuedCount);
  const headingId = useId();
  const detailId = useId();
  const dialogRef = useRef<HTMLDivElement>(null);
  const approveRef = useRef<HTMLButtonElement>(null);

  // Each new head of the queue starts with the focus on approval.
  useEffect(() => {
    if (pending) approveRef.current?.focus();
  }, [pending]);

  if (!pending) return null;
  const critical = pending.risk === 'critical';
  const readOnly = pending.readOnly === true;
  const unknownEffect = critical && !readOnly && pending.effectUnknown === true;
  const badge = critical && readOnly ? READ_ONLY_BADGE : unknownEffect ? UNKNOWN_EFFECT_BADGE : RISK_BADGES[pending.risk];
  const footnote = readOnly ? READ_ONLY_CRITICAL_FOOTNOTE : unknownEffect ? UNKNOWN_EFFECT_FOOTNOTE : CRITICAL_FOOTNOTE;
  const preview =
    pending.writtenContent !== undefined ? `${pending.commandPreview}\n\n${pending.writtenContent}` : pending.commandPreview;
  const decide = (decision: ApprovalDecision) => store.getState().decide(decision);

  function keepFocusInside(event: KeyboardEvent<HTMLDivElement>) {
    if (event.key !== 'Tab') return;
    const buttons = Array.from(dialogRef.current?.querySelectorAll('button') ?? []);
    if (buttons.length === 0) return;
    const first = buttons[0];
    const last = buttons[buttons.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  }

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4">
      <div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        aria-describedby={detailId}
        onKeyDown={keepFocusInside}
        className="w-full max-w-lg space-y-4 rounded-lg border border-slate-700 bg-slate-900 p-5 shadow-xl"
      >
        <header className="flex items-start gap-2">
          {critical && <WarningIcon />}
          <h2 id={headingId} className="flex-1 text-base font-semibold text-slate-100">
            Approval needed · {pending.title}
          </h2>
          <span className="rounded-full bg-slate-800 px-2 py-0.5 text-xs font-medium text-slate-300">Paused</span>
        </header>

        <p className="text-sm text-slate-400">
          ORVANE needs your permission to continue
          {queuedCount > 0 ? ` · ${queuedCount} more waiting` : ''}
        </p>

        <p id={detailId} className="whitespace-pre-line text-sm text-slate-200">
          {pending.detail}
        </p>

        {pending.commandPreview !== undefined && (
          <div className="space-y-1">
            <p className="text-xs font-medium uppercase tracking-wide text-slate-400">
              {PREVIEW_CAPTIONS[pending.previewKind ?? 'command']}
            </p>
            <pre className="max-h-48 overflow-auto whitespace-pre-wrap break-all rounded-md bg-slate-950 p-3 font-mono text-sm text-slate-100">
              {preview}
            </pre>
          </div>
        )}

        <span className={`inline-block rounded-full px-2 py-0.5 text-xs font-medium ${BADGE_CLASSES[critical && readOnly ? 'elevated' : pending.risk]}`}>
          {badge}
        </span>

        <div className="flex flex-wrap justify-end gap-2">
          <button type="button" className={secondaryButton} onClick={() => decide({ kind: 'reject', reason: SKIPPED_REASON })}>
            Skip step
          </button>
          <button type="button" className={secondaryButton} onClick={() => decide({ kind: 'cancel' })}>
            Stop run
          </button>
          {!critical && (
            <button type="button" className={secondaryButton} onClick={() => decide({ kind: 'approve_for_run' })}>
              Allow for this run
            </button>
          )}
          <button
            ref={approveRef}
            type="button"
            data-tone={critical ? 'danger' : 'primary'}
            className={`rounded-md px-3 py-1.5 text-sm font-medium text-white focus:outline-none focus:ring-2 ${
              critical ? 'bg-rose-600 hover:bg-rose-500 focus:ring-rose-300' : 'bg-indigo-600 hover:bg-indigo-500 focus:ring-indigo-300'
            }`}
            onClick={() => decide({ kind: 'approve' })}
          >
            Approve &amp; continue
          </button>
        </div>

        {critical && <p className="text-xs text-rose-300">{footnote}</p>}
      </div>
    </div>
  );
}
