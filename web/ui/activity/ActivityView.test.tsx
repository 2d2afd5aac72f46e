// The Activity view against the fake backend: the history read once, search
// and filter together, day groups; and the task card's details, with the
// deliverable link never showing the token and backend texts kept as text.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { json, memoryVault, startFakeBackend, type FakeBackend } from '@/backend/__fixtures__/fakeBackend';
import { createBackendClient } from '@/backend/client';
import { UNSAFE_DOWNLOAD_LINK, type BackendTask } from '@/backend/activity';
import { ActivityView } from './ActivityView';
import { TaskCard } from './TaskCard';

const TOKEN = 'access-token-SECRET-123';

const today = new Date();
const yesterday = new Date(today.getTime() - 86_400_000);

const HISTORY: BackendTask[] = [
  { id: 'a', command: 'Write the weekly report', status: 'generating_deliverable', created_at: today.toISOString(), steps: [] },
  { id: 'b', command: 'Clean the inbox', status: 'skipped', created_at: today.toISOString(), error: 'Stopped by the user' },
  { id: 'c', command: 'Plan a REPORT outline', status: 'done', created_at: yesterday.toISOString(), completed_at: yesterday.toISOString(), artifact_count: 1 },
];

let backend: FakeBackend;
beforeEach(async () => {
  backend = await startFakeBackend();
});
afterEach(async () => {
  cleanup();
  await backend.close();
});

function renderView() {
  const client = createBackendClient({ baseUrl: () => backend.baseUrl, vault: memoryVault(TOKEN) });
  return render(<ActivityView loadHistory={() => client.taskHistory()} />);
}

