// The Vision settings card over the fake bridge: loading with defaults first,
// each change saved whole (and undone with a notice when the save fails), the
// status block, the cloud provider choice limited to providers with keys, and
// the retired-files row with its purge.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import toast from 'react-hot-toast';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeHandler } from '@/test/fakeBridge';
import { CLOUD_VISION_CHOICE_KEY, DEFAULT_VISION_CONFIG } from '@/vision/config';
import { createRunModeStore } from '@/backend/runMode';
import { NO_CLOUD_KEY_HINT, VisionCard, type VisionStatus } from './VisionCard';

const STATUS: VisionStatus = {
  tiers: [
    { id: 'uia', available: true, detail: 'Accessibility tree (AT-SPI) — exact control boxes' },
    { id: 'ocr', available: true, detail: 'Tesseract text recognition (installed language packs)' },
    { id: 'vlm', available: false, detail: 'Local VLM retired — set a cloud vision provider in Settings → Vision' },
  ],
  total_ram_mb: 16384,
  cpu_threads: 8,
  machine_note: '',
  models_spec_id: 'smolvlm-gui-2b',
  models_downloaded: false,
  models_bytes: 0,
  models_expected_bytes: 1975000000,
};

const key = (id: string, provider: string) => ({ id, provider, label: id, preview: 'x', is_active: false, created_at: 1, last_used_at: null, model: null, base_url: null });

function host(handlers: Record<string, FakeHandler> = {}) {
  return installFakeBridge({
    vision_status: () => STATUS,
    credentials_list: () => [key('a', 'anthropic'), key('g', 'groq'), key('o', 'openai')],
    db_get_setting: () => JSON.stringify({ cloudAllowed: true, preference: 'cloud' }),
    db_set_setting: () => null,
    ...handlers,
  });
}

const box = (label: string) => screen.getByRole('checkbox', { name: label }) as HTMLInputElement;
const saved = (bridge: ReturnType<typeof host>) =>
  bridge.calls.filter((c) => c.cmd === 'db_set_setting').map((c) => JSON.parse(String(c.args?.value)));

