// The palette's filter and its keys and mouse.
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { CommandPalette } from './CommandPalette';
import { filterActions, shellActions, type PaletteAction } from './paletteActions';

const LABELS = ['New chat', 'Go to Workspace', 'Go to Settings', 'Cycle theme (system → light → dark)'];

function mount(labels = LABELS) {
  const ran: string[] = [];
  const onClose = vi.fn();
  const actions: PaletteAction[] = labels.map((label) => ({ id: label, label, run: () => void ran.push(label) }));
  render(<CommandPalette open onClose={onClose} actions={actions} />);
  const query = screen.getByRole('textbox', { name: 'Command search' });
  const rows = () => screen.queryAllByRole('option').map((o) => o.textContent);
  const selected = () => screen.queryAllByRole('option').find((o) => o.getAttribute('aria-selected') === 'true')?.textContent;
  const key = (k: string) => fireEvent.keyDown(window, { key: k });
  return { ran, onClose, query, rows, selected, key };
}

describe('filterActions', () => {
  it.each([
    ['', LABELS],
    ['   ', LABELS],
    ['  GO TO ', ['Go to Workspace', 'Go to Settings']],
    ['→ light', ['Cycle theme (system → light → dark)']],
    ['zebra', []],
  ])('query %j', (query, expected) => {
    expect(filterActions(LABELS.map((label) => ({ label })), query).map((a) => a.label)).toEqual(expected);
  });
});

describe('shellActions', () => {
  it('lists the actions in order, with labels that follow the sidebar and files state', () => {
    const noop = () => {};
    const handlers = { newChat: noop, goTo: noop, toggleSidebar: noop, toggleFiles: noop, openProfile: noop, cycleTheme: noop };
    const open = shellActions({ ...handlers, sidebarCollapsed: false, filesOpen: true });
    expect(open.map((a) => a.id)).toEqual([
      'new-chat', 'go-workspace', 'go-integrations', 'go-chats', 'go-activity', 'go-settings',
      'toggle-sidebar', 'toggle-files', 'open-profile', 'cycle-theme',
    ]);
    expect(open.map((a) => a.label).slice(6, 8)).toEqual(['Collapse sidebar', 'Hide files pane']);
    expect(open[0].hint).toBe('Workspace');
    const closed = shellActions({ ...handlers, sidebarCollapsed: true, filesOpen: false });
    expect(closed.map((a) => a.label).slice(6, 8)).toEqual(['Expand sidebar', 'Show files pane']);
  });
});

describe('CommandPalette', () => {
  it('moves the selection within the list and runs the chosen action on Enter', () => {
    const p = mount();
    expect(p.selected()).toBe('New chat');
    p.key('ArrowUp');
    expect(p.selected()).toBe('New chat');
    for (let i = 0; i < 6; i++) p.key('ArrowDown');
    expect(p.selected()).toBe(LABELS[3]);
    p.key('ArrowUp');
    p.key('Enter');
    expect(p.ran).toEqual(['Go to Settings']);
    expect(p.onClose).toHaveBeenCalledTimes(1);
  });

  it('filters as the query changes and starts the selection over', () => {
    const p = mount();
    p.key('ArrowDown');
    p.key('ArrowDown');
    fireEvent.change(p.query, { target: { value: 'go' } });
    expect(p.rows()).toEqual(['Go to Workspace', 'Go to Settings']);
    expect(p.selected()).toBe('Go to Workspace');
    p.key('Enter');
    expect(p.ran).toEqual(['Go to Workspace']);
  });

  it('says when nothing matches, and Enter then only closes', () => {
    const p = mount();
    fireEvent.change(p.query, { target: { value: 'nothing like this' } });
    expect(screen.getByText('No matching commands.')).toBeTruthy();
    p.key('ArrowDown');
    p.key('Enter');
    expect(p.ran).toEqual([]);
    expect(p.onClose).toHaveBeenCalledTimes(1);
  });

  it('closes on Escape and on a press on the backdrop, not inside the dialog', () => {
    const p = mount();
    p.key('Escape');
    expect(p.onClose).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(screen.getByRole('dialog', { name: 'Command palette' }));
    expect(p.onClose).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(screen.getByRole('dialog').parentElement!);
    expect(p.onClose).toHaveBeenCalledTimes(2);
    expect(p.ran).toEqual([]);
  });

  it('selects a row under the mouse and runs a clicked one', () => {
    const p = mount();
    fireEvent.mouseEnter(screen.getByText('Go to Settings').closest('li')!);
    expect(p.selected()).toBe('Go to Settings');
    fireEvent.click(screen.getByText('Go to Workspace'));
    expect(p.ran).toEqual(['Go to Workspace']);
    expect(p.onClose).toHaveBeenCalled();
  });

  it('shows each hint at its row and the query box placeholder', () => {
    render(<CommandPalette open onClose={() => {}} actions={[{ id: 'a', label: 'New chat', hint: 'Home', run: () => {} }]} />);
    expect(screen.getByRole('option').textContent).toBe('New chatHome');
    expect(screen.getByPlaceholderText('Type a command…')).toBeTruthy();
  });
});
