// The backend's approvals and choices: how messages are read, what the
// dialog answers, and what its countdowns do when nobody answers.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { choiceFooter, choiceFrom, confirmationFrom, type ChoiceRequest } from '@/backend/confirmations';
import type { BackendPlane } from '@/backend/plane';
import { UNAVAILABLE_BACKEND_PLANE } from '@/test/seamPlaceholders';
import { createRunModeStore } from '@/backend/runMode';
import type { SocketCaller, SocketMessage } from '@/backend/socket';
import { BackendConfirmationDialog } from './BackendConfirmationDialog';

describe('reading the requests', () => {
  it.each<[string, SocketMessage, ReturnType<typeof confirmationFrom>]>([
    [
      'a full message',
      { type: 'confirmation_required', action_id: 'a1', message: 'Delete 3 files?', timeout_seconds: 12, data: { action: 'delete', risk_level: 'critical' } },
      { action_id: 'a1', action: 'delete', description: 'Delete 3 files?', risk_level: 'critical', timeout_seconds: 12 },
    ],
    [
      'the token and defaults',
      { type: 'confirmation_required', timeout_seconds: 0, data: { confirmation_token: 'tok', description: 'Send mail' } },
      { action_id: 'tok', action: '', description: 'Send mail', risk_level: 'high', timeout_seconds: 30 },
    ],
    ['no id is ignored', { type: 'confirmation_required', data: {} }, null],
  ])('confirmation: %s', (_name, message, request) => {
    expect(confirmationFrom(message)).toEqual(request);
  });

  it.each<[string, SocketMessage, ReturnType<typeof choiceFrom>]>([
    [
      'a full message',
      { type: 'user_prompt_required', prompt_id: 'p1', message: 'Which profile?', timeout_seconds: 9, data: { kind: 'profile_pick', title: 'Pick', options: [{ id: 'w', label: 'Work' }], default_option_id: 'w' } },
      { prompt_id: 'p1', kind: 'profile_pick', title: 'Pick', message: 'Which profile?', options: [{ id: 'w', label: 'Work' }], default_option_id: 'w', timeout_seconds: 9 },
    ],
    [
      'the token and defaults, the data\'s time when the message has none',
      { type: 'user_prompt_required', timeout_seconds: 0, data: { prompt_token: 'pt', title: 'Choose', options: 'nope', timeout_seconds: 7 } },
      { prompt_id: 'pt', kind: '', title: 'Choose', message: 'Choose', options: [], default_option_id: '', timeout_seconds: 7 },
    ],
    [
      'nothing given',
      { type: 'user_prompt_required', prompt_id: 'p' },
      { prompt_id: 'p', kind: '', title: 'Orvane Bot needs your input', message: 'Please choose an option', options: [], default_option_id: '', timeout_seconds: 5 },
    ],
    ['no id is ignored', { type: 'user_prompt_required', data: {} }, null],
  ])('choice: %s', (_name, message, request) => {
    expect(choiceFrom(message)).toEqual(request);
  });

  const choice = (kind: string, def: string, options = [{ id: 'w', label: 'Work' }]): ChoiceRequest => ({
    prompt_id: 'p', kind, title: 't', message: 'm', options, default_option_id: def, timeout_seconds: 5,
  });
  it.each<[string, ChoiceRequest, string]>([
    ['a default', choice('', 'w'), 'Auto-selects Work in 4s'],
    ['a default without a label', choice('', 'w', [{ id: 'w', label: '' }]), 'Auto-selects w in 4s'],
    ['no default', choice('', ''), 'Closes in 4s'],
    ['file_select, even with a default', choice('file_select', 'w'), 'Closes in 4s if you do not choose a file'],
  ])('footer with %s', (_name, request, footer) => {
    expect(choiceFooter(request, 4)).toBe(footer);
  });
});

function fakePlane() {
  const callers = new Set<SocketCaller>();
  const sent: object[] = [];
  const connects: string[] = [];
  const plane: BackendPlane = {
    ...UNAVAILABLE_BACKEND_PLANE,
    connect: (caller, session) => {
      callers.add(caller);
      connects.push(session);
    },
    disconnect: (caller) => void callers.delete(caller),
    send: (_caller, message) => void sent.push(message),
  };
  const emit = (message: SocketMessage) => act(() => callers.forEach((c) => c.onMessage(message)));
  return { plane, emit, sent, callers, connects };
}

