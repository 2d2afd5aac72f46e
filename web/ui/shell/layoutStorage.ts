// The shell's UI state that survives a restart, in web storage. A read or
// write that fails leaves the default in force and says nothing.
import { localStore } from '@/core/storage';

export const SIDEBAR_COLLAPSED_KEY = 'orvane-sidebar-collapsed';
export const FILES_OPEN_KEY = 'orvane-files-open';
export const LAYOUT_KEY_PREFIX = 'orvane_layout:';
export const EXPLICIT_LOGOUT_KEY = 'orvane_explicit_logout';
/** Session storage: the user is past the login gate in this run of the app, so a reload skips it. */
export const ENTERED_KEY = 'orvane_entered';

export type StorageSource = () => Storage | undefined;

export function readItem(key: string, storage: StorageSource = localStore): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeItem(key: string, value: string, storage: StorageSource = localStore): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // Kept in memory for this page's life.
  }
}

/** A "1"/"0" flag; anything else is false. */
export function readFlag(key: string, storage: StorageSource = localStore): boolean {
  return readItem(key, storage) === '1';
}

export function writeFlag(key: string, on: boolean, storage: StorageSource = localStore): void {
  writeItem(key, on ? '1' : '0', storage);
}

/** The stored first-pane width when it is a positive finite number, else null; not clamped. */
export function storedSplitWidth(storageKey: string, storage: StorageSource = localStore): number | null {
  const stored = readItem(LAYOUT_KEY_PREFIX + storageKey, storage);
  if (stored === null || stored.trim() === '') return null;
  const width = Number(stored);
  return Number.isFinite(width) && width > 0 ? width : null;
}

/** The stored first-pane width when it is a positive finite number, else the default; not clamped. */
export function readSplitWidth(storageKey: string, defaultPx: number, storage: StorageSource = localStore): number {
  return storedSplitWidth(storageKey, storage) ?? defaultPx;
}

export function writeSplitWidth(storageKey: string, widthPx: number, storage: StorageSource = localStore): void {
  writeItem(LAYOUT_KEY_PREFIX + storageKey, String(Math.round(widthPx)), storage);
}

export interface SplitLimits {
  minFirstPx: number;
  maxFirstPx: number;
  minSecondPx: number;
}

/** The width kept inside the limits; a minimum that does not fit still wins. */
export function clampSplitWidth(width: number, containerPx: number, limits: SplitLimits): number {
  const roomy = containerPx > 0 ? Math.min(limits.maxFirstPx, containerPx - limits.minSecondPx) : limits.maxFirstPx;
  return Math.min(Math.max(width, limits.minFirstPx), Math.max(limits.minFirstPx, roomy));
}
