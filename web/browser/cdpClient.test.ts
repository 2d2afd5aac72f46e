// The DevTools client against a scripted socket and fetch: endpoint rules,
// message matching, time-outs, closing, and what each command sends.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CdpClient, CdpError, NOT_RESPONDING, type CdpSocket, type CdpTarget } from './cdpClient';

type Listener = (event: { data: unknown }) => void;

class FakeSocket implements CdpSocket {
  readyState = 0;
  sent: { id: number; method: string; params: Record<string, unknown> }[] = [];
  closed = false;
  private listeners = new Map<string, Listener[]>();
  constructor(readonly url: string) {}
  addEventListener(type: string, listener: Listener): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  send(data: string): void {
    this.sent.push(JSON.parse(data));
  }
  close(): void {
    this.closed = true;
    this.readyState = 3;
  }
  emit(type: string, data?: unknown): void {
    if (type === 'open') this.readyState = 1;
    if (type === 'close') this.readyState = 3;
    for (const listener of this.listeners.get(type) ?? []) listener({ data });
  }
  answer(id: number, result: unknown): void {
    this.emit('message', JSON.stringify({ id, result }));
  }
}

const tab: CdpTarget = { id: 'T1', type: 'page', url: 'about:blank', webSocketDebuggerUrl: 'ws://127.0.0.1:9222/devtools/page/T1' };

function setup(options: { timeoutMs?: number; autoOpen?: boolean; autoAnswer?: (method: string, params: Record<string, unknown>) => unknown } = {}) {
  const sockets: FakeSocket[] = [];
  const client = new CdpClient({
    timeoutMs: options.timeoutMs ?? 1000,
    fetchFn: vi.fn(),
    socketFactory: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      if (options.autoOpen !== false) queueMicrotask(() => socket.emit('open'));
      if (options.autoAnswer) {
        const send = socket.send.bind(socket);
        socket.send = (data: string) => {
          send(data);
          const { id, method, params } = JSON.parse(data);
          queueMicrotask(() => socket.answer(id, options.autoAnswer!(method, params)));
        };
      }
      return socket;
    },
  });
  return { client, sockets };
}

