// What the Command Center hands to the hosted backend when the run mode is
// not local, as a seam. The backend plane supplies itself with
// setBackendPlane; until then a send in that mode ends with a sentence that
// points to local mode.

export interface BackendPlane {
  /** Hands the request to the backend; rejects with a sentence when it cannot take it. */
  send(text: string, sessionId: string): Promise<void>;
  /** Cancels the backend task that runs, if any. */
  cancel(): void;
}

export const BACKEND_PLANE_UNAVAILABLE_MESSAGE =
  'The hosted backend is not available in this build yet — switch to local mode in Settings to run the agent here.';

export const UNAVAILABLE_BACKEND_PLANE: BackendPlane = {
  send: () => Promise.reject(new Error(BACKEND_PLANE_UNAVAILABLE_MESSAGE)),
  cancel() {},
};

let current: BackendPlane = UNAVAILABLE_BACKEND_PLANE;

export function setBackendPlane(plane: BackendPlane): void {
  current = plane;
}

export function backendPlane(): BackendPlane {
  return current;
}