beforeEach(() => {
  vi.spyOn(toast, 'error').mockImplementation(() => '');
  vi.spyOn(toast, 'success').mockImplementation(() => '');
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('VisionCard', () => {
  it('shows the stored settings and the machine, and saves each change whole', async () => {
    const bridge = host();
    render(<VisionCard />);
    expect(screen.getByRole('heading', { name: 'Vision' })).toBeTruthy();
    await waitFor(() => expect(box('Cloud vision').checked).toBe(true));
    expect(screen.getByRole('radio', { name: 'Cloud' }).getAttribute('aria-checked')).toBe('true');
    expect((await screen.findByTestId('vision-machine')).textContent).toBe('16.0 GB RAM  ·  8 CPU threads');
    // The tiers in words, the retired on-device model left out.
    const tiers = screen.getAllByRole('listitem').map((li) => li.textContent);
    expect(tiers).toEqual(['Accessibility tree✓', 'Text recognition✓']);
    expect(document.body.textContent).not.toMatch(/UIA|VLM|GPU/);

    fireEvent.click(box('Exact text (OCR)'));
    await screen.findByText('Saving…');
    await waitFor(() => expect(screen.queryByText('Saving…')).toBeNull());
    fireEvent.click(screen.getByRole('radio', { name: 'Local' }));
    await waitFor(() => expect(saved(bridge)).toHaveLength(2));
    expect(saved(bridge)).toEqual([
      { ...DEFAULT_VISION_CONFIG, cloudAllowed: true, preference: 'cloud', ocrEnabled: false },
      { ...DEFAULT_VISION_CONFIG, cloudAllowed: true, preference: 'local', ocrEnabled: false },
    ]);
    // No retired files, no row.
    expect(screen.queryByText('Retired local vision files')).toBeNull();
  });

  it('undoes a change whose save fails, and says so', async () => {
    host({ db_set_setting: () => { throw 'cannot save setting: disk full'; } });
    render(<VisionCard />);
    await waitFor(() => expect(box('Cloud vision').checked).toBe(true));
    fireEvent.click(box('Cloud vision'));
    expect(box('Cloud vision').checked).toBe(false);
    await waitFor(() => expect(box('Cloud vision').checked).toBe(true));
    expect(toast.error).toHaveBeenCalledWith('Could not save Vision settings. The change was undone.');
    await waitFor(() => expect(screen.queryByText('Saving…')).toBeNull());
  });

  it('shows the defaults and "status unavailable" when the host answers nothing', async () => {
    host({ vision_status: () => { throw 'x'; }, db_get_setting: () => { throw 'y'; }, credentials_list: () => { throw 'z'; } });
    render(<VisionCard />);
    expect(await screen.findByText('Vision status unavailable.')).toBeTruthy();
    expect(box('Visual understanding').checked).toBe(true);
    expect(box('Cloud vision').checked).toBe(false);
    expect(screen.getByRole('radio', { name: 'Auto' }).getAttribute('aria-checked')).toBe('true');
    expect(screen.queryByText('Cloud vision provider')).toBeNull();
  });

  it('offers only providers with a saved key, and stores each choice at once', async () => {
    host();
    localStorage.setItem(CLOUD_VISION_CHOICE_KEY, JSON.stringify({ provider: 'anthropic', model: 'claude-haiku-4-5', consented: false }));
    render(<VisionCard />);
    const provider = (await screen.findByRole('combobox', { name: 'Cloud vision provider' })) as HTMLSelectElement;
    expect([...provider.options].map((o) => o.textContent)).toEqual(['OpenAI', 'Anthropic']);
    expect(provider.value).toBe('anthropic');
    const model = screen.getByRole('combobox', { name: 'Cloud vision model' }) as HTMLSelectElement;
    expect(model.value).toBe('claude-haiku-4-5');

    fireEvent.change(provider, { target: { value: 'openai' } });
    expect(JSON.parse(localStorage.getItem(CLOUD_VISION_CHOICE_KEY)!)).toEqual({ provider: 'openai', model: 'gpt-4o', consented: false });
    fireEvent.change(screen.getByRole('combobox', { name: 'Cloud vision model' }), { target: { value: 'gpt-4o-mini' } });
    fireEvent.click(box('Screenshots may leave this device for grounding'));
    expect(JSON.parse(localStorage.getItem(CLOUD_VISION_CHOICE_KEY)!)).toEqual({ provider: 'openai', model: 'gpt-4o-mini', consented: true });
  });

  it('follows keys saved and removed while Settings is open', async () => {
    let keys = [key('g', 'groq')];
    host({ credentials_list: () => keys });
    const runMode = createRunModeStore({ backendUrl: () => 'http://127.0.0.1:9', detectConfig: async () => null });
    render(<VisionCard runMode={runMode} />);
    expect(await screen.findByText(NO_CLOUD_KEY_HINT)).toBeTruthy();
    // The key manager saves a key, then the run-mode store reloads the list.
    keys = [key('g', 'groq'), key('a', 'anthropic')];
    await act(async () => runMode.getState().refreshKeys());
    const provider = (await screen.findByRole('combobox', { name: 'Cloud vision provider' })) as HTMLSelectElement;
    expect([...provider.options].map((o) => o.textContent)).toEqual(['Anthropic']);
    keys = [key('g', 'groq')];
    await act(async () => runMode.getState().refreshKeys());
    expect(await screen.findByText(NO_CLOUD_KEY_HINT)).toBeTruthy();
  });

  it('shows the stored choice whose key is missing, with its consent, and says the key is missing', async () => {
    host();
    localStorage.setItem(CLOUD_VISION_CHOICE_KEY, JSON.stringify({ provider: 'google', model: 'gemini-2.0-flash', consented: true }));
    render(<VisionCard />);
    await screen.findByText('No API key is saved for Google Gemini, so cloud grounding cannot use it until one is saved.');
    const provider = screen.getByRole('combobox', { name: 'Cloud vision provider' }) as HTMLSelectElement;
    expect([...provider.options].map((o) => o.textContent)).toEqual(['OpenAI', 'Anthropic', 'Google Gemini (no key)']);
    expect(provider.value).toBe('google');
    expect((screen.getByRole('combobox', { name: 'Cloud vision model' }) as HTMLSelectElement).value).toBe('gemini-2.0-flash');
    expect(box('Screenshots may leave this device for grounding').checked).toBe(true);
    // A provider with a key picked: stored, and nothing is missing any more.
    fireEvent.change(provider, { target: { value: 'openai' } });
    expect(JSON.parse(localStorage.getItem(CLOUD_VISION_CHOICE_KEY)!)).toEqual({ provider: 'openai', model: 'gpt-4o', consented: true });
    expect(screen.queryByText(/No API key is saved for/)).toBeNull();
  });

  it('without a key of the four providers shows the hint instead of the choices', async () => {
    host({ credentials_list: () => [key('g', 'groq')] });
    render(<VisionCard />);
    expect(await screen.findByText('Save an OpenAI, Anthropic, Google, or OpenRouter key in Settings → Local Mode → API Keys first, then pick it here.')).toBeTruthy();
    expect(screen.queryByRole('combobox')).toBeNull();
  });

  it('says why a tier does not work, and shows a note the host gives', async () => {
    const missing = 'No OCR language packs installed — install a Tesseract language pack such as tesseract-ocr-eng';
    host({
      vision_status: () => ({
        ...STATUS,
        machine_note: 'integrated graphics',
        tiers: [STATUS.tiers[0], { id: 'ocr', available: false, detail: missing }, STATUS.tiers[2]],
      }),
    });
    render(<VisionCard />);
    expect((await screen.findByTestId('vision-machine')).textContent).toBe('16.0 GB RAM  ·  8 CPU threads  ·  integrated graphics');
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Accessibility tree✓', `Text recognition — ${missing}✕`]);
  });

  it('deletes retired model files through the maintenance runner and reads the status again', async () => {
    let bytes = 3 * 1024 * 1024;
    const bridge = host({ vision_status: () => ({ ...STATUS, models_bytes: bytes, total_ram_mb: 0 }), vision_models_purge: () => { const freed = bytes; bytes = 0; return freed; } });
    const runMaintenance = vi.fn(async (action: () => Promise<string>) => {
      expect(await action()).toBe('Freed 3.0 MB');
    });
    render(<VisionCard runMaintenance={runMaintenance} />);
    expect((await screen.findByTestId('vision-machine')).textContent).toMatch(/^RAM unknown {2}· {2}8 CPU threads/);
    const row = screen.getByText('Retired local vision files').parentElement!.parentElement!;
    expect(within(row).getByText('3.0 MB left over from the old on-device model — delete to free space, nothing re-downloads')).toBeTruthy();
    await act(async () => {
      fireEvent.click(within(row).getByRole('button', { name: 'Delete' }));
    });
    expect(runMaintenance).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(screen.queryByText('Retired local vision files')).toBeNull());
    expect(bridge.calls.filter((c) => c.cmd === 'vision_status')).toHaveLength(2);
  });
});
