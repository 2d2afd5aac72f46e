// A fake host bridge for unit tests: records every call and answers from
// handlers. A handler that throws a string rejects with that bare sentence,
// as the real host does, with the code 'failed'; one that throws
// `hostFailure(sentence, code)` fails with that code (`invoke` still rejects
// with the bare sentence, `invokeWithCode` with both).
import type { HostBridge, HostErrorCode } from '@/core/host';

class CodedFailure {
  constructor(
    readonly message: string,
    readonly code: HostErrorCode,
  ) {}
}

/** What a handler throws to fail with a code, as the host's reply carries it. */
export function hostFailure(message: string, code: HostErrorCode): unknown {
  return new CodedFailure(message, code);
}

export type FakeHandler = (args: Record<string, unknown> | undefined) => unknown;

export interface FakeBridge {
  calls: Array<{ cmd: string; args: Record<string, unknown> | undefined }>;
  handlers: Record<string, FakeHandler>;
  emit(event: string, payload: unknown): void;
  /** How many handlers listen to `event` now. */
  listenerCount(event: string): number;
}

export function installFakeBridge(handlers: Record<string, FakeHandler> = {}): FakeBridge {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const fake: FakeBridge = {
    calls: [],
    handlers,
    emit(event, payload) {
      listeners.get(event)?.forEach((fn) => fn(payload));
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  const answer = async (cmd: string, args: Record<string, unknown> | undefined): Promise<unknown> => {
    fake.calls.push({ cmd, args });
    const handler = fake.handlers[cmd];
    if (!handler) throw new CodedFailure(`command ${cmd} not found`, 'unknown_command');
    try {
      return await handler(args);
    } catch (reason) {
      throw typeof reason === 'string' ? new CodedFailure(reason, 'failed') : reason;
    }
  };
  const bridge: HostBridge = {
    invoke(cmd, args) {
      return answer(cmd, args).catch((reason: unknown) => {
        throw reason instanceof CodedFailure ? reason.message : reason;
      });
    },
    invokeWithCode(cmd, args) {
      return answer(cmd, args).catch((reason: unknown) => {
        throw reason instanceof CodedFailure ? { message: reason.message, code: reason.code } : reason;
      });
    },
    async listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
    async openUrl() {
      return null;
    },
    async platform() {
      throw 'the operating-system query is not enabled';
    },
  };
  globalThis.__ORVANE__ = bridge;
  return fake;
}

export function uninstallFakeBridge(): void {
  delete globalThis.__ORVANE__;
}
