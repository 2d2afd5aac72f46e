// The light/dark theme: the user's choice ("system" follows the OS), the theme
// it resolves to, and the document root that shows it. The head script below
// applies the same rule before the first paint, so the page never flashes the
// wrong theme while the scripts load.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { localStore } from '@/core/storage';

export type ThemeChoice = 'light' | 'dark' | 'system';
export type Theme = 'light' | 'dark';

export const THEME_STORAGE_KEY = 'orvane-theme';

export interface ThemeState {
  choice: ThemeChoice;
  theme: Theme;
  setChoice(choice: ThemeChoice): void;
  toggleTheme(): void;
  /** Resolves the stored choice again and shows it (the shell does this when it mounts). */
  applyStored(): void;
}

export type ThemeStore = StoreApi<ThemeState>;

export interface ThemeEnvironment {
  storage?: () => Storage | undefined;
  /** Whether the system prefers a dark colour scheme. */
  prefersDark?: () => boolean;
  /** Calls back on a change of the system colour scheme; answers the unsubscribe. */
  watchSystem?: (onChange: () => void) => () => void;
  root?: () => HTMLElement | undefined;
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

function systemQuery(): MediaQueryList | undefined {
  try {
    return typeof window === 'undefined' || !window.matchMedia ? undefined : window.matchMedia(DARK_QUERY);
  } catch {
    return undefined;
  }
}

/** Anything but "light" or "dark" reads as "system". */
export function parseChoice(value: string | null | undefined): ThemeChoice {
  return value === 'light' || value === 'dark' ? value : 'system';
}

export function resolveChoice(choice: ThemeChoice, prefersDark: boolean): Theme {
  if (choice === 'system') return prefersDark ? 'dark' : 'light';
  return choice;
}

export function createThemeStore(env: ThemeEnvironment = {}): ThemeStore {
  const storage = env.storage ?? localStore;
  const prefersDark = env.prefersDark ?? (() => systemQuery()?.matches ?? false);
  const root = env.root ?? (() => (typeof document === 'undefined' ? undefined : document.documentElement));

  function readStored(): ThemeChoice {
    try {
      return parseChoice(storage()?.getItem(THEME_STORAGE_KEY));
    } catch {
      return 'system';
    }
  }

  function apply(theme: Theme): void {
    const element = root();
    if (!element) return;
    element.setAttribute('data-theme', theme);
    element.style.colorScheme = theme;
  }

  const initial = readStored();
  const store = createStore<ThemeState>()((set, get) => ({
    choice: initial,
    theme: resolveChoice(initial, prefersDark()),
    setChoice(choice) {
      try {
        storage()?.setItem(THEME_STORAGE_KEY, choice);
      } catch {
        // The choice still holds until the page reloads.
      }
      const theme = resolveChoice(choice, prefersDark());
      apply(theme);
      set({ choice, theme });
    },
    toggleTheme() {
      get().setChoice(get().theme === 'light' ? 'dark' : 'light');
    },
    applyStored() {
      const choice = readStored();
      const theme = resolveChoice(choice, prefersDark());
      apply(theme);
      set({ choice, theme });
    },
  }));

  const watch =
    env.watchSystem ??
    ((onChange: () => void) => {
      const query = systemQuery();
      if (!query?.addEventListener) return () => {};
      query.addEventListener('change', onChange);
      return () => query.removeEventListener('change', onChange);
    });
  watch(() => {
    const { choice } = store.getState();
    if (choice !== 'system') return;
    const theme = resolveChoice(choice, prefersDark());
    apply(theme);
    store.setState({ theme });
  });
  return store;
}

/** The page's one theme store. */
export const themeStore: ThemeStore = createThemeStore();

/** The next choice of the palette's cycle: system → light → dark → system. */
export function nextChoice(choice: ThemeChoice): ThemeChoice {
  return choice === 'system' ? 'light' : choice === 'light' ? 'dark' : 'system';
}
