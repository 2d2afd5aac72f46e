// The theme choice, what it resolves to, what it stores and what the document shows.
import { describe, expect, it } from 'vitest';
import { createThemeStore, nextChoice, parseChoice, resolveChoice, type ThemeChoice } from './themeStore';
import { THEME_HEAD_SCRIPT } from './themeScript';

function setup(stored: string | null, dark: boolean) {
  const values = new Map<string, string>();
  if (stored !== null) values.set('orvane-theme', stored);
  const storage = { getItem: (k: string) => values.get(k) ?? null, setItem: (k: string, v: string) => void values.set(k, v) } as Storage;
  const root = document.createElement('html');
  let systemDark = dark;
  let onSystemChange = () => {};
  const store = createThemeStore({
    storage: () => storage,
    prefersDark: () => systemDark,
    root: () => root,
    watchSystem: (cb) => {
      onSystemChange = cb;
      return () => {};
    },
  });
  const flipSystem = (toDark: boolean) => {
    systemDark = toDark;
    onSystemChange();
  };
  return { store, values, root, flipSystem };
}

describe('theme choices', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['blue', 'system'],
    [null, 'system'],
  ])('a stored %j reads as %j', (stored, choice) => {
    expect(parseChoice(stored)).toBe(choice);
  });

  it.each([
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
  ] as const)('%s on a system preferring dark=%s is %s', (choice, dark, theme) => {
    expect(resolveChoice(choice, dark)).toBe(theme);
  });

  it('cycles system → light → dark → system', () => {
    const seen: ThemeChoice[] = ['system'];
    for (let i = 0; i < 3; i++) seen.push(nextChoice(seen[seen.length - 1]));
    expect(seen).toEqual(['system', 'light', 'dark', 'system']);
  });
});

describe('themeStore', () => {
  it('treats an unknown stored value as system and toggles from a dark system to a stored light', () => {
    const { store, values, root } = setup('blue', true);
    expect(store.getState()).toMatchObject({ choice: 'system', theme: 'dark' });
    store.getState().toggleTheme();
    expect(values.get('orvane-theme')).toBe('light');
    expect(store.getState()).toMatchObject({ choice: 'light', theme: 'light' });
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(root.style.colorScheme).toBe('light');
    store.getState().toggleTheme();
    expect(values.get('orvane-theme')).toBe('dark');
    expect(root.getAttribute('data-theme')).toBe('dark');
  });

  it('stores and applies a choice, and follows the system only while the choice is system', () => {
    const { store, values, root, flipSystem } = setup(null, false);
    store.getState().setChoice('system');
    expect(values.get('orvane-theme')).toBe('system');
    expect(root.getAttribute('data-theme')).toBe('light');
    flipSystem(true);
    expect(store.getState().theme).toBe('dark');
    expect(root.getAttribute('data-theme')).toBe('dark');
    store.getState().setChoice('light');
    flipSystem(false);
    flipSystem(true);
    expect(store.getState().theme).toBe('light');
    expect(root.getAttribute('data-theme')).toBe('light');
  });

  it('applies the stored choice again on request, e.g. one written by another window', () => {
    const { store, values, root } = setup('light', true);
    values.set('orvane-theme', 'dark');
    store.getState().applyStored();
    expect(store.getState()).toMatchObject({ choice: 'dark', theme: 'dark' });
    expect(root.getAttribute('data-theme')).toBe('dark');
  });

  it('keeps working when storage throws', () => {
    const store = createThemeStore({
      storage: () => {
        throw new Error('denied');
      },
      prefersDark: () => false,
      root: () => undefined,
      watchSystem: () => () => {},
    });
    expect(store.getState().choice).toBe('system');
    store.getState().setChoice('dark');
    expect(store.getState().theme).toBe('dark');
  });
});

describe('the head script', () => {
  function runScript(stored: string | null, dark: boolean, storageThrows = false) {
    const root = document.documentElement;
    root.removeAttribute('data-theme');
    const storage = {
      getItem: () => {
        if (storageThrows) throw new Error('denied');
        return stored;
      },
    };
    const win = { matchMedia: (q: string) => ({ matches: dark && q === '(prefers-color-scheme: dark)' }) };
    new Function('localStorage', 'window', 'document', THEME_HEAD_SCRIPT)(storage, win, document);
    return root.getAttribute('data-theme');
  }

  it.each([
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['system', true, 'dark'],
    ['blue', false, 'light'],
    [null, true, 'dark'],
  ])('stored %j with a dark system=%s paints %s', (stored, dark, theme) => {
    expect(runScript(stored, dark)).toBe(theme);
    expect(document.documentElement.style.colorScheme).toBe(theme);
  });

  it('ignores a storage that throws', () => {
    expect(() => runScript('dark', false, true)).not.toThrow();
    expect(document.documentElement.getAttribute('data-theme')).toBeNull();
  });
});
