// The backend's streamed agent reply: an event stream in the answer to a POST.
// The event name and an unfinished line are carried from one read to the
// next, since the backend's frames split anywhere. HTTP refusals become one
// "error" event; only a network failure before the answer throws.
import { type BackendClient, backendClient, detailOf } from './client';

export interface StreamEvent {
  event: string;
  data: unknown;
}

/** The events of a body, parsed line by line as they arrive. */
export async function* parseEventStream(body: ReadableStream<Uint8Array>): AsyncGenerator<StreamEvent, void, undefined> {
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  let buffer = '';
  let name = '';
  let finished = false;
  function* take(line: string): Generator<StreamEvent> {
    const text = line.endsWith('\r') ? line.slice(0, -1) : line;
    if (text.startsWith('event: ')) {
      name = text.slice(7).trim();
    } else if (text.startsWith('data: ')) {
      let data: unknown;
      try {
        data = JSON.parse(text.slice(6));
      } catch {
        return; // not JSON: skipped, the stream goes on
      }
      yield { event: name, data };
      name = '';
    } else if (text === '') {
      name = '';
    }
  }
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      const lines = buffer.split('\n');
      buffer = lines.pop() ?? '';
      for (const line of lines) yield* take(line);
    }
    finished = true;
    buffer += decoder.decode();
    if (buffer !== '') yield* take(buffer);
  } finally {
    if (!finished) reader.cancel().catch(() => {});
    reader.releaseLock();
  }
}

const STREAM_PATH = '/api/agent/execute/stream';

/** Sends the command to the backend agent and yields its stream events. */
export async function* streamAgentCommand(
  command: string,
  sessionId: string,
  client: BackendClient = backendClient(),
): AsyncGenerator<StreamEvent, void, undefined> {
  const body = JSON.stringify(sessionId ? { command, session_id: sessionId } : { command });
  const post = (token: string | null) =>
    client.fetch(`${client.baseUrl()}${STREAM_PATH}`, {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        Accept: 'text/event-stream',
        ...(token ? { Authorization: `Bearer ${token}` } : {}),
      },
      body,
      credentials: 'omit',
      cache: 'no-store',
    });

  let response = await post(client.getAccessToken());
  if (response.status === 401 && (await client.recoverSession())) {
    response.body?.cancel().catch(() => {});
    response = await post(client.getAccessToken());
  }
  if (!response.ok || !response.body) {
    let detail: string | undefined;
    try {
      detail = detailOf(JSON.parse(await response.text()));
    } catch {
      detail = undefined;
    }
    if (response.status === 401) await client.endSession();
    yield { event: 'error', data: { message: detail || 'Request failed' } };
    return;
  }
  yield* parseEventStream(response.body);
}
