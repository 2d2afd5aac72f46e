// The split's first-pane width: from storage, by dragging, by double-click, on window resize.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ResizableSplit } from './ResizableSplit';

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

function mount(containerPx: number, props: Partial<Parameters<typeof ResizableSplit>[0]> = {}) {
  // jsdom lays nothing out: the container reports the width a window would give it.
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: containerPx } as DOMRect);
  render(
    <ResizableSplit
      storageKey="home-browser"
      defaultFirstPx={520}
      minFirstPx={360}
      minSecondPx={200}
      first={<p>first</p>}
      second={<p>second</p>}
      storage={() => localStorage}
      {...props}
    />,
  );
  const pane = () => screen.getByText('first').parentElement as HTMLElement;
  return { width: () => pane().style.width, separator: screen.queryByRole('separator', { name: 'Resize panels' }) };
}

describe('ResizableSplit', () => {
  it.each(['0', '-5', 'abc'])('starts from the default width when %j is stored', (stored) => {
    localStorage.setItem('orvane_layout:home-browser', stored);
    expect(mount(1000).width()).toBe('520px');
  });

  it.each([
    // The 922 px beside an expanded sidebar in a 1200 px window: the pane gets 553 px, not 396.
    [922, 440, '369px'],
    [1400, 440, '520px'],
    // Too narrow for both: the first pane keeps its minimum.
    [700, 440, '360px'],
  ])('with a share, defaults to that share of %s px (at most the default) within the limits', (containerPx, minSecondPx, expected) => {
    const split = mount(containerPx, { defaultFirstShare: 0.4, minSecondPx });
    expect(split.width()).toBe(expected);
    expect(localStorage.getItem('orvane_layout:home-browser')).toBeNull();
  });

  it('with a share, a stored width wins and a dragged one stays on resize', () => {
    localStorage.setItem('orvane_layout:home-browser', '600');
    const split = mount(1000, { defaultFirstShare: 0.4, minSecondPx: 200 });
    expect(split.width()).toBe('600px');
    act(() => void window.dispatchEvent(new Event('resize')));
    expect(split.width()).toBe('600px');
    fireEvent.doubleClick(split.separator!);
    expect(split.width()).toBe('400px');
  });

  it('shows a stored width unclamped until a window resize clamps it, without storing', () => {
    localStorage.setItem('orvane_layout:home-browser', '900');
    const split = mount(1000);
    expect(split.width()).toBe('900px');
    act(() => void window.dispatchEvent(new Event('resize')));
    expect(split.width()).toBe('800px');
    expect(localStorage.getItem('orvane_layout:home-browser')).toBe('900');
  });

  it('follows a drag within its limits and stores each rounded width; mouse up ends it', () => {
    const split = mount(1000);
    fireEvent.mouseDown(split.separator!, { clientX: 100 });
    fireEvent.mouseMove(window, { clientX: 150.4 });
    expect(split.width()).toBe('570.4px');
    expect(localStorage.getItem('orvane_layout:home-browser')).toBe('570');
    fireEvent.mouseMove(window, { clientX: 900 });
    expect(split.width()).toBe('800px');
    fireEvent.mouseMove(window, { clientX: -500 });
    expect(split.width()).toBe('360px');
    expect(localStorage.getItem('orvane_layout:home-browser')).toBe('360');
    fireEvent.mouseUp(window);
    fireEvent.mouseMove(window, { clientX: 200 });
    expect(split.width()).toBe('360px');
  });

  it('goes back to the clamped default on a double-click, and stores it', () => {
    localStorage.setItem('orvane_layout:home-browser', '700');
    const split = mount(700);
    fireEvent.doubleClick(split.separator!);
    expect(split.width()).toBe('500px');
    expect(localStorage.getItem('orvane_layout:home-browser')).toBe('500');
  });

  it('describes its separator and hides it with no second pane or a fixed first pane', () => {
    const split = mount(1000);
    expect(split.separator?.getAttribute('aria-orientation')).toBe('vertical');
    expect(split.separator?.getAttribute('title')).toBe('Drag to resize — double-click to reset');
  });

  it.each([
    ['no second pane', { second: null }],
    ['a fixed first pane', { firstFixedPx: 64 }],
  ])('has no separator with %s', (_name, props) => {
    const split = mount(1000, props);
    expect(split.separator).toBeNull();
  });
});