function mount(mode: 'backend' | 'local' = 'backend') {
  const f = fakePlane();
  const runMode = createRunModeStore({ backendUrl: () => 'http://127.0.0.1:9', detectConfig: async () => null });
  runMode.setState({ mode });
  localStorage.setItem('orvane_session_id', 'sess-1');
  const view = render(<BackendConfirmationDialog plane={f.plane} storage={() => localStorage} runMode={runMode} />);
  return { ...f, view, runMode };
}

describe('BackendConfirmationDialog', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    localStorage.clear();
  });

  it('connects with the stored session in the backend plane only, and leaves at unmount', () => {
    const local = mount('local');
    expect(local.callers.size).toBe(0);
    act(() => local.runMode.setState({ mode: 'backend' }));
    expect(local.connects).toEqual(['sess-1']);
    local.view.unmount();
    expect(local.callers.size).toBe(0);
  });

  it('approves or rejects an action and sends the answer', () => {
    const d = mount();
    d.emit({ type: 'confirmation_required', action_id: 'a1', message: 'Delete the folder?', data: { action: 'delete_folder', risk_level: 'critical' } });
    expect(screen.getByText('Action requires approval')).toBeTruthy();
    expect(screen.getByText('delete_folder · critical risk')).toBeTruthy();
    expect(screen.getByText('Auto-rejects in 30s if unanswered')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
    expect(d.sent).toEqual([{ type: 'confirmation_response', action_id: 'a1', approved: true }]);
    expect(screen.queryByText('Action requires approval')).toBeNull();
    d.emit({ type: 'confirmation_required', action_id: 'a2', data: {} });
    expect(screen.getByText('destructive action · high risk')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Reject' }));
    expect(d.sent[1]).toEqual({ type: 'confirmation_response', action_id: 'a2', approved: false });
  });

  it('rejects an approval nobody answered after 30 s when its time is 0', () => {
    const d = mount();
    d.emit({ type: 'confirmation_required', action_id: 'a3', timeout_seconds: 0, data: {} });
    act(() => void vi.advanceTimersByTime(29_000));
    expect(d.sent).toEqual([]);
    expect(screen.getByText('Auto-rejects in 1s if unanswered')).toBeTruthy();
    act(() => void vi.advanceTimersByTime(1000));
    expect(d.sent).toEqual([{ type: 'confirmation_response', action_id: 'a3', approved: false }]);
    expect(screen.queryByText('Action requires approval')).toBeNull();
  });

  it('shows a choice before a waiting approval, which keeps counting', () => {
    const d = mount();
    d.emit({ type: 'confirmation_required', action_id: 'a4', timeout_seconds: 10, data: {} });
    d.emit({ type: 'user_prompt_required', prompt_id: 'p1', data: { kind: 'chrome_missing', title: 'Chrome is missing', options: [{ id: 'dl', label: 'Download' }, { id: 'skip', label: 'Skip' }], default_option_id: 'skip', timeout_seconds: 20 } });
    expect(screen.getByRole('heading', { name: 'Chrome is missing' })).toBeTruthy();
    expect(screen.getByText('chrome missing')).toBeTruthy();
    expect(screen.getByText('Auto-selects Skip in 20s')).toBeTruthy();
    act(() => void vi.advanceTimersByTime(4000));
    fireEvent.click(screen.getByRole('button', { name: 'Download' }));
    expect(d.sent).toEqual([{ type: 'prompt_response', prompt_id: 'p1', option_id: 'dl' }]);
    expect(screen.getByText('Auto-rejects in 6s if unanswered')).toBeTruthy();
  });

  it('answers a file choice with its default at 0, and closes a choice without one unanswered', () => {
    const d = mount();
    d.emit({ type: 'user_prompt_required', prompt_id: 'f1', timeout_seconds: 2, data: { kind: 'file_select', options: [{ id: 'a.txt', label: 'a.txt' }], default_option_id: 'a.txt' } });
    expect(screen.getByText('Closes in 2s if you do not choose a file')).toBeTruthy();
    act(() => void vi.advanceTimersByTime(2000));
    expect(d.sent).toEqual([{ type: 'prompt_response', prompt_id: 'f1', option_id: 'a.txt' }]);
    d.emit({ type: 'user_prompt_required', prompt_id: 'f2', timeout_seconds: 1, data: { options: [{ id: 'x', label: 'X' }] } });
    expect(screen.getByText('Closes in 1s')).toBeTruthy();
    act(() => void vi.advanceTimersByTime(1000));
    expect(d.sent).toHaveLength(1);
    expect(screen.queryByText('Closes in 0s')).toBeNull();
  });
});
