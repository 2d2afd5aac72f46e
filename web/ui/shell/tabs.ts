// The shell's tabs, in the order the sidebar, the rail and the header show them.

export type ShellTab = 'home' | 'plugins' | 'chat-history' | 'history' | 'settings';

export const SHELL_TABS: ReadonlyArray<{ id: ShellTab; label: string }> = [
  { id: 'home', label: 'Workspace' },
  { id: 'plugins', label: 'Integrations' },
  { id: 'chat-history', label: 'Chats' },
  { id: 'history', label: 'Activity' },
  { id: 'settings', label: 'Settings' },
];

/** The palette shortcut as this platform writes it: "⌘K" on a Mac, "Ctrl+K" elsewhere. */
export function paletteShortcutHint(platform: string = typeof navigator === 'undefined' ? '' : navigator.platform): string {
  return /mac|iphone|ipad/i.test(platform) ? '⌘K' : 'Ctrl+K';
}
