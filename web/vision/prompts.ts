// The texts sent to a cloud model to locate an element; shared by the router's
// cloud provider and the grounding fallback.

export const LOCATE_SYSTEM_PROMPT =
  'You locate UI elements on screenshots. Reply with JSON only: {"x1":int,"y1":int,"x2":int,"y2":int,"found":bool} ' +
  'where coordinates are normalized to a 0-1000 grid over the full image, x rightward, y downward. found=false when ' +
  'the element is not visible. The box must tightly bound the element the user describes.';

export function locateUserText(description: string): string {
  return `Locate this element on the screenshot: "${description}"`;
}
