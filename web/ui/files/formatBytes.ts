// Byte counts as people read them. The Files pane needs it now; the settings
// and browser screens use the same rule, so this is the one copy.

const UNITS = ['B', 'KB', 'MB', 'GB'] as const;

/** "0 B" for nothing; else 1,024-based units up to GB, whole bytes and one decimal above. */
export function formatBytes(bytes: number): string {
  if (!(bytes > 0)) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${value.toFixed(1)} ${UNITS[unit]}`;
}