async function flush(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

describe('HTTP endpoints', () => {
  function withFetch(answer: (url: string, init?: RequestInit) => Promise<Response>, extra: object = {}) {
    const calls: { url: string; init?: RequestInit }[] = [];
    const fetchFn = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      calls.push({ url: String(input), init });
      return answer(String(input), init);
    }) as unknown as typeof fetch;
    return { client: new CdpClient({ baseUrl: 'http://127.0.0.1:9333///', fetchFn, ...extra }), calls };
  }
  const json = (body: unknown, status = 200) => Promise.resolve(new Response(JSON.stringify(body), { status }));

  it('lists tabs of every type but drops those without an address', async () => {
    const { client, calls } = withFetch(() =>
      json([
        { id: 'a', type: 'page', url: 'https://a.example/' },
        { id: 'b', type: 'service_worker', url: 'https://b.example/sw.js' },
        { id: 'c', url: 'about:blank', webSocketDebuggerUrl: 'ws://x' },
        { id: 'd', type: 'page', url: '' },
        { id: 'e', url: 'https://no-type.example/' },
      ]),
    );
    expect((await client.tabs()).map((t) => t.id)).toEqual(['a', 'b', 'c']);
    expect(calls[0].url).toBe('http://127.0.0.1:9333/json/list');
  });

  it('opens, closes and activates tabs with the right requests', async () => {
    const { client, calls } = withFetch((url) =>
      url.includes('/json/new') ? json({ id: 'N', url: 'x' }) : Promise.resolve(new Response('Target is closing')),
    );
    expect(await client.newTab('https://ex.example/?q=a b&c=d')).toEqual({ id: 'N', url: 'x' });
    await client.newTab();
    await client.closeTab('id/with space');
    await client.activateTab({ id: 'A&B', url: 'x' });
    expect(calls.map((c) => [c.init?.method ?? 'GET', c.url])).toEqual([
      ['PUT', 'http://127.0.0.1:9333/json/new?https%3A%2F%2Fex.example%2F%3Fq%3Da%20b%26c%3Dd'],
      ['PUT', 'http://127.0.0.1:9333/json/new?about%3Ablank'],
      ['GET', 'http://127.0.0.1:9333/json/close/id%2Fwith%20space'],
      ['GET', 'http://127.0.0.1:9333/json/activate/A%26B'],
    ]);
  });

  it('reports an unreachable browser and a refused request as sentences', async () => {
    const down = withFetch(() => Promise.reject(new TypeError('fetch failed')));
    await expect(down.client.tabs()).rejects.toEqual(new CdpError(NOT_RESPONDING));
    expect(down.calls).toHaveLength(1);
    const refused = withFetch(() => json({}, 500));
    await expect(refused.client.tabs()).rejects.toThrow('Chrome answered HTTP 500 for /json/list.');
  });

  it('keeps retrying a refused connection for the connect wait, 250 ms apart', async () => {
    vi.useFakeTimers();
    try {
      let failures = 12;
      const { client, calls } = withFetch(
        () => (failures-- > 0 ? Promise.reject(new TypeError('refused')) : json([])),
        { connectWaitMs: 8000 },
      );
      const listed = client.tabs();
      await vi.advanceTimersByTimeAsync(3000);
      expect(await listed).toEqual([]);
      expect(calls).toHaveLength(13);

      failures = 1000;
      const never = client.tabs().catch((e: Error) => e.message);
      await vi.advanceTimersByTimeAsync(8500);
      expect(await never).toBe(NOT_RESPONDING);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the endpoint check', () => {
  const ROGUE =
    '127.0.0.1:9222 is answered by a browser or program that this app did not start, so the agent will not drive it. Close that program and retry.';

  function checked(answers: Array<boolean | string>, extra: object = {}) {
    const fetchFn = vi.fn(async () => new Response('[]')) as unknown as typeof fetch;
    const sockets: string[] = [];
    const checkEndpoint = vi.fn(async () => {
      const next = answers.length > 1 ? answers.shift()! : answers[0];
      // The host refuses with a bare sentence, as a rejection.
      if (typeof next === 'string') throw next;
      return next;
    });
    const client = new CdpClient({
      fetchFn,
      checkEndpoint,
      socketFactory: (url) => {
        sockets.push(url);
        const socket = new FakeSocket(url);
        queueMicrotask(() => socket.emit('open'));
        return socket;
      },
      timeoutMs: 50,
      ...extra,
    });
    return { client, fetchFn, checkEndpoint, sockets };
  }

  it('sends nothing to a listener the app did not start, over HTTP or a socket', async () => {
    const { client, fetchFn, checkEndpoint, sockets } = checked([ROGUE]);
    await expect(client.tabs()).rejects.toEqual(new CdpError(ROGUE));
    await expect(client.newTab('https://secret.example/')).rejects.toEqual(new CdpError(ROGUE));
    await expect(client.typeText(tab, 'password')).rejects.toEqual(new CdpError(ROGUE));
    expect(fetchFn).not.toHaveBeenCalled();
    expect(sockets).toEqual([]);
    // A refusal is not remembered: the next call asks again.
    expect(checkEndpoint).toHaveBeenCalledTimes(3);
  });

  it('asks once per client when the browser is the one the app started', async () => {
    const { client, fetchFn, checkEndpoint } = checked([true]);
    await client.tabs();
    await client.tabs();
    await client.send(tab, 'A.b').catch(() => undefined);
    expect(checkEndpoint).toHaveBeenCalledTimes(1);
    expect(fetchFn).toHaveBeenCalledTimes(2);
  });

  it('waits for a browser that is still starting like a connection, then checks what came', async () => {
    vi.useFakeTimers();
    try {
      const starting = checked([false, false, false, true], { connectWaitMs: 8000 });
      const listed = starting.client.tabs();
      await vi.advanceTimersByTimeAsync(1000);
      expect(await listed).toEqual([]);
      expect(starting.checkEndpoint).toHaveBeenCalledTimes(4);

      const taken = checked([false, false, ROGUE], { connectWaitMs: 8000 });
      const refused = taken.client.tabs().catch((e: Error) => e.message);
      await vi.advanceTimersByTimeAsync(1000);
      expect(await refused).toBe(ROGUE);
      expect(taken.fetchFn).not.toHaveBeenCalled();

      const silent = checked([false], { connectWaitMs: 0 });
      await expect(silent.client.tabs()).rejects.toEqual(new CdpError(NOT_RESPONDING));
      expect(silent.fetchFn).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('protocol messages', () => {
  it('matches answers by id, in any order, and ignores events and strangers', async () => {
    const { client, sockets } = setup();
    const first = client.send(tab, 'A.one');
    const second = client.send(tab, 'A.two', { k: 1 });
    await flush();
    const [socket] = sockets;
    expect(socket.url).toBe(tab.webSocketDebuggerUrl);
    await vi.waitFor(() => expect(socket.sent).toHaveLength(2));
    const [a, b] = socket.sent;
    expect(b.id).toBe(a.id + 1);
    expect(b).toEqual({ id: a.id + 1, method: 'A.two', params: { k: 1 } });
    socket.emit('message', 'not json');
    socket.emit('message', JSON.stringify({ method: 'Page.loadEventFired', params: {} }));
    socket.answer(999, 'nobody asked');
    socket.answer(b.id, 'two');
    socket.emit('message', JSON.stringify({ id: a.id, error: { message: 'No such method' } }));
    await expect(second).resolves.toBe('two');
    await expect(first).rejects.toEqual(new CdpError('CDP error: No such method'));
    expect(sockets).toHaveLength(1);
  });

  it('hands protocol events to the caller that asked for them, with the tab they came from', async () => {
    const events: Array<[string, string, unknown]> = [];
    const sockets: FakeSocket[] = [];
    const client = new CdpClient({
      timeoutMs: 1000,
      fetchFn: vi.fn(),
      onEvent: (tabId, method, params) => events.push([tabId, method, params]),
      socketFactory: (url) => {
        const socket = new FakeSocket(url);
        sockets.push(socket);
        queueMicrotask(() => socket.emit('open'));
        return socket;
      },
    });
    const other: CdpTarget = { ...tab, id: 'T2', webSocketDebuggerUrl: 'ws://127.0.0.1:9222/devtools/page/T2' };
    const enabled = [client.send(tab, 'Page.enable'), client.send(other, 'Page.enable')];
    await vi.waitFor(() => expect(sockets.map((s) => s.sent.length)).toEqual([1, 1]));
    expect([client.isOpen('T1'), client.isOpen('T9')]).toEqual([true, false]);
    sockets[1].emit('message', JSON.stringify({ method: 'Page.javascriptDialogOpening', params: { type: 'alert', message: 'Hi' } }));
    sockets[0].emit('message', JSON.stringify({ method: 'Page.javascriptDialogClosed', params: { result: true } }));
    // An answer is never an event, even with a method name beside its id.
    sockets[0].emit('message', JSON.stringify({ id: sockets[0].sent[0].id, method: 'Page.enable', result: {} }));
    sockets[1].answer(sockets[1].sent[0].id, {});
    await Promise.all(enabled);
    expect(events).toEqual([
      ['T2', 'Page.javascriptDialogOpening', { type: 'alert', message: 'Hi' }],
      ['T1', 'Page.javascriptDialogClosed', { result: true }],
    ]);
    client.close();
    expect(client.isOpen('T1')).toBe(false);
  });

  it('times out an unanswered command and an unopened socket', async () => {
    const { client } = setup({ timeoutMs: 50 });
    await expect(client.send(tab, 'Slow.call')).rejects.toThrow("CDP 'Slow.call' timed out.");
    const never = setup({ timeoutMs: 50, autoOpen: false });
    await expect(never.client.send(tab, 'X.y')).rejects.toThrow('CDP socket connect timed out.');
    const failing = setup({ autoOpen: false });
    const sent = failing.client.send(tab, 'X.y');
    await flush();
    failing.sockets[0].emit('error');
    await expect(sent).rejects.toThrow('CDP socket failed to connect.');
  });

  it('fails waiting requests at once when the socket closes, and replaces a dead socket', async () => {
    const { client, sockets } = setup({ timeoutMs: 60000 });
    const waiting = client.send(tab, 'Page.navigate', { url: 'https://x.example/' });
    await vi.waitFor(() => expect(sockets[0]?.sent).toHaveLength(1));
    sockets[0].emit('close');
    await expect(waiting).rejects.toThrow(
      "The browser closed the DevTools connection before answering 'Page.navigate'.",
    );
    const next = client.send(tab, 'Page.reload');
    await vi.waitFor(() => expect(sockets[1]?.sent).toHaveLength(1));
    expect(sockets[0].closed || sockets[0].readyState === 3).toBe(true);
    sockets[1].answer(sockets[1].sent[0].id, {});
    await expect(next).resolves.toEqual({});
  });

  it('closes a replaced socket instead of leaking it', async () => {
    const { client, sockets } = setup();
    const first = client.send(tab, 'A.b');
    await vi.waitFor(() => expect(sockets[0]?.sent).toHaveLength(1));
    sockets[0].answer(sockets[0].sent[0].id, 1);
    await first;
    sockets[0].readyState = 2; // closing, no close event yet
    const second = client.send(tab, 'A.c');
    await vi.waitFor(() => expect(sockets[1]?.sent).toHaveLength(1));
    expect(sockets[0].closed).toBe(true);
    sockets[1].answer(sockets[1].sent[0].id, 2);
    await expect(second).resolves.toBe(2);
  });

  it('close rejects what is waiting and closes every socket', async () => {
    const { client, sockets } = setup({ timeoutMs: 60000 });
    const other = { ...tab, id: 'T2', webSocketDebuggerUrl: 'ws://127.0.0.1:9222/devtools/page/T2' };
    const one = client.send(tab, 'A.b');
    const two = client.send(other, 'C.d');
    await vi.waitFor(() => expect(sockets.every((s) => s.sent.length === 1) && sockets.length === 2).toBe(true));
    client.close();
    await expect(one).rejects.toThrow("CDP 'A.b' was abandoned: The DevTools client was closed.");
    await expect(two).rejects.toBeInstanceOf(CdpError);
    expect(sockets.map((s) => s.closed)).toEqual([true, true]);
  });

  it('says so when the runtime has no WebSocket', async () => {
    const saved = globalThis.WebSocket;
    // @ts-expect-error removing the global for this test
    delete globalThis.WebSocket;
    try {
      await expect(new CdpClient({ timeoutMs: 50 }).send(tab, 'A.b')).rejects.toEqual(
        new CdpError('WebSocket is unavailable in this runtime.'),
      );
    } finally {
      globalThis.WebSocket = saved;
    }
  });
});

describe('commands', () => {
  let calls: { method: string; params: Record<string, unknown> }[];
  let answers: Record<string, unknown>;
  let client: CdpClient;
  beforeEach(() => {
    calls = [];
    answers = {};
    client = setup({
      autoAnswer: (method, params) => {
        calls.push({ method, params });
        return answers[method] ?? {};
      },
    }).client;
  });
  afterEach(() => client.close());

  it('sends each input command with its parameters', async () => {
    await client.clickAt(tab, 10.4, 20.6);
    await client.doubleClickAt(tab, 1, 2);
    await client.hoverAt(tab, 3.5, 4.4);
    await client.scroll(tab, 5.2, 6, -1.5, 300);
    await client.keyPress(tab, 'Enter');
    await client.keyPress(tab, 'ArrowDown', 'ArrowDown');
    await client.keyPress(tab, 'é');
    await client.typeText(tab, 'héllo😀');
    expect(calls).toEqual([
      { method: 'Input.dispatchMouseEvent', params: { type: 'mousePressed', x: 10, y: 21, button: 'left', clickCount: 1 } },
      { method: 'Input.dispatchMouseEvent', params: { type: 'mouseReleased', x: 10, y: 21, button: 'left', clickCount: 1 } },
      { method: 'Input.dispatchMouseEvent', params: { type: 'mousePressed', x: 1, y: 2, button: 'left', clickCount: 1 } },
      { method: 'Input.dispatchMouseEvent', params: { type: 'mouseReleased', x: 1, y: 2, button: 'left', clickCount: 1 } },
      { method: 'Input.dispatchMouseEvent', params: { type: 'mousePressed', x: 1, y: 2, button: 'left', clickCount: 2 } },
      { method: 'Input.dispatchMouseEvent', params: { type: 'mouseReleased', x: 1, y: 2, button: 'left', clickCount: 2 } },
      { method: 'Input.dispatchMouseEvent', params: { type: 'mouseMoved', x: 4, y: 4 } },
      { method: 'Input.dispatchMouseEvent', params: { type: 'mouseWheel', x: 5, y: 6, deltaX: -1.5, deltaY: 300 } },
      { method: 'Input.dispatchKeyEvent', params: { type: 'keyDown', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13, text: '\r', unmodifiedText: '\r' } },
      { method: 'Input.dispatchKeyEvent', params: { type: 'keyUp', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13 } },
      { method: 'Input.dispatchKeyEvent', params: { type: 'keyDown', key: 'ArrowDown', code: 'ArrowDown', windowsVirtualKeyCode: 40, nativeVirtualKeyCode: 40 } },
      { method: 'Input.dispatchKeyEvent', params: { type: 'keyUp', key: 'ArrowDown', code: 'ArrowDown', windowsVirtualKeyCode: 40, nativeVirtualKeyCode: 40 } },
      { method: 'Input.dispatchKeyEvent', params: { type: 'keyDown', key: 'é', code: 'é', text: 'é', unmodifiedText: 'é' } },
      { method: 'Input.dispatchKeyEvent', params: { type: 'keyUp', key: 'é', code: 'é' } },
      ...['h', 'é', 'l', 'l', 'o', '😀'].map((text) => ({ method: 'Input.dispatchKeyEvent', params: { type: 'char', text } })),
    ]);
  });

  it('refuses bad coordinates and addresses before sending anything', async () => {
    const cases: [() => Promise<unknown>, string][] = [
      [() => client.clickAt(tab, -1, 5), 'Click coordinates must be non-negative numbers.'],
      [() => client.clickAt(tab, NaN, 5), 'Click coordinates must be non-negative numbers.'],
      [() => client.hoverAt(tab, 1, Infinity), 'Hover coordinates must be non-negative numbers.'],
      [() => client.navigate(tab, 'file:///etc/passwd'), 'Only http(s) URLs can be opened.'],
      [() => client.navigate(tab, 'javascript:alert(1)'), 'Only http(s) URLs can be opened.'],
      [() => client.navigate(tab, ' https://x.example/'), 'Only http(s) URLs can be opened.'],
    ];
    for (const [call, message] of cases) await expect(call()).rejects.toEqual(new CdpError(message));
    expect(calls).toEqual([]);
    await client.navigate(tab, 'HTTPS://X.EXAMPLE/');
    expect(calls).toEqual([{ method: 'Page.navigate', params: { url: 'HTTPS://X.EXAMPLE/' } }]);
  });

  it('evaluates, screenshots and reports page-script failures by their first line', async () => {
    answers['Runtime.evaluate'] = { result: { type: 'number', value: 42 } };
    expect(await client.evaluate(tab, '6*7')).toBe(42);
    expect(calls[0].params).toEqual({ expression: '6*7', awaitPromise: true, returnByValue: true });

    const failures: [unknown, string][] = [
      [{ text: 'Uncaught', exception: { description: 'Error: No element matches #x\n    at <anonymous>:1:9' } }, 'Page script failed: Error: No element matches #x'],
      [{ text: 'Uncaught SyntaxError' }, 'Page script failed: Uncaught SyntaxError'],
      [{}, 'Page script failed: exception'],
    ];
    for (const [exceptionDetails, message] of failures) {
      answers['Runtime.evaluate'] = { result: {}, exceptionDetails };
      await expect(client.evaluate(tab, 'x')).rejects.toEqual(new CdpError(message));
    }

    answers['Page.captureScreenshot'] = { data: 'iVBORw0=' };
    expect(await client.screenshot(tab)).toBe('data:image/png;base64,iVBORw0=');
    expect(calls.at(-1)).toEqual({ method: 'Page.captureScreenshot', params: { format: 'png', quality: 90 } });
    answers['Page.captureScreenshot'] = {};
    await expect(client.screenshot(tab)).rejects.toThrow('Chrome returned an empty screenshot.');
  });

  it('puts values into page scripts only as JSON', async () => {
    answers['Runtime.evaluate'] = { result: { value: 'ok' } };
    const hostile = `'); alert(1); ('\`\${x}\u2028</script>`;
    await client.fill(tab, hostile, hostile);
    const expression = String(calls[0].params.expression);
    expect(expression.endsWith(`)(${JSON.stringify(hostile)}, ${JSON.stringify(hostile)})`)).toBe(true);
    // The script text itself parses, and the arguments arrive unchanged.
    const received = new Function('document', 'HTMLInputElement', 'HTMLTextAreaElement', 'Event',
      `var seen = []; document.querySelector = function (s) { seen.push(s); return { focus: function () {}, dispatchEvent: function () {} }; }; var text = ${expression}; return [seen[0], text];`);
    expect(received({}, class {}, class {}, class {})).toEqual([hostile, `filled ${hostile} with ${hostile.length} chars`]);
  });
});
