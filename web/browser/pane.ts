// What the Command Center needs from the remote browser pane, as a seam: the
// "/browser" command and the "Open browser" quick action open it. The page
// plugs the pane in at start-up (app/seams.ts).
import { createSeam } from '@/core/seam';

export interface BrowserPane {
  /**
   * Shows the pane at this address and adds the "Opening Browser" timeline
   * entry; throws a sentence when there is no pane to open.
   */
  open(url: string): void;
}

/** Where a bare "/browser" and the quick action go. */
export const BROWSER_HOME_URL = 'https://duckduckgo.com/';

export const browserPaneSeam = createSeam<BrowserPane>('remote browser pane');

export function browserPane(): BrowserPane {
  return browserPaneSeam.get();
}