describe('ActivityView', () => {
  it('reads the history once, groups it by day, and searches and filters together', async () => {
    backend.routes.set('GET /api/agent/history', (_req, res) => json(res, 200, { tasks: HISTORY }));
    renderView();
    expect(screen.getAllByTestId('task-placeholder')).toHaveLength(4);
    await screen.findByText('Write the weekly report');
    expect(backend.requests.filter((r) => r.path === '/api/agent/history')).toHaveLength(1);
    expect(backend.requests[0].authorization).toBe(`Bearer ${TOKEN}`);
    const groups = screen.getAllByRole('region').map((r) => r.getAttribute('aria-label'));
    expect(groups).toEqual(['Today', 'Yesterday']);
    expect(screen.getByTestId('task-count').textContent).toBe('3 tasks');

    fireEvent.click(within(screen.getByRole('group', { name: 'Filter by status' })).getByRole('button', { name: 'Running' }));
    expect(screen.getByTestId('task-count').textContent).toBe('1 task');
    fireEvent.click(within(screen.getByRole('group', { name: 'Filter by status' })).getByRole('button', { name: 'Failed' }));
    expect(screen.getByText('Clean the inbox')).toBeTruthy();
    fireEvent.click(within(screen.getByRole('group', { name: 'Filter by status' })).getByRole('button', { name: 'All' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Search tasks' }), { target: { value: ' report ' } });
    expect(screen.getByTestId('task-count').textContent).toBe('2 tasks');
    fireEvent.change(screen.getByRole('textbox', { name: 'Search tasks' }), { target: { value: 'nothing like it' } });
    expect(screen.getByText('No matching tasks')).toBeTruthy();
    expect(screen.getByText('Try adjusting your search or filter.')).toBeTruthy();
  });

  it.each([
    ['a bare list', (res: Parameters<typeof json>[0]) => json(res, 200, HISTORY.slice(0, 1)), 'Write the weekly report'],
    ['a failure, as an empty history', (res: Parameters<typeof json>[0]) => json(res, 500, { detail: 'boom' }), 'No tasks yet'],
  ])('takes %s', async (_name, answer, shown) => {
    backend.routes.set('GET /api/agent/history', (_req, res) => answer(res));
    renderView();
    expect(await screen.findByText(shown)).toBeTruthy();
  });
});

describe('TaskCard', () => {
  it('shows the deliverable link without the token and copies the authenticated one', async () => {
    const writeText = vi.fn(async () => undefined);
    const notify = vi.fn();
    const task: BackendTask = { id: 't', command: 'Make a deck', status: 'done', download_url: '/api/agent/download/t?x=1', artifact_count: 2, result: 'All good' };
    render(<TaskCard task={task} clipboard={{ writeText }} notify={notify} token={() => TOKEN} />);
    const head = screen.getAllByRole('button')[0];
    expect(head.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(screen.getByRole('button', { name: 'Expand task details' }));
    expect(head.getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByRole('button', { name: 'Collapse task details' })).toBeTruthy();
    const shown = screen.getByTestId('download-link').textContent!;
    expect(shown).toMatch(/\/api\/agent\/download\/t\?x=1$/);
    expect(document.body.textContent).not.toContain(TOKEN);
    fireEvent.click(screen.getByRole('button', { name: 'Copy download link' }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith('Download link copied'));
    expect(writeText).toHaveBeenCalledWith(`${shown}&token=${TOKEN}`);
    expect(screen.getByText('All good')).toBeTruthy();
    expect(screen.getByText('2 deliverables produced')).toBeTruthy();
  });

  it.each<[string, Pick<Clipboard, 'writeText'> | null, string]>([
    ['no clipboard', null, 'Clipboard unavailable — copy the URL below'],
    ['a refused write', { writeText: async () => Promise.reject(new Error('denied')) }, 'Could not copy the link'],
  ])('with %s says so', async (_name, clipboard, text) => {
    const notify = vi.fn();
    render(<TaskCard task={{ id: 't', command: 'c', status: 'done', download_url: '/f' }} clipboard={clipboard} notify={notify} token={() => null} />);
    fireEvent.click(screen.getByRole('button', { name: 'Expand task details' }));
    fireEvent.click(screen.getByRole('button', { name: 'Copy download link' }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith(text));
  });

  it('copies nothing and says so when the link leads off the backend', async () => {
    const writeText = vi.fn(async () => undefined);
    const notify = vi.fn();
    const task: BackendTask = { id: 't', command: 'c', status: 'done', download_url: '@evil.example/steal' };
    render(<TaskCard task={task} clipboard={{ writeText }} notify={notify} token={() => TOKEN} />);
    fireEvent.click(screen.getByRole('button', { name: 'Expand task details' }));
    expect(screen.getByTestId('download-link').textContent).toBe(UNSAFE_DOWNLOAD_LINK);
    fireEvent.click(screen.getByRole('button', { name: 'Copy download link' }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith(UNSAFE_DOWNLOAD_LINK));
    expect(writeText).not.toHaveBeenCalled();
    expect(document.body.textContent).not.toContain('evil.example');
  });

  it('renders backend texts as text, with the error box and step details', () => {
    const hostile = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    render(
      <TaskCard
        task={{
          id: 't',
          command: hostile,
          status: 'failed',
          error: hostile,
          steps: [{ id: 's', description: 'Open <i>site</i>', status: 'failed', error: 'Timeout <script>x</script>' }],
        }}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Expand task details' }));
    expect(document.querySelector('img')).toBeNull();
    expect(document.querySelector('b')).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe(hostile);
    expect(screen.getByText('Open <i>site</i>')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Details' }));
    expect(screen.getByText('Timeout <script>x</script>')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Hide details' })).toBeTruthy();
  });

  it('lets a running card’s duration grow every second', async () => {
    vi.useFakeTimers({ now: Date.parse('2026-01-01T10:00:05Z') });
    try {
      render(<TaskCard task={{ id: 't', command: 'c', status: 'running', created_at: '2026-01-01T10:00:00Z' }} />);
      expect(screen.getByTestId('task-summary').textContent).toBe('Running… · 5s');
      await vi.advanceTimersByTimeAsync(2000);
      expect(screen.getByTestId('task-summary').textContent).toBe('Running… · 7s');
    } finally {
      vi.useRealTimers();
    }
  });
});
