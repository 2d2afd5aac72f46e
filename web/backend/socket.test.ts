// The shared agent socket with a scripted WebSocket and fake timers: the
// address, heartbeats, sharing between callers, the reconnect schedule and
// the words of every report.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CANNOT_CONNECT,
  closeText,
  createAgentSocket,
  INVALID_DATA,
  NOT_CONNECTED,
  SESSION_EXPIRED_TEXT,
  socketAddress,
  type SocketCaller,
  type SocketLike,
} from './socket';

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: string[] = [];
  closedWith: [number?, string?] | null = null;
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onerror: SocketLike['onerror'] = null;
  onclose: SocketLike['onclose'] = null;
  constructor(readonly url: string) {}
  send(data: string) {
    this.sent.push(data);
  }
  close(code?: number, reason?: string) {
    this.closedWith = [code, reason];
    this.drop(code ?? 1005, reason ?? '');
  }
  accept() {
    this.readyState = 1;
    this.onopen?.({});
  }
  receive(data: unknown) {
    this.onmessage?.({ data: typeof data === 'string' ? data : JSON.stringify(data) });
  }
  drop(code: number, reason = '') {
    this.readyState = 3;
    this.onclose?.({ code, reason });
  }
}

let sockets: FakeSocket[];
let lines: string[];
let recover: ReturnType<typeof vi.fn<() => Promise<boolean>>>;

function make(token: string | null = 'tok-123') {
  return createAgentSocket({
    baseUrl: () => 'wss://backend.test/ws/',
    token: () => token,
    recoverSession: recover,
    open: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    log: (line) => lines.push(line),
  });
}

function caller(): SocketCaller & { messages: unknown[]; errors: Array<string | null> } {
  const c = {
    messages: [] as unknown[],
    errors: [] as Array<string | null>,
    onMessage: (m: unknown) => void c.messages.push(m),
    onError: (e: string | null) => void c.errors.push(e),
  };
  return c;
}

const last = () => sockets[sockets.length - 1];

