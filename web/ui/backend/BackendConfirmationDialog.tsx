'use client';

// Answers the backend agent's questions: an action to approve, or a choice
// among options. Each counts down; an unanswered approval is rejected and an
// unanswered choice takes its default, if it has one. A pending choice shows
// first; an approval waits behind it and keeps counting.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import {
  choiceAnswer,
  choiceFooter,
  choiceFrom,
  confirmationAnswer,
  confirmationFrom,
  type ChoiceRequest,
  type ConfirmationRequest,
} from '@/backend/confirmations';
import { backendPlane, type BackendPlane } from '@/backend/plane';
import { runModeStore, type RunModeStore } from '@/backend/runMode';
import type { SocketCaller } from '@/backend/socket';
import { localStore } from '@/core/storage';
import { FileIcon, QuestionIcon } from '../common/icons';

const SESSION_KEY = 'orvane_session_id';

interface Pending<T> {
  request: T;
  left: number;
}

export interface BackendConfirmationDialogProps {
  /** The page's plane when absent (tests pass theirs). */
  plane?: BackendPlane;
  storage?: () => Storage | undefined;
  runMode?: RunModeStore;
}

function storedSession(storage: () => Storage | undefined): string {
  try {
    return storage()?.getItem(SESSION_KEY) ?? '';
  } catch {
    return '';
  }
}

const ICONS: Record<string, ReactNode> = { file_select: <FileIcon />, chrome_missing: '⬇' };

export function BackendConfirmationDialog({ plane: given, storage = localStore, runMode = runModeStore }: BackendConfirmationDialogProps) {
  const plane = useMemo(() => given ?? backendPlane(), [given]);
  // Only the backend plane asks; a local user's page opens no socket to it.
  const backend = useStore(runMode, (s) => s.mode === 'backend');
  const [confirmation, setConfirmation] = useState<Pending<ConfirmationRequest> | null>(null);
  const [choice, setChoice] = useState<Pending<ChoiceRequest> | null>(null);
  const caller = useRef<SocketCaller | null>(null);

  useEffect(() => {
    if (!backend) return;
    const me: SocketCaller = {
      onMessage(message) {
        if (message.type === 'confirmation_required') {
          const request = confirmationFrom(message);
          if (request) setConfirmation({ request, left: Math.max(1, request.timeout_seconds) });
        } else if (message.type === 'user_prompt_required') {
          const request = choiceFrom(message);
          if (request) setChoice({ request, left: Math.max(1, request.timeout_seconds) });
        }
      },
      onError: () => {},
    };
    caller.current = me;
    plane.connect(me, storedSession(storage));
    return () => {
      plane.disconnect(me);
      caller.current = null;
    };
  }, [plane, storage, backend]);

  const send = (message: object) => {
    if (caller.current) plane.send(caller.current, message);
  };
  const answerConfirmation = (request: ConfirmationRequest, approved: boolean) => {
    send(confirmationAnswer(request.action_id, approved));
    setConfirmation((current) => (current?.request === request ? null : current));
  };
  const answerChoice = (request: ChoiceRequest, optionId: string | null) => {
    if (optionId !== null) send(choiceAnswer(request.prompt_id, optionId));
    setChoice((current) => (current?.request === request ? null : current));
  };

  // One tick a second for whatever is pending.
  const ticking = confirmation !== null || choice !== null;
  useEffect(() => {
    if (!ticking) return;
    const timer = setInterval(() => {
      setConfirmation((c) => (c && c.left > 0 ? { ...c, left: c.left - 1 } : c));
      setChoice((c) => (c && c.left > 0 ? { ...c, left: c.left - 1 } : c));
    }, 1000);
    return () => clearInterval(timer);
  }, [ticking]);

  // Time out: an approval is rejected, a choice takes its default or closes.
  useEffect(() => {
    if (confirmation && confirmation.left === 0) answerConfirmation(confirmation.request, false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [confirmation]);
  useEffect(() => {
    if (choice && choice.left === 0) answerChoice(choice.request, choice.request.default_option_id || null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [choice]);

  if (choice) {
    const { request, left } = choice;
    const fileSelect = request.kind === 'file_select';
    return (
      <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-4">
        <div role="dialog" aria-modal="true" aria-label={request.title} className="w-full max-w-md rounded-xl border border-line2 bg-canvas p-5 text-ink1 shadow-2xl">
          <div className="mb-2 flex items-center gap-2">
            <span aria-hidden="true">{ICONS[request.kind] ?? <QuestionIcon />}</span>
            <h2 className="font-semibold">{request.title}</h2>
          </div>
          {request.kind && <p className="text-xs uppercase tracking-wide text-ink3">{request.kind.replace('_', ' ')}</p>}
          <p className="my-3 text-sm">{request.message}</p>
          <div className="flex flex-col gap-2">
            {request.options.map((option) => (
              <button
                key={option.id}
                type="button"
                onClick={() => answerChoice(request, option.id)}
                className="rounded-md border border-line px-3 py-2 text-left text-sm hover:bg-sec"
              >
                {fileSelect && <span aria-hidden="true"><FileIcon />{' '}</span>}
                {option.label}
              </button>
            ))}
          </div>
          <p className="mt-3 text-xs text-ink2">{choiceFooter(request, left)}</p>
        </div>
      </div>
    );
  }

  if (confirmation) {
    const { request, left } = confirmation;
    const critical = request.risk_level === 'critical';
    return (
      <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-4">
        <div
          role="alertdialog"
          aria-modal="true"
          aria-label="Action requires approval"
          className={`w-full max-w-md rounded-xl border p-5 text-ink1 shadow-2xl ${critical ? 'border-danger bg-danger-soft' : 'border-gate bg-gate-soft'}`}
        >
          <h2 className="font-semibold">Action requires approval</h2>
          <p className={`text-xs font-medium ${critical ? 'text-danger' : 'text-gate'}`}>
            {request.action || 'destructive action'} · {request.risk_level} risk
          </p>
          <p className="my-3 text-sm">{request.description}</p>
          <p className="text-xs text-ink2">Auto-rejects in {left}s if unanswered</p>
          <div className="mt-4 flex justify-end gap-2">
            <button type="button" onClick={() => answerConfirmation(request, false)} className="rounded-md border border-line bg-canvas px-3 py-1.5 text-sm">
              Reject
            </button>
            <button
              type="button"
              onClick={() => answerConfirmation(request, true)}
              className={`rounded-md px-3 py-1.5 text-sm text-white ${critical ? 'bg-danger' : 'bg-gate'}`}
            >
              Approve
            </button>
          </div>
        </div>
      </div>
    );
  }
  return null;
}
