// The command palette's actions and how its query picks them.

export interface PaletteAction {
  id: string;
  label: string;
  hint?: string;
  run: () => void;
}

/** Actions whose lower-cased label contains the trimmed, lower-cased query, in list order. */
export function filterActions<T extends { label: string }>(actions: readonly T[], query: string): T[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return [...actions];
  return actions.filter((action) => action.label.toLowerCase().includes(needle));
}

export interface ShellActionHandlers {
  sidebarCollapsed: boolean;
  filesOpen: boolean;
  newChat(): void;
  goTo(tab: 'home' | 'plugins' | 'chat-history' | 'history' | 'settings'): void;
  toggleSidebar(): void;
  toggleFiles(): void;
  openProfile(): void;
  cycleTheme(): void;
}

/** The shell's palette list, in its fixed order. */
export function shellActions(h: ShellActionHandlers): PaletteAction[] {
  return [
    { id: 'new-chat', label: 'New chat', hint: 'Workspace', run: h.newChat },
    { id: 'go-workspace', label: 'Go to Workspace', run: () => h.goTo('home') },
    { id: 'go-integrations', label: 'Go to Integrations', run: () => h.goTo('plugins') },
    { id: 'go-chats', label: 'Go to Chats', run: () => h.goTo('chat-history') },
    { id: 'go-activity', label: 'Go to Activity', run: () => h.goTo('history') },
    { id: 'go-settings', label: 'Go to Settings', run: () => h.goTo('settings') },
    { id: 'toggle-sidebar', label: h.sidebarCollapsed ? 'Expand sidebar' : 'Collapse sidebar', run: h.toggleSidebar },
    { id: 'toggle-files', label: h.filesOpen ? 'Hide files pane' : 'Show files pane', run: h.toggleFiles },
    { id: 'open-profile', label: 'Open Chrome profile…', run: h.openProfile },
    { id: 'cycle-theme', label: 'Cycle theme (system → light → dark)', run: h.cycleTheme },
  ];
}
