import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '@/test/fakeBridge';
import { COPIED_MS, ChatMarkdown } from './ChatMarkdown';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('ChatMarkdown', () => {
  it('heads fenced code with its language, or "code", and copies it for a moment', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    vi.useFakeTimers();
    render(<ChatMarkdown text={'Run:\n\n```bash\nnpm test\n```\n\n```\nplain\n```'} />);
    expect(screen.getByText('bash')).toBeTruthy();
    expect(screen.getByText('code')).toBeTruthy();

    const [copy] = screen.getAllByRole('button', { name: 'Copy' });
    await act(async () => {
      fireEvent.click(copy);
    });
    expect(writeText).toHaveBeenCalledWith('npm test');
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Copied', 'Copy']);
    act(() => vi.advanceTimersByTime(COPIED_MS - 1));
    expect(screen.getAllByRole('button')[0].textContent).toBe('Copied');
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getAllByRole('button')[0].textContent).toBe('Copy');
  });

  it('renders tables and sends links to the system browser in the desktop app', () => {
    installFakeBridge();
    const openUrl = vi.spyOn(globalThis.__ORVANE__!, 'openUrl');
    render(<ChatMarkdown text={'| a | b |\n|---|---|\n| 1 | 2 |\n\nSee [the docs](https://docs.example/guide).'} />);
    expect(screen.getByRole('table')).toBeTruthy();
    const link = screen.getByRole('link', { name: 'the docs' });
    expect(link.getAttribute('target')).toBe('_blank');
    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(openUrl).toHaveBeenCalledWith('https://docs.example/guide');
  });

  it('sizes headings above the body text, largest first', () => {
    render(<ChatMarkdown text={'# One\n\n## Two\n\n### Three\n\nBody text.'} />);
    const size = (level: number) => screen.getByRole('heading', { level }).className.match(/text-(xl|lg|base)\b/)?.[1];
    expect([1, 2, 3].map(size)).toEqual(['xl', 'lg', 'base']);
    for (const level of [1, 2, 3]) expect(screen.getByRole('heading', { level }).className).toContain('font-semibold');
  });

  it('shows the text as it is until the renderer is in, then renders it', async () => {
    vi.resetModules();
    let release!: () => void;
    const arrived = new Promise<void>((resolve) => (release = resolve));
    vi.doMock('../common/markdownModule', async () => {
      await arrived;
      return vi.importActual('../common/markdownModule');
    });
    try {
      const fresh = await import('./ChatMarkdown');
      const text = 'Use **npm** and `ls`';
      const { container } = render(<fresh.ChatMarkdown text={text} />);
      expect(container.textContent).toBe(text);
      expect(container.querySelector('strong')).toBeNull();
      release();
      expect((await screen.findByText('npm')).tagName).toBe('STRONG');
      expect(screen.getByText('ls').tagName).toBe('CODE');
      expect(container.textContent).toBe('Use npm and ls');
    } finally {
      vi.doUnmock('../common/markdownModule');
    }
  });
});
