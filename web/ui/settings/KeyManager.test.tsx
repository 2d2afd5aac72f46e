import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { createRunModeStore, type RunModeStore } from '@/backend/runMode';
import { installCredentialHost, LIMIT_SENTENCE, storedCredential, type CredentialHost } from '@/vault/__fixtures__/credentialHost';
import { KeyManager } from './KeyManager';
import { LocalModeSection } from './LocalModeSection';

const ANTHROPIC_KEY = 'sk-ant-api03-abcdefWXYZ';
const LIKELY_OPENAI_KEY = 'sk-abcdefghijklWXYZ';

/** No local model server, no backend; Groq's model listing answers two ids. */
function stubNetwork() {
  vi.stubGlobal(
    'fetch',
    vi.fn((url: string) => {
      if (url === 'https://api.groq.com/openai/v1/models') {
        return Promise.resolve(new Response(JSON.stringify({ data: [{ id: 'llama-b' }, { id: 'llama-a' }] })));
      }
      return Promise.reject(new TypeError('fetch failed'));
    }),
  );
}

let store: RunModeStore;
let logs: { warn: ReturnType<typeof vi.spyOn>; error: ReturnType<typeof vi.spyOn> };

beforeEach(() => {
  localStorage.clear();
  stubNetwork();
  store = createRunModeStore({ backendUrl: () => 'http://127.0.0.1:9' });
  logs = {
    warn: vi.spyOn(logger, 'warn').mockImplementation(() => {}),
    error: vi.spyOn(logger, 'error').mockImplementation(() => {}),
  };
  vi.spyOn(logger, 'info').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** Renders the manager and lets its first reload of the keys settle. */
async function mount(props: Parameters<typeof KeyManager>[0] = {}) {
  render(<KeyManager store={store} {...props} />);
  await act(async () => {});
}

const keyField = () => screen.getByLabelText('Paste an API key');
const typeKey = (key: string) => fireEvent.change(keyField(), { target: { value: key } });
const saveButton = () => screen.getByRole('button', { name: 'Save key' });
const savedCalls = (host: CredentialHost) => host.bridge.calls.filter((c) => c.cmd === 'credentials_save');

describe('KeyManager: saving', () => {
  it('saves a recognised key and lists it', async () => {
    const host = installCredentialHost();
    await mount();
    expect(screen.getByText('No keys yet. Paste one above — ORVANE works out which provider it belongs to.')).toBeTruthy();

    typeKey(ANTHROPIC_KEY);
    expect(screen.getByText('Recognised as Anthropic')).toBeTruthy();
    expect(screen.queryByLabelText('Provider')).toBeNull();
    fireEvent.click(saveButton());

    expect(await screen.findByText('Key saved on this device')).toBeTruthy();
    expect(savedCalls(host).map((c) => c.args)).toEqual([
      {
        input: {
          provider: 'anthropic',
          label: 'Anthropic ····WXYZ',
          secret: ANTHROPIC_KEY,
          preview: 'sk-ant-••••WXYZ',
          model: null,
          base_url: null,
        },
      },
    ]);
    expect(screen.getByText('Saved keys (1)')).toBeTruthy();
    expect(screen.getByText('Anthropic · sk-ant-••••WXYZ')).toBeTruthy();
    expect((keyField() as HTMLInputElement).value).toBe('');
  });

  it('asks for the provider of a likely key, then saves it on the second press', async () => {
    const host = installCredentialHost();
    await mount();
    typeKey(LIKELY_OPENAI_KEY);
    expect(screen.getByText('Looks like OpenAI — confirm below if that is wrong.')).toBeTruthy();
    const chooser = screen.getByLabelText('Provider') as HTMLSelectElement;
    expect(chooser.options[0].text).toBe('Use best guess (OpenAI)');
    expect(chooser.value).toBe('');

    fireEvent.click(saveButton());
    expect(await screen.findByText('Pick the provider for this key, then save again.')).toBeTruthy();
    expect(savedCalls(host)).toEqual([]);
    expect(chooser.value).toBe('openai');
    expect((keyField() as HTMLInputElement).value).toBe(LIKELY_OPENAI_KEY);

    fireEvent.click(saveButton());
    expect(await screen.findByText('Key saved on this device')).toBeTruthy();
    expect(savedCalls(host)[0].args).toMatchObject({ input: { provider: 'openai', label: 'OpenAI ····WXYZ' } });
  });

  it('saves an unrecognised key under the provider the user picks, with the chosen model', async () => {
    const host = installCredentialHost();
    await mount();
    typeKey('custom-gateway-token-WXYZ');
    expect(screen.getByText("This key's format is not recognised. Choose its provider below.")).toBeTruthy();
    expect((screen.getByLabelText('Provider') as HTMLSelectElement).options[0].text).toBe('Select a provider…');
    expect(screen.queryByLabelText('Model')).toBeNull();

    fireEvent.change(screen.getByLabelText('Provider'), { target: { value: 'deepseek' } });
    fireEvent.change(screen.getByLabelText('Model'), { target: { value: 'deepseek-reasoner' } });
    fireEvent.click(saveButton());
    expect(await screen.findByText('Key saved on this device')).toBeTruthy();
    expect(savedCalls(host)[0].args).toMatchObject({
      input: { provider: 'deepseek', label: 'DeepSeek ····WXYZ', model: 'deepseek-reasoner' },
    });
  });

  it('shows a validation sentence without reaching the host', async () => {
    const host = installCredentialHost();
    await mount();
    typeKey('gsk_abc defghijklmnop');
    fireEvent.click(saveButton());
    expect(await screen.findByText('That key contains spaces or line breaks. Copy just the key itself.')).toBeTruthy();
    expect(savedCalls(host)).toEqual([]);
  });

  it("shows the host's own sentence, not a fallback", async () => {
    const host = installCredentialHost({
      credentials: Array.from({ length: 50 }, (_, i) => storedCredential({ id: `k${i}`, provider: 'openai' })),
    });
    await mount();
    typeKey(ANTHROPIC_KEY);
    fireEvent.click(saveButton());
    expect(await screen.findByText(LIMIT_SENTENCE)).toBeTruthy();
    expect(logs.error).toHaveBeenCalledWith('Saving an API key failed', LIMIT_SENTENCE);
  });

  it('hides and shows the key', async () => {
    installCredentialHost();
    await mount();
    expect((keyField() as HTMLInputElement).type).toBe('password');
    fireEvent.click(screen.getByRole('button', { name: 'Show key' }));
    expect((keyField() as HTMLInputElement).type).toBe('text');
    fireEvent.click(screen.getByRole('button', { name: 'Hide key' }));
    expect((keyField() as HTMLInputElement).type).toBe('password');
  });

  it('adds local Ollama as the active key', async () => {
    const host = installCredentialHost();
    await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Use local Ollama' }));
    expect(await screen.findByText('Local Ollama added')).toBeTruthy();
    expect(host.credentials).toMatchObject([{ provider: 'ollama', label: 'Ollama (local)', secret: '' }]);
    expect(screen.getByRole('button', { name: 'Use Ollama (local)' }).getAttribute('aria-pressed')).toBe('true');
    expect(store.getState().llmConfig).toMatchObject({ provider: 'ollama', keyId: host.credentials[0].id });
  });

  it('lists models for a provider that can, and only then', async () => {
    installCredentialHost();
    await mount();
    typeKey(ANTHROPIC_KEY);
    expect(screen.queryByRole('button', { name: 'Load' })).toBeNull();

    typeKey('gsk_abcdefghijklWXYZ');
    fireEvent.click(screen.getByRole('button', { name: 'Load' }));
    expect(await screen.findByText('Found 2 models')).toBeTruthy();
    const options = Array.from((screen.getByLabelText('Model') as HTMLSelectElement).options).map((o) => o.text);
    expect(options).toEqual(['Default (groq-compound-mini)', 'llama-a', 'llama-b']);

    // Typing drops the fetched list.
    typeKey('gsk_abcdefghijklWXYZ2');
    const again = Array.from((screen.getByLabelText('Model') as HTMLSelectElement).options).map((o) => o.text);
    expect(again).toEqual(['Default (groq-compound-mini)', 'groq-compound-mini', 'openai/gpt-oss-120b', 'openai/gpt-oss-20b']);
  });
});

describe('KeyManager: backend sync', () => {
  it.each<[string, () => Promise<void>, string[]]>([
    ['succeeds', () => Promise.resolve(), ['Key saved on this device and synced to your encrypted backend vault']],
    [
      'fails',
      () => Promise.reject('Session expired'),
      ['Key saved on this device', 'Local key is safe. Backend sync failed — sign in to the configured ORVANE backend and retry.'],
    ],
  ])('upload %s', async (_name, upload, shown) => {
    const host = installCredentialHost();
    const syncBackendKey = vi.fn(upload);
    await mount({ syncBackendKey });
    typeKey(ANTHROPIC_KEY);
    fireEvent.click(screen.getByLabelText('Also sync to my ORVANE backend account'));
    fireEvent.click(saveButton());
    for (const text of shown) expect(await screen.findByText(text)).toBeTruthy();
    expect(syncBackendKey).toHaveBeenCalledWith('anthropic', ANTHROPIC_KEY);
    expect(host.credentials).toHaveLength(1);
    if (shown.length > 1) {
      expect(logs.warn).toHaveBeenCalledWith('Local key saved, but backend key sync failed', { error: 'Session expired' });
    }
  });

  it('offers sync only for the providers the backend keeps', async () => {
    installCredentialHost();
    await mount({ syncBackendKey: vi.fn() });
    typeKey('xai-abcdefghijklWXYZ');
    expect(screen.queryByLabelText('Also sync to my ORVANE backend account')).toBeNull();
    typeKey('gsk_abcdefghijklWXYZ');
    expect(screen.getByLabelText('Also sync to my ORVANE backend account')).toBeTruthy();
  });

  it('does not upload when the option is off', async () => {
    installCredentialHost();
    const syncBackendKey = vi.fn(() => Promise.resolve());
    await mount({ syncBackendKey });
    typeKey(ANTHROPIC_KEY);
    fireEvent.click(saveButton());
    expect(await screen.findByText('Key saved on this device')).toBeTruthy();
    expect(syncBackendKey).not.toHaveBeenCalled();
  });
});

describe('KeyManager: saved keys', () => {
  const twoKeys = () =>
    installCredentialHost({
      credentials: [
        storedCredential({ id: 'groq-1', provider: 'groq', label: 'Groq work', preview: 'gsk_••••AAAA', created_at: 1 }),
        storedCredential({ id: 'xai-2', provider: 'xai', label: 'Grok home', preview: 'xai-••••BBBB', created_at: 2 }),
      ],
      activeId: 'groq-1',
    });

  it('lists the keys, active first, and switches the active one', async () => {
    const host = twoKeys();
    await mount();
    expect(screen.getByText('Saved keys (2)')).toBeTruthy();
    expect(screen.getByText('Select the one ORVANE should use')).toBeTruthy();
    const rows = screen.getAllByRole('listitem');
    expect(rows.map((r) => within(r).getAllByText(/./)[0].textContent)).toEqual(['Groq work', 'Grok home']);
    expect(screen.getByRole('button', { name: 'Use Groq work' }).getAttribute('aria-pressed')).toBe('true');

    fireEvent.click(screen.getByRole('button', { name: 'Use Grok home' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Use Grok home' }).getAttribute('aria-pressed')).toBe('true'));
    expect(host.bridge.calls).toContainEqual({ cmd: 'credentials_set_active', args: { id: 'xai-2' } });
    expect(store.getState().llmConfig).toMatchObject({ keyId: 'xai-2' });
  });

  it('changes a key model', async () => {
    const host = twoKeys();
    await mount();
    const chooser = screen.getByLabelText('Model for Grok home') as HTMLSelectElement;
    expect(chooser.options[0].text).toBe('Default (grok-4)');
    fireEvent.change(chooser, { target: { value: 'grok-3-mini' } });
    await waitFor(() => expect((screen.getByLabelText('Model for Grok home') as HTMLSelectElement).value).toBe('grok-3-mini'));
    expect(host.bridge.calls).toContainEqual({ cmd: 'credentials_set_model', args: { id: 'xai-2', model: 'grok-3-mini' } });
  });

  it('an Ollama entry shows no key and offers the models its server reports', async () => {
    installCredentialHost({
      credentials: [
        storedCredential({ id: 'ollama-1', provider: 'ollama', label: 'Ollama (local)', preview: '••••••', base_url: 'http://127.0.0.1:11999' }),
      ],
      activeId: 'ollama-1',
    });
    const tags = JSON.stringify({ models: [{ name: 'qwen2.5:7b' }, { name: 'phi3:mini' }] });
    vi.stubGlobal(
      'fetch',
      vi.fn((url: string) =>
        url === 'http://127.0.0.1:11999/api/tags' ? Promise.resolve(new Response(tags)) : Promise.reject(new TypeError('fetch failed')),
      ),
    );
    await mount();
    expect(screen.getByText('Ollama · No key needed — runs on this machine')).toBeTruthy();
    expect(screen.queryByText(/•/)).toBeNull();
    const chooser = () => screen.getByLabelText('Model for Ollama (local)') as HTMLSelectElement;
    await waitFor(() =>
      expect(Array.from(chooser().options).map((o) => o.text)).toEqual(['Default (llama3.1)', 'phi3:mini', 'qwen2.5:7b']),
    );
  });

  it("removes a key after the app's own confirmation, and keeps it when the user declines", async () => {
    const host = twoKeys();
    await mount();
    const confirm = vi.spyOn(window, 'confirm');

    fireEvent.click(screen.getByRole('button', { name: 'Remove Groq work' }));
    const dialog = screen.getByRole('alertdialog', { name: 'Remove this key?' });
    expect(within(dialog).getByText('Remove "Groq work"? You will need to paste the key again to restore it.')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(host.bridge.calls.some((c) => c.cmd === 'credentials_delete')).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'Remove Groq work' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Remove' }));
    expect(await screen.findByText('Key removed')).toBeTruthy();
    expect(host.bridge.calls).toContainEqual({ cmd: 'credentials_delete', args: { id: 'groq-1' } });
    expect(screen.getByText('Saved keys (1)')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Use Grok home' }).getAttribute('aria-pressed')).toBe('true');
    // The web view's own box never shows.
    expect(confirm).not.toHaveBeenCalled();
  });

  it("shows the host's sentence when a key has gone meanwhile", async () => {
    const host = twoKeys();
    await mount();
    host.credentials = host.credentials.filter((c) => c.id !== 'groq-1');
    fireEvent.click(screen.getByRole('button', { name: 'Remove Groq work' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Remove' }));
    expect(await screen.findByText('That key is no longer saved')).toBeTruthy();
  });
});

describe('KeyManager: where keys are kept', () => {
  const NOTICE =
    "Running in a browser, so keys are kept in this browser's storage for development only. Use the desktop app to store them in a protected file outside the browser.";

  it('warns in the browser preview and saves to browser storage', async () => {
    await mount();
    expect(await screen.findByText(NOTICE)).toBeTruthy();
    typeKey(ANTHROPIC_KEY);
    fireEvent.click(saveButton());
    expect(await screen.findByText('Key saved on this device')).toBeTruthy();
    expect(localStorage.getItem('orvane_llm_keys_dev')).toContain('Anthropic ····WXYZ');
  });

  it('does not warn in the desktop app', async () => {
    installCredentialHost();
    await mount();
    expect(screen.queryByText(NOTICE)).toBeNull();
  });
});

describe('LocalModeSection', () => {
  it('shows the mode, switches it and reports the model in use', async () => {
    const host = installCredentialHost({
      credentials: [storedCredential({ id: 'groq-1', provider: 'groq', label: 'Groq work' })],
      activeId: 'groq-1',
    });
    store.getState().setMode('local');
    render(<LocalModeSection store={store} />);
    expect(screen.getByText('Run the agent locally without a backend server')).toBeTruthy();
    expect(screen.getByText('Local mode — using your configured LLM')).toBeTruthy();
    expect(screen.getByText('Local')).toBeTruthy();
    expect(screen.getByText('No LLM configured')).toBeTruthy();
    expect(await screen.findByText('Ready — using Groq work')).toBeTruthy();
    expect(host.bridge.calls.some((c) => c.cmd === 'credentials_reveal')).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: 'Switch' }));
    expect(screen.getByText('Switched to backend mode')).toBeTruthy();
    expect(screen.getByText('Backend mode — using the remote server')).toBeTruthy();
    expect(screen.getByText('Backend')).toBeTruthy();
    expect(localStorage.getItem('orvane_run_mode')).toBe('backend');
  });
});

describe('Local Mode status', () => {
  const OLLAMA_SAVED = { provider: 'ollama' as const, baseUrl: 'http://127.0.0.1:11999', model: 'llama3.1', keyId: 'o1', label: 'Ollama (local)' };

  it('is checked each time Settings opens: a stopped local server is not ready, a started one is', async () => {
    installCredentialHost();
    let up = false;
    const probed: string[] = [];
    store = createRunModeStore({
      backendUrl: () => 'http://127.0.0.1:9',
      detectConfig: async () => OLLAMA_SAVED,
      probeLocalServer: async (url) => {
        probed.push(url);
        return up;
      },
    });
    const first = render(<LocalModeSection store={store} />);
    await waitFor(() =>
      expect(screen.getByTestId('model-status').textContent).toBe(
        'Ollama (local) is not answering — start it with ollama serve, then reopen Settings.',
      ),
    );
    expect(screen.getByTestId('model-status').querySelector('code')?.textContent).toBe('ollama serve');
    first.unmount();

    up = true;
    render(<LocalModeSection store={store} />);
    await waitFor(() => expect(screen.getByTestId('model-status').textContent).toBe('Ready — using Ollama (local)'));
    expect(probed).toEqual(['http://127.0.0.1:11999', 'http://127.0.0.1:11999']);
  });
});
