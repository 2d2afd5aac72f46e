// A backend plane scripted by a test: the stream answers the given events,
// task records are served in order, and socket messages are emitted by hand
// to every connected caller.
import type { BackendPlane } from '@/backend/plane';
import type { TaskRecord } from '@/backend/client';
import type { SocketCaller, SocketMessage } from '@/backend/socket';
import type { StreamEvent } from '@/backend/stream';

export function scriptedPlane(events: StreamEvent[] | (() => AsyncIterable<StreamEvent>)) {
  const callers = new Set<SocketCaller>();
  const plane: BackendPlane & { tasks: TaskRecord[]; cancels: string[]; connects: string[]; cancelFails: boolean } = {
    tasks: [],
    cancels: [],
    connects: [],
    cancelFails: false,
    stream: typeof events === 'function' ? events : async function* () {
      yield* events;
    },
    getTask: async () => {
      const next = plane.tasks.shift();
      if (!next) throw new Error('unreachable');
      return next;
    },
    cancelTask: async (id) => {
      plane.cancels.push(id);
      if (plane.cancelFails) throw new Error('no');
    },
    connect(caller, session) {
      callers.add(caller);
      plane.connects.push(session);
    },
    disconnect(caller) {
      callers.delete(caller);
    },
    send() {},
    isConnected: () => callers.size > 0,
    subscribe: () => () => {},
  };
  const emit = (message: SocketMessage) => callers.forEach((c) => c.onMessage(message));
  return { plane, emit, callers };
}
