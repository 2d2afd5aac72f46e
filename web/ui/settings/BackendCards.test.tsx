// The backend settings cards against the fake backend: provider keys saved
// and deleted with the backend's own words, the sandbox bars, and the
// long-term memories with their values kept as text.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { json, memoryVault, startFakeBackend, type FakeBackend } from '@/backend/__fixtures__/fakeBackend';
import { accountApi } from '@/backend/account';
import { createBackendClient } from '@/backend/client';
import { BackendKeysCard, MemoryCard, SandboxQuotaView, memoryValueText, usagePercent } from './BackendCards';

let backend: FakeBackend;
const vault = memoryVault('T');
const api = () => accountApi(createBackendClient({ baseUrl: () => backend.baseUrl, vault }));

beforeEach(async () => {
  backend = await startFakeBackend();
});
afterEach(async () => {
  cleanup();
  await backend.close();
});

describe('BackendKeysCard', () => {
  it('refuses a blank key, saves one and reloads, and deletes after the question', async () => {
    let keys = [{ provider: 'openai', key_preview: 'sk-…abcd' }];
    backend.routes.set('GET /api/auth/api-keys', (_req, res) => json(res, 200, { keys }));
    backend.routes.set('POST /api/auth/api-keys', (req, res) => {
      const body = req.body as { provider: string };
      keys = [...keys, { provider: body.provider, key_preview: 'gsk…1234' }];
      json(res, 200, {});
    });
    backend.routes.set('DELETE /api/auth/api-keys/openai', (_req, res) => json(res, 400, { detail: 'Key is in use' }));
    const notify = vi.fn();
    render(<BackendKeysCard api={api()} notify={notify} confirm={() => true} />);
    await screen.findByText('sk-…abcd');
    fireEvent.click(screen.getByRole('button', { name: 'Save key' }));
    expect(notify).toHaveBeenCalledWith('Please enter an API key', 'error');

    fireEvent.change(screen.getByRole('combobox', { name: 'Provider' }), { target: { value: 'groq' } });
    const field = screen.getByLabelText('API key') as HTMLInputElement;
    expect(field.type).toBe('password');
    fireEvent.click(screen.getByRole('button', { name: 'Show API key' }));
    expect(field.type).toBe('text');
    fireEvent.change(field, { target: { value: ' gsk_secret ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await screen.findByText('gsk…1234');
    expect(notify).toHaveBeenCalledWith('API key saved successfully!', 'ok');
    expect(field.value).toBe('');
    expect(backend.requests.find((r) => r.method === 'POST')!.body).toEqual({ provider: 'groq', api_key: 'gsk_secret' });

    fireEvent.click(screen.getByRole('button', { name: 'Delete openai API key' }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith('Key is in use', 'error'));
  });

  it('keeps the list when the backend will not list keys', async () => {
    backend.routes.set('GET /api/auth/api-keys', (_req, res) => json(res, 500, {}));
    render(<BackendKeysCard api={api()} notify={() => undefined} />);
    await waitFor(() => expect(backend.requests.length).toBe(1));
    expect(screen.getByText('No API keys saved yet.')).toBeTruthy();
  });
});

describe('the sandbox quota', () => {
  it.each([
    [3, 10, 30],
    [12, 10, 100],
    [1, 3, 33],
    [5, 0, 0],
  ])('%i of %i fills %i percent', (used, maximum, percent) => {
    expect(usagePercent(used, maximum)).toBe(percent);
  });

  it('shows both bars, the danger colour at the limit and the disabled note', () => {
    render(
      <SandboxQuotaView
        quota={{ usage: { executions: 12, cpu_seconds: 4 }, limits: { max_executions_per_window: 10, max_cpu_seconds_per_window: 60 }, enabled: false }}
      />,
    );
    const executions = screen.getByTestId('usage-Executions');
    expect(executions.dataset.over).toBe('true');
    expect(within(executions).getByText('12 / 10').className).toContain('text-danger');
    expect(within(executions).getByRole('progressbar').style.width).toBe('100%');
    const cpu = screen.getByTestId('usage-CPU time');
    expect(within(cpu).getByText('4s / 60s')).toBeTruthy();
    expect(cpu.dataset.over).toBe('false');
    expect(screen.getByText('Quota enforcement is disabled.')).toBeTruthy();
  });

  it('without a quota says so', () => {
    render(<SandboxQuotaView quota={null} />);
    expect(screen.getByText('Sandbox quota unavailable.')).toBeTruthy();
  });
});

describe('MemoryCard', () => {
  it('lists memories as text, deletes one by type and key, and all after the question', async () => {
    let memories: unknown[] = [
      { memory_type: 'preference', key: 'tone', value: '<b>short</b> answers', importance: 0.8 },
      { memory_type: 'fact', key: 'home/city', value: { city: 'Pune' }, importance: 0.456 },
    ];
    backend.routes.set('GET /api/memory', (_req, res) => json(res, 200, memories));
    backend.routes.set('DELETE /api/memory/fact/home%2Fcity', (_req, res) => {
      memories = memories.slice(0, 1);
      json(res, 200, {});
    });
    backend.routes.set('DELETE /api/memory', (_req, res) => json(res, 500, {}));
    const notify = vi.fn();
    const confirm = vi.fn(() => true);
    render(<MemoryCard api={api()} notify={notify} confirm={confirm} />);
    expect(screen.getByText('Loading memories…')).toBeTruthy();
    expect(await screen.findByText('<b>short</b> answers')).toBeTruthy();
    expect(document.querySelector('b')).toBeNull();
    expect(screen.getByText('{"city":"Pune"}')).toBeTruthy();
    expect(screen.getByText('fact · home/city · importance 0.46')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Delete memory home/city' }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith('Deleted “home/city”', 'ok'));
    await waitFor(() => expect(screen.queryByText('{"city":"Pune"}')).toBeNull());
    fireEvent.click(await screen.findByRole('button', { name: 'Delete all memories' }));
    expect(confirm).toHaveBeenCalledWith('Delete ALL saved memories? This cannot be undone.');
    await waitFor(() => expect(notify).toHaveBeenCalledWith('Failed to clear memories', 'error'));
  });

  it('shows no memories when the load fails', async () => {
    backend.routes.set('GET /api/memory', (_req, res) => json(res, 503, {}));
    render(<MemoryCard api={api()} notify={() => undefined} />);
    expect(await screen.findByText('No saved memories yet.')).toBeTruthy();
  });

  it.each([
    ['text', 'text'],
    [{ a: 1 }, '{"a":1}'],
    [3, '3'],
    [null, 'null'],
  ])('writes the value %j as %s', (value, text) => {
    expect(memoryValueText(value)).toBe(text);
  });
});
