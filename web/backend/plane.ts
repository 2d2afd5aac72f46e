// What the Command Center and the confirmation dialog use of the hosted
// backend when the run mode is not local: the streamed reply, the task
// record and its cancel, and the shared socket's live events. A seam, so
// tests give their own; the page uses the real client.
import { backendClient, type TaskRecord } from './client';
import { agentSocket, type SocketCaller } from './socket';
import { streamAgentCommand, type StreamEvent } from './stream';

export interface BackendPlane {
  /** The backend agent's streamed reply; HTTP refusals arrive as one "error" event. */
  stream(command: string, sessionId: string): AsyncIterable<StreamEvent>;
  getTask(taskId: string): Promise<TaskRecord>;
  cancelTask(taskId: string): Promise<void>;
  connect(caller: SocketCaller, sessionId: string): void;
  disconnect(caller: SocketCaller): void;
  send(caller: SocketCaller, message: object): void;
  isConnected(): boolean;
  /** Calls back whenever the socket opens or closes; answers the unsubscribe. */
  subscribe(listener: () => void): () => void;
  /**
   * Whether a login session is held. Without one a request would be refused
   * and the refusal would end a session the user never had; absent means yes.
   */
  signedIn?(): boolean;
}

export const BACKEND_PLANE_UNAVAILABLE_MESSAGE =
  'The hosted backend is not available in this build yet — switch to local mode in Settings to run the agent here.';

/** A plane that takes nothing: every send ends with a sentence that points to local mode. */
export const UNAVAILABLE_BACKEND_PLANE: BackendPlane = {
  async *stream() {
    yield { event: 'error', data: { message: BACKEND_PLANE_UNAVAILABLE_MESSAGE } };
  },
  getTask: () => Promise.reject(new Error(BACKEND_PLANE_UNAVAILABLE_MESSAGE)),
  cancelTask: async () => {},
  connect() {},
  disconnect() {},
  send(caller) {
    caller.onError(BACKEND_PLANE_UNAVAILABLE_MESSAGE);
  },
  isConnected: () => false,
  subscribe: () => () => {},
};

/** The hosted backend through the page's client and its one socket. */
export const HOSTED_BACKEND_PLANE: BackendPlane = {
  stream: (command, sessionId) => streamAgentCommand(command, sessionId),
  getTask: (taskId) => backendClient().getTask(taskId),
  cancelTask: (taskId) => backendClient().cancelTask(taskId),
  connect: (caller, sessionId) => agentSocket().connect(caller, sessionId),
  disconnect: (caller) => agentSocket().disconnect(caller),
  send: (caller, message) => agentSocket().send(caller, message),
  isConnected: () => agentSocket().isConnected(),
  subscribe: (listener) => agentSocket().subscribe(listener),
  signedIn: () => Boolean(backendClient().getAccessToken()),
};

let current: BackendPlane = HOSTED_BACKEND_PLANE;

export function setBackendPlane(plane: BackendPlane): void {
  current = plane;
}

export function backendPlane(): BackendPlane {
  return current;
}
