// Per-conversation state that the tool executors share. Both maps live as long
// as the page and are never cleared; only the executors of a conversation's
// own steps touch its entries.

/** Conversation id to the DevTools port of the browser browser_open_profile opened for it. */
export const conversationBrowserPorts = new Map<string, number>();

/** A box vision_locate reported, in normalised 0–1000 units. */
export interface LocateBox {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export const MAX_LOCATE_OBSERVATIONS = 5;

/** Conversation id to the last boxes vision_locate reported, oldest first. */
export const locateObservations = new Map<string, LocateBox[]>();

/** Remembers a reported box; only the newest five are kept. */
export function rememberLocateObservation(conversationId: string, box: LocateBox): void {
  const boxes = [...(locateObservations.get(conversationId) ?? []), box];
  locateObservations.set(conversationId, boxes.slice(-MAX_LOCATE_OBSERVATIONS));
}
