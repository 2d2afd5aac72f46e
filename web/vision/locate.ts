// The boxes vision_locate reported, per conversation. The map lives as long as
// the page and is never cleared; only a conversation's own steps touch its entry.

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