beforeEach(() => {
  vi.useFakeTimers();
  sockets = [];
  lines = [];
  recover = vi.fn(async () => false);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('socket address', () => {
  it.each<[string, string | null, string, string]>([
    ['wss://b.test/ws', 'tok', 's1', 'wss://b.test/api/ws?token=tok&session_id=s1'],
    ['wss://b.test/api/ws/', null, 's1', 'wss://b.test/api/ws?session_id=s1'],
    ['ws://127.0.0.1:9/', 'a b', '', 'ws://127.0.0.1:9/api/ws?token=a+b'],
  ])('%s', (base, token, session, expected) => {
    expect(socketAddress(base, token, session)).toBe(expected);
  });

  it('logs the address only with the token redacted', () => {
    const socket = make();
    socket.connect(caller(), 'sess-1');
    last().accept();
    expect(last().url).toBe('wss://backend.test/api/ws?token=tok-123&session_id=sess-1');
    expect(lines).toEqual([
      '[WebSocket] connecting to wss://backend.test/api/ws?token=[redacted]&session_id=sess-1',
      '[WebSocket] connected (session=sess-1)',
    ]);
    expect(lines.join('\n')).not.toContain('tok-123');
  });
});

describe('messages', () => {
  it('answers a heartbeat with a pong that no callback sees, and gives every other message to every caller', () => {
    const socket = make();
    const a = caller();
    const b = caller();
    socket.connect(a, 's');
    socket.connect(b, 's');
    expect(sockets).toHaveLength(1);
    last().accept();
    last().receive({ type: 'heartbeat' });
    last().receive({ type: 'agent_token', data: { token: 'x' } });
    last().receive('{not json');
    expect(last().sent).toEqual(['{"type":"pong"}']);
    expect(a.messages).toEqual([{ type: 'agent_token', data: { token: 'x' } }]);
    expect(b.messages).toEqual(a.messages);
    expect(a.errors).toContain(INVALID_DATA);
  });

  it('sends only while open', () => {
    const socket = make();
    const a = caller();
    socket.connect(a, 's');
    socket.send(a, { type: 'prompt_response', prompt_id: 'p', option_id: 'o' });
    expect(a.errors).toEqual([null, NOT_CONNECTED]);
    last().accept();
    socket.send(a, { type: 'prompt_response', prompt_id: 'p', option_id: 'o' });
    expect(last().sent).toEqual(['{"type":"prompt_response","prompt_id":"p","option_id":"o"}']);
  });

  it('reconnects for a new session id and closes the old socket as replaced', () => {
    const socket = make();
    const a = caller();
    socket.connect(a, 's1');
    last().accept();
    socket.connect(a, 's2');
    expect(sockets).toHaveLength(2);
    expect(sockets[0].closedWith).toEqual([1000, 'socket replaced']);
    expect(last().url).toContain('session_id=s2');
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(2);
  });

  it('closes when the last caller leaves, and not before', () => {
    const socket = make();
    const a = caller();
    const b = caller();
    socket.connect(a, 's');
    socket.connect(b, 's');
    last().accept();
    socket.disconnect(a);
    expect(socket.isConnected()).toBe(true);
    socket.disconnect(b);
    expect(socket.isConnected()).toBe(false);
    expect(last().closedWith?.[0]).toBe(1000);
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
    expect(b.errors).toEqual([null]);
  });
});

describe('reconnects', () => {
  it('retries a socket closed with 1006 after 1, 2, 4, 8 and 16 s, then reports the sixth close', async () => {
    const socket = make();
    const a = caller();
    socket.connect(a, 's');
    const waits: number[] = [];
    for (let attempt = 0; attempt < 5; attempt += 1) {
      const before = sockets.length;
      last().drop(1006);
      await vi.advanceTimersByTimeAsync(0);
      let waited = 0;
      while (sockets.length === before) {
        await vi.advanceTimersByTimeAsync(250);
        waited += 250;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000]);
    last().drop(1006);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sockets).toHaveLength(6);
    expect(a.errors[a.errors.length - 1]).toBe('WebSocket closed unexpectedly (code 1006)');
  });

  it('starts the schedule over once a socket opens', async () => {
    const socket = make();
    socket.connect(caller(), 's');
    last().drop(1006);
    await vi.advanceTimersByTimeAsync(1000);
    last().drop(1006);
    await vi.advanceTimersByTimeAsync(2000);
    last().accept();
    last().drop(1006);
    await vi.advanceTimersByTimeAsync(999);
    expect(sockets).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(sockets).toHaveLength(4);
  });

  it('recovers the session when the token is refused (1008) and reconnects at once on the schedule', async () => {
    recover.mockResolvedValue(true);
    const socket = make();
    const a = caller();
    socket.connect(a, 's');
    last().accept();
    last().drop(1008, 'token expired');
    await vi.advanceTimersByTimeAsync(1000);
    expect(recover).toHaveBeenCalledTimes(1);
    expect(sockets).toHaveLength(2);
  });

  it('stops with "Session expired" when the refused token cannot be recovered', async () => {
    const socket = make();
    const a = caller();
    socket.connect(a, 's');
    last().drop(1008, 'bad token');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sockets).toHaveLength(1);
    expect(a.errors[a.errors.length - 1]).toBe(SESSION_EXPIRED_TEXT);
  });

  it('reports a socket that cannot connect', () => {
    const socket = make();
    const a = caller();
    socket.connect(a, 's');
    last().onerror?.({});
    expect(a.errors).toEqual([null, CANNOT_CONNECT]);
  });
});

describe('close texts', () => {
  it.each<[number, string, string]>([
    [1008, '', 'WebSocket authentication failed'],
    [1008, 'expired token', 'expired token'],
    [1002, '', 'WebSocket session_id is required'],
    [1011, 'server error', 'WebSocket closed: server error (code 1011)'],
    [1006, '', 'WebSocket closed unexpectedly (code 1006)'],
  ])('%i %s', (code, reason, text) => {
    expect(closeText(code, reason)).toBe(text);
  });
});
