// What the Command Center needs from the remote browser pane, as a seam: the
// "/browser" command and the "Open browser" quick action open it. The pane
// module supplies itself with setBrowserPane; until then opening it fails
// with a sentence the panel shows.

export interface BrowserPane {
  /**
   * Shows the pane at this address and adds the "Opening Browser" timeline
   * entry; throws a sentence when there is no pane to open.
   */
  open(url: string): void;
}

/** Where a bare "/browser" and the quick action go. */
export const BROWSER_HOME_URL = 'https://duckduckgo.com/';

export const BROWSER_PANE_UNAVAILABLE_MESSAGE = 'The remote browser pane is not available in this build yet.';

export const UNAVAILABLE_BROWSER_PANE: BrowserPane = {
  open() {
    throw new Error(BROWSER_PANE_UNAVAILABLE_MESSAGE);
  },
};

let current: BrowserPane = UNAVAILABLE_BROWSER_PANE;

export function setBrowserPane(pane: BrowserPane): void {
  current = pane;
}

export function browserPane(): BrowserPane {
  return current;
}
