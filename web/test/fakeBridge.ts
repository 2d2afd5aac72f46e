// A fake host bridge for unit tests: records every call and answers from
// handlers. A handler that throws a string rejects with that bare sentence,
// as the real host does.
import type { HostBridge } from '@/core/host';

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
  const bridge: HostBridge = {
    async invoke(cmd, args) {
      fake.calls.push({ cmd, args });
      const handler = fake.handlers[cmd];
      if (!handler) throw `command ${cmd} not found`;
      return await handler(args);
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
