// Local fake servers a test file starts, each closed after the test that
// started it, so no test leaves a listener behind for the next.
import { afterEach } from 'vitest';

/** `start`, with every server it starts closed after the current test. Call at the top of a test file. */
export function closedAfterEach<A extends unknown[], S extends { close(): Promise<void> }>(
  start: (...args: A) => Promise<S>,
): (...args: A) => Promise<S> {
  const started: S[] = [];
  afterEach(async () => {
    await Promise.all(started.splice(0).map((server) => server.close()));
  });
  return async (...args) => {
    const server = await start(...args);
    started.push(server);
    return server;
  };
}
