import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { createAgentStore, type AgentStore } from '@/agent/agentStore';
import { ApprovalDialog } from './ApprovalDialog';
import type { ApprovalDecision, ApprovalRequest } from '@/agent/approvalPolicy';
import type { RiskTier } from '@/agent/types';

const FOOTNOTE = 'This step is hard to undo, so it always asks — even on the most permissive setting.';

let store: AgentStore;

beforeEach(() => {
  vi.spyOn(logger, 'info').mockImplementation(() => {});
  store = createAgentStore({ storage: () => undefined });
});

afterEach(() => {
  vi.restoreAllMocks();
});

function ask(overrides: Partial<ApprovalRequest> = {}): Promise<ApprovalDecision> {
  const request: ApprovalRequest = {
    stepId: 'step_1',
    title: 'Start the dev server',
    detail: 'This controls your real mouse, keyboard, or shell.',
    risk: 'elevated',
    ...overrides,
  };
  let answer!: Promise<ApprovalDecision>;
  act(() => {
    answer = store.getState().requestApproval(request);
  });
  return answer;
}

const buttonNames = () => within(screen.getByRole('dialog')).getAllByRole('button').map((b) => b.textContent);

describe('ApprovalDialog', () => {
  it('shows nothing while no request waits', () => {
    const { container } = render(<ApprovalDialog store={store} />);
    expect(container.innerHTML).toBe('');
  });

  it('shows the head of the queue, labelled by its heading, with the count behind it', () => {
    render(<ApprovalDialog store={store} />);
    ask({ commandPreview: 'npm run dev\n(in ~/Desktop/site)', detail: 'First line.\nSecond line.' });
    ask({ stepId: 'step_2', title: 'Second' });
    ask({ stepId: 'step_3', title: 'Third' });

    const dialog = screen.getByRole('dialog', { name: 'Approval needed · Start the dev server' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(within(dialog).getByText('Paused')).toBeTruthy();
    expect(within(dialog).getByText('ORVANE needs your permission to continue · 2 more waiting')).toBeTruthy();
    expect(within(dialog).getByText(/First line\./).textContent).toBe('First line.\nSecond line.');
    expect(within(dialog).getByText('Exactly what will run')).toBeTruthy();
    const preview = within(dialog).getByText(/npm run dev/);
    expect(preview.tagName).toBe('PRE');
    expect(preview.textContent).toBe('npm run dev\n(in ~/Desktop/site)');
  });

  it('a lone request has no waiting count and, without a preview, no caption', () => {
    render(<ApprovalDialog store={store} />);
    ask();
    expect(screen.getByText('ORVANE needs your permission to continue')).toBeTruthy();
    expect(screen.queryByText('Exactly what will run')).toBeNull();
    expect(screen.queryByText(/more waiting/)).toBeNull();
  });

  it.each([
    ['safe', 'Routine'],
    ['low', 'Low risk'],
    ['elevated', 'Elevated risk'],
    ['critical', 'Destructive'],
  ] as Array<[RiskTier, string]>)('a %s step carries the badge "%s"', (risk, badge) => {
    render(<ApprovalDialog store={store} />);
    ask({ risk });
    expect(within(screen.getByRole('dialog')).getByText(badge)).toBeTruthy();
  });

  it.each<[string, Partial<ApprovalRequest>, string, string | null]>([
    ['a critical step that changes things', { risk: 'critical' }, 'Destructive', FOOTNOTE],
    [
      'a critical step that only reads',
      { risk: 'critical', readOnly: true },
      'Read-only',
      'This step changes nothing, but it always asks — even on the most permissive setting.',
    ],
    ['an elevated step that only reads', { risk: 'elevated', readOnly: true }, 'Elevated risk', null],
    [
      'a critical step nothing describes',
      { risk: 'critical', effectUnknown: true },
      'Effect unknown',
      'Nothing says what this step changes, so it always asks — even on the most permissive setting.',
    ],
    ['a low step nothing describes', { risk: 'low', effectUnknown: true }, 'Low risk', null],
  ])('%s is badged and footnoted for what it does', (_name, request, badge, footnote) => {
    render(<ApprovalDialog store={store} />);
    ask(request);
    const dialog = within(screen.getByRole('dialog'));
    expect(dialog.getByText(badge)).toBeTruthy();
    expect(dialog.queryByText('Destructive') !== null).toBe(badge === 'Destructive');
    expect(dialog.queryByText(FOOTNOTE) !== null).toBe(footnote === FOOTNOTE);
    if (footnote) expect(dialog.getByText(footnote)).toBeTruthy();
    else expect(dialog.queryByText(/always asks/)).toBeNull();
  });

  it('shows a write under its own caption: the target, then what is written there', () => {
    render(<ApprovalDialog store={store} />);
    ask({ risk: 'critical', commandPreview: '~/Downloads/otchet.pdf', previewKind: 'target', writtenContent: '# Отчёт\nИтоги' });
    const dialog = within(screen.getByRole('dialog'));
    expect(dialog.queryByText('Exactly what will run')).toBeNull();
    expect(dialog.getByText('Exactly what will be written')).toBeTruthy();
    expect(dialog.getByText(/otchet\.pdf/).textContent).toBe('~/Downloads/otchet.pdf\n\n# Отчёт\nИтоги');
  });

  it('a step that is not critical offers four answers, approval focused, no warning', () => {
    render(<ApprovalDialog store={store} />);
    ask({ risk: 'elevated' });
    expect(buttonNames()).toEqual(['Skip step', 'Stop run', 'Allow for this run', 'Approve & continue']);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Approve & continue' }));
    expect(screen.queryByRole('img', { name: 'Warning' })).toBeNull();
    expect(screen.queryByText(FOOTNOTE)).toBeNull();
  });

  it('a critical step cannot be allowed for the run, warns, and explains why it always asks', () => {
    render(<ApprovalDialog store={store} />);
    ask({ risk: 'critical' });
    expect(buttonNames()).toEqual(['Skip step', 'Stop run', 'Approve & continue']);
    const approve = screen.getByRole('button', { name: 'Approve & continue' });
    expect(document.activeElement).toBe(approve);
    expect(approve.getAttribute('data-tone')).toBe('danger');
    expect(screen.getByRole('img', { name: 'Warning' })).toBeTruthy();
    expect(screen.getByText(FOOTNOTE)).toBeTruthy();
  });

  it.each([
    ['Skip step', { kind: 'reject', reason: 'You skipped this step.' }],
    ['Stop run', { kind: 'cancel' }],
    ['Allow for this run', { kind: 'approve_for_run' }],
    ['Approve & continue', { kind: 'approve' }],
  ] as Array<[string, ApprovalDecision]>)('"%s" answers %j', async (button, decision) => {
    render(<ApprovalDialog store={store} />);
    const answer = ask();
    fireEvent.click(screen.getByRole('button', { name: button }));
    await expect(answer).resolves.toEqual(decision);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('moves on to the next request and focuses its approval', async () => {
    render(<ApprovalDialog store={store} />);
    const first = ask({ risk: 'critical' });
    ask({ stepId: 'step_2', title: 'Second step' });
    fireEvent.click(screen.getByRole('button', { name: 'Approve & continue' }));
    await expect(first).resolves.toEqual({ kind: 'approve' });
    expect(screen.getByRole('dialog', { name: 'Approval needed · Second step' })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Approve & continue' }));
  });

  it('keeps Tab inside the dialog', () => {
    render(<ApprovalDialog store={store} />);
    ask();
    const dialog = screen.getByRole('dialog');
    const approve = screen.getByRole('button', { name: 'Approve & continue' });
    fireEvent.keyDown(dialog, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Skip step' }));
    fireEvent.keyDown(dialog, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(approve);
  });
});
