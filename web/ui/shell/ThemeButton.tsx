'use client';

import { useStore } from 'zustand';
import { themeStore as pageThemeStore, type ThemeStore } from './themeStore';

export function ThemeButton({ className = '', store = pageThemeStore }: { className?: string; store?: ThemeStore }) {
  const theme = useStore(store, (s) => s.theme);
  const label = theme === 'light' ? 'Switch to dark theme' : 'Switch to light theme';
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={theme === 'dark'}
      onClick={() => store.getState().toggleTheme()}
      className={`rounded-md px-2 py-1 text-ink2 hover:bg-sec hover:text-ink1 ${className}`}
    >
      <span aria-hidden="true">{theme === 'light' ? '☾' : '☀'}</span>
    </button>
  );
}
