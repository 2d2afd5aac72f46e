// Which header controls fold into the overflow menu. The header is one row of
// fixed height: when its controls do not fit, the least needed ones leave the
// row for the "More controls" menu, so every control stays reachable down to
// the window's minimum size. No React, no DOM.

/** A foldable control and the width it takes in the row, its gap included. */
export interface FoldItem {
  id: string;
  width: number;
}

/** Window widths below which a control always folds (narrow windows keep it in the menu). */
export const FOLD_BELOW_WINDOW_PX: Readonly<Record<string, number>> = {
  search: 768,
  plane: 1024,
};

/**
 * The ids to fold. `items` lists the foldable controls in fold order (the
 * first folds first); `available` is the row's room for them; `moreWidth` is
 * what the overflow button takes once something folds. Forced ids fold
 * whatever the room. Nothing folds while the row has not been laid out.
 */
export function foldedControls(
  items: readonly FoldItem[],
  available: number,
  moreWidth: number,
  forced: ReadonlySet<string> = new Set(),
): Set<string> {
  const folded = new Set(items.filter((item) => forced.has(item.id)).map((item) => item.id));
  if (!(available > 0)) return folded;
  let used = items.filter((item) => !folded.has(item.id)).reduce((sum, item) => sum + item.width, 0);
  const room = () => (folded.size > 0 ? available - moreWidth : available);
  for (const item of items) {
    if (used <= room()) break;
    if (folded.has(item.id)) continue;
    folded.add(item.id);
    used -= item.width;
  }
  return folded;
}

/** Whether two sets hold the same ids. */
export function sameIds(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  return a.size === b.size && [...a].every((id) => b.has(id));
}
