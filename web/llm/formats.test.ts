// @vitest-environment node
// Each wire format's request and frame reading, against a stubbed fetch that
// replays recorded bodies. The same paths run over real sockets in client.test.ts.
import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { streamChat } from './client';
import { LLMError } from './errors';
import { findProvider } from './providers';
import { textOf, type StreamPart } from './stream';
import type { ChatMessage, LLMConfig } from './types';
import { byteStream, bytes, chunkings } from '@/test/streams';

const BASE = 'https://provider.invalid/base';

interface Sent {
  url: string;
  headers: Record<string, string>;
  body: string;
}

function stubBody(chunks: Uint8Array[]): Sent[] {
  const sent: Sent[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      sent.push({ url, headers: init.headers as Record<string, string>, body: String(init.body) });
      return new Response(byteStream(chunks), { status: 200 });
    }),
  );
  return sent;
}

async function run(config: LLMConfig, body: string | Uint8Array[], messages: ChatMessage[] = [{ role: 'user', content: 'Hi' }]) {
  const sent = stubBody(typeof body === 'string' ? [bytes(body)] : body);
  const chunks: StreamPart[] = [];
  let error: unknown;
  try {
    for await (const chunk of streamChat(config, messages)) chunks.push(chunk);
  } catch (e) {
    error = e;
  }
  const text = textOf(chunks);
  return { sent, chunks, text, error };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const openai: LLMConfig = { provider: 'openai', apiKey: ' sk-test ', baseUrl: `${BASE}/` };
const anthropic: LLMConfig = { provider: 'anthropic', apiKey: 'sk-ant-test', baseUrl: BASE };
const google: LLMConfig = { provider: 'google', apiKey: 'AIza+te/st', baseUrl: BASE };
const ollama: LLMConfig = { provider: 'ollama', apiKey: 'never-sent', baseUrl: BASE };

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const NOT_DATA = 'https://example.com/cat.png';
const conversation: ChatMessage[] = [
  { role: 'system', content: 'Be brief.' },
  { role: 'user', content: 'What is this?', images: [PNG, NOT_DATA] },
  { role: 'assistant', content: 'A cat.' },
  { role: 'system', content: 'Answer in English.' },
  { role: 'user', content: '', images: [' data:image/jpeg;base64,/9j/4AA= '] },
];

describe('requests', () => {
  it('openai: chat completions with images as content parts and every message in order', async () => {
    const { sent } = await run(openai, 'data: [DONE]\n\n', conversation);
    expect(sent).toHaveLength(1);
    expect(sent[0].url).toBe(`${BASE}/chat/completions`);
    expect(sent[0].headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer sk-test' });
    expect(sent[0].body).toBe(
      JSON.stringify({
        model: 'gpt-4o',
        messages: [
          { role: 'system', content: 'Be brief.' },
          {
            role: 'user',
            content: [
              { type: 'text', text: 'What is this?' },
              { type: 'image_url', image_url: { url: PNG } },
              { type: 'image_url', image_url: { url: NOT_DATA } },
            ],
          },
          { role: 'assistant', content: 'A cat.' },
          { role: 'system', content: 'Answer in English.' },
          {
            role: 'user',
            content: [
              { type: 'text', text: '' },
              { type: 'image_url', image_url: { url: ' data:image/jpeg;base64,/9j/4AA= ' } },
            ],
          },
        ],
        stream: true,
        max_tokens: 8192,
      }),
    );
  });

  it('anthropic: key header, joined system text, well-formed images only', async () => {
    const { sent } = await run({ ...anthropic, model: ' claude-haiku-4-5 ' }, '', conversation);
    expect(sent[0].url).toBe(`${BASE}/v1/messages`);
    expect(sent[0].headers).toEqual({
      'Content-Type': 'application/json',
      'anthropic-version': '2023-06-01',
      'anthropic-dangerous-direct-browser-access': 'true',
      'x-api-key': 'sk-ant-test',
    });
    expect(sent[0].body).toBe(
      JSON.stringify({
        model: 'claude-haiku-4-5',
        max_tokens: 8192,
        stream: true,
        system: 'Be brief.\n\nAnswer in English.',
        messages: [
          {
            role: 'user',
            content: [
              { type: 'text', text: 'What is this?' },
              { type: 'image', source: { type: 'base64', media_type: 'image/png', data: 'iVBORw0KGgo=' } },
            ],
          },
          { role: 'assistant', content: 'A cat.' },
          {
            role: 'user',
            content: [{ type: 'image', source: { type: 'base64', media_type: 'image/jpeg', data: '/9j/4AA=' } }],
          },
        ],
      }),
    );
  });

  it('google: key in the query after alt=sse, model role, inline data, system instruction', async () => {
    const { sent } = await run(google, '', conversation);
    expect(sent[0].url).toBe(`${BASE}/models/gemini-2.5-flash:streamGenerateContent?alt=sse&key=AIza%2Bte%2Fst`);
    expect(sent[0].headers).toEqual({ 'Content-Type': 'application/json' });
    expect(sent[0].body).toBe(
      JSON.stringify({
        contents: [
          {
            role: 'user',
            parts: [{ text: 'What is this?' }, { inline_data: { mime_type: 'image/png', data: 'iVBORw0KGgo=' } }],
          },
          { role: 'model', parts: [{ text: 'A cat.' }] },
          { role: 'user', parts: [{ text: '' }, { inline_data: { mime_type: 'image/jpeg', data: '/9j/4AA=' } }] },
        ],
        systemInstruction: { parts: [{ text: 'Be brief.\n\nAnswer in English.' }] },
        generationConfig: { maxOutputTokens: 8192 },
      }),
    );
  });

  it('google: the model is URL-encoded into the path', async () => {
    const { sent } = await run({ ...google, model: 'tuned/my model' }, '');
    expect(sent[0].url).toBe(`${BASE}/models/tuned%2Fmy%20model:streamGenerateContent?alt=sse&key=AIza%2Bte%2Fst`);
  });

  it('ollama: no authorisation even with a key, base64 payloads, no output limit', async () => {
    const { sent } = await run(ollama, '', conversation);
    expect(sent[0].url).toBe(`${BASE}/api/chat`);
    expect(sent[0].headers).toEqual({ 'Content-Type': 'application/json' });
    expect(sent[0].body).toBe(
      JSON.stringify({
        model: 'llama3.1',
        messages: [
          { role: 'system', content: 'Be brief.' },
          { role: 'user', content: 'What is this?', images: ['iVBORw0KGgo=', NOT_DATA] },
          { role: 'assistant', content: 'A cat.' },
          { role: 'system', content: 'Answer in English.' },
          { role: 'user', content: '', images: ['/9j/4AA='] },
        ],
        stream: true,
      }),
    );
  });

  it('sends neither a system member nor a system instruction without system messages', async () => {
    const plain: ChatMessage[] = [{ role: 'user', content: 'Hi', images: [] }];
    const a = JSON.parse((await run(anthropic, '', plain)).sent[0].body);
    const g = JSON.parse((await run(google, '', plain)).sent[0].body);
    expect(Object.keys(a)).toEqual(['model', 'max_tokens', 'stream', 'messages']);
    expect(a.messages).toEqual([{ role: 'user', content: 'Hi' }]);
    expect(Object.keys(g)).toEqual(['contents', 'generationConfig']);
  });

  it('uses the table address and default model when the config leaves them blank', async () => {
    const cases: Array<[LLMConfig, string]> = [
      [{ provider: 'openai', apiKey: 'k', baseUrl: '  ', model: '' }, 'https://api.openai.com/v1/chat/completions'],
      [{ provider: 'anthropic', apiKey: 'k' }, 'https://api.anthropic.com/v1/messages'],
      [
        { provider: 'google', apiKey: 'k' },
        'https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse&key=k',
      ],
      [{ provider: 'groq', apiKey: 'k' }, 'https://api.groq.com/openai/v1/chat/completions'],
      [{ provider: 'perplexity', apiKey: 'k' }, 'https://api.perplexity.ai/chat/completions'],
      [{ provider: 'ollama' }, 'http://localhost:11434/api/chat'],
    ];
    for (const [config, url] of cases) {
      const { sent } = await run(config, '');
      expect(sent[0].url).toBe(url);
    }
  });
});

function fixture(name: string): Uint8Array {
  return new Uint8Array(readFileSync(new URL(`./__fixtures__/${name}`, import.meta.url)));
}

describe('recorded streams', () => {
  const googleLf = fixture('google.sse');
  const googleCrLf = bytes(new TextDecoder().decode(googleLf).replace(/\n/g, '\r\n'));
  const cases: Array<{ name: string; config: LLMConfig; body: Uint8Array; text: string }> = [
    { name: 'openai', config: openai, body: fixture('openai.sse'), text: 'Grüße aus Köln 🚀 — 東京' },
    { name: 'anthropic', config: anthropic, body: fixture('anthropic.sse'), text: 'こんにちは, Welt 👋' },
    { name: 'google', config: google, body: googleLf, text: 'Ça va très bien — merci 🌍!' },
    { name: 'google with CRLF', config: google, body: googleCrLf, text: 'Ça va très bien — merci 🌍!' },
    { name: 'ollama', config: ollama, body: fixture('ollama.ndjson'), text: 'Hallo Welt ✓ — ñandú' },
  ];

  it.each(cases)('$name: same text and one end marker however the body is cut', async ({ config, body, text }) => {
    for (const { name, chunks } of chunkings(body)) {
      const result = await run(config, chunks);
      expect(result.error, name).toBeUndefined();
      expect(result.text, name).toBe(text);
      expect(result.chunks.at(-1), name).toEqual({ type: 'finish' });
      expect(result.chunks.filter((c) => c.type === 'finish'), name).toHaveLength(1);
    }
  });
});

describe('frames', () => {
  interface FrameCase {
    name: string;
    config: LLMConfig;
    body: string;
    text: string;
    error?: { code: string; message: string; retryable?: boolean };
    skipped?: string;
    /** The end marker, when not the plain one. */
    finish?: StreamPart;
  }
  const oa = (o: unknown) => `data: ${JSON.stringify(o)}\n\n`;
  const delta = (content: unknown, finish: string | null = null) =>
    oa({ choices: [{ index: 0, delta: { content }, finish_reason: finish }] });
  const an = (o: unknown) => `event: x\ndata: ${JSON.stringify(o)}\n\n`;
  const anText = (text: string) => an({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } });
  const gm = (o: unknown) => `data: ${JSON.stringify(o)}\r\n\r\n`;
  const gmText = (text: string, finishReason?: string) =>
    gm({ candidates: [{ content: { parts: [{ text }], role: 'model' }, finishReason }] });
  const ol = (o: unknown) => `${JSON.stringify(o)}\n`;
  const olText = (content: string, done = false) => ol({ message: { role: 'assistant', content }, done });

  const cases: FrameCase[] = [
    {
      name: 'openai: an error member ends the stream with the trimmed message',
      config: openai,
      body: delta('Hi') + oa({ error: { message: '  Overloaded,\n retry  ' } }) + delta('never'),
      text: 'Hi',
      error: { code: 'upstream_error', message: 'OpenAI reported an error mid-stream: Overloaded,\n retry' },
    },
    {
      name: 'openai: an error without a message text',
      config: { ...openai, provider: 'groq' },
      body: oa({ error: { code: 500, message: '' } }),
      text: '',
      error: { code: 'upstream_error', message: 'Groq reported an error mid-stream: unknown provider error' },
    },
    {
      name: 'openai: a content-filter stop comes after the text of its frame',
      config: openai,
      body: delta('Par') + delta('tial', 'content_filter') + 'data: [DONE]\n\n',
      text: 'Partial',
      error: { code: 'content_filtered', message: 'The provider blocked this response under its content policy.' },
    },
    {
      name: 'openai: a finish reason without [DONE] ends whole; empty and non-text deltas add nothing',
      config: openai,
      body: delta('') + delta(null) + delta('A') + oa({ choices: [] }) + oa({ object: 'ping' }) + delta('B', 'stop'),
      text: 'AB',
    },
    {
      name: 'openai: nothing after [DONE] is read',
      config: openai,
      body: delta('A') + 'data: [DONE]\n\n' + delta('B'),
      text: 'A',
    },
    {
      name: 'openai: an unparseable frame is skipped',
      config: { ...openai, provider: 'mistral' },
      body: delta('A') + 'data: {"choices":\n\n' + delta('B', 'stop'),
      text: 'AB',
      skipped: 'Skipped an unparseable stream frame',
    },
    {
      name: 'anthropic: an error frame with its message',
      config: anthropic,
      body: anText('Hi') + an({ type: 'error', error: { type: 'overloaded_error', message: 'Overloaded' } }) + anText('x'),
      text: 'Hi',
      error: { code: 'upstream_error', message: 'Overloaded' },
    },
    {
      name: 'anthropic: an error frame without a message',
      config: anthropic,
      body: an({ type: 'error' }),
      text: '',
      error: { code: 'upstream_error', message: 'Anthropic reported an error mid-stream.' },
    },
    {
      name: 'anthropic: message_stop ends; other frame types carry no text',
      config: anthropic,
      body:
        an({ type: 'content_block_start', content_block: { type: 'text', text: 'no' } }) +
        anText('A') +
        an({ type: 'content_block_delta', delta: { type: 'input_json_delta', partial_json: '{}' } }) +
        an({ type: 'message_stop' }) +
        anText('B'),
      text: 'A',
    },
    {
      name: 'anthropic: an unparseable frame is skipped',
      config: anthropic,
      body: anText('A') + 'data: [DONE]\n\n' + anText('B') + an({ type: 'message_stop' }),
      text: 'AB',
      skipped: 'Skipped an unparseable Anthropic frame',
    },
    ...['SAFETY', 'BLOCKLIST', 'PROHIBITED_CONTENT', 'SPII', 'IMAGE_SAFETY'].map((reason) => ({
      name: `google: finish reason ${reason} is a content-policy stop`,
      config: google,
      body: gmText('Some') + gmText(' text', reason) + gmText(' more'),
      text: 'Some text',
      error: { code: 'content_filtered', message: 'Gemini blocked this response under its safety policy.' },
    })),
    {
      name: 'google: a prompt refused outright is a content-policy stop',
      config: google,
      body: gm({ promptFeedback: { blockReason: 'PROHIBITED_CONTENT' } }),
      text: '',
      error: { code: 'content_filtered', message: 'Gemini blocked this response under its safety policy.' },
    },
    {
      name: 'google: [DONE] and other finish reasons do not stop the stream',
      config: google,
      body: gmText('A', 'MAX_TOKENS') + 'data: [DONE]\r\n\r\n' + gmText('B', 'STOP'),
      text: 'AB',
    },
    // An answer the output limit cut keeps its text and says so in its end marker.
    ...(
      [
        ['openai: finish reason length', openai, delta('A') + delta('B', 'length') + 'data: [DONE]\n\n'],
        ['openai: finish reason length, then a usage frame, without [DONE]', openai, delta('A') + delta('B', 'length') + oa({ choices: [], usage: {} })],
        ['anthropic: stop reason max_tokens', anthropic, anText('A') + anText('B') + an({ type: 'message_delta', delta: { stop_reason: 'max_tokens' } }) + an({ type: 'message_stop' })],
        ['google: finish reason MAX_TOKENS on the last frame', google, gmText('A') + gmText('B', 'MAX_TOKENS')],
        ['ollama: done reason length', ollama, olText('A') + ol({ message: { role: 'assistant', content: 'B' }, done: true, done_reason: 'length' })],
      ] as const
    ).map(([name, config, body]) => ({ name, config, body, text: 'AB', finish: { type: 'finish', reason: 'length' } as const })),
    ...(
      [
        ['anthropic: stop reason end_turn', anthropic, anText('A') + an({ type: 'message_delta', delta: { stop_reason: 'end_turn' } }) + anText('B') + an({ type: 'message_stop' })],
        ['ollama: done reason stop', ollama, olText('A') + ol({ message: { role: 'assistant', content: 'B' }, done: true, done_reason: 'stop' })],
      ] as const
    ).map(([name, config, body]) => ({ name: `${name} is a whole answer`, config, body, text: 'AB' })),
    {
      name: 'google: an unparseable frame is skipped',
      config: google,
      body: gmText('A') + 'data: {oops\r\n\r\n' + gmText('B', 'STOP'),
      text: 'AB',
      skipped: 'Skipped an unparseable Gemini frame',
    },
    {
      name: 'ollama: an error member ends the stream with that message',
      config: ollama,
      body: olText('Hi') + ol({ error: 'model requires more system memory' }) + olText('x'),
      text: 'Hi',
      error: { code: 'upstream_error', message: 'model requires more system memory' },
    },
    {
      name: 'ollama: done true ends; later lines are not read',
      config: ollama,
      body: olText('A') + olText('B', true) + olText('C'),
      text: 'AB',
    },
    {
      name: 'ollama: the last line needs no line feed',
      config: ollama,
      body: olText('A') + olText('B', true).trimEnd(),
      text: 'AB',
    },
    {
      name: 'ollama: an unparseable line is skipped',
      config: ollama,
      body: olText('A') + 'data: nope\n' + olText('B', true),
      text: 'AB',
      skipped: 'Skipped an unparseable Ollama frame',
    },
    // A body that simply ends before the format's final frame was cut: the
    // text so far, then the connection-lost error, and never an end marker.
    ...(
      [
        ['openai', openai, delta('A') + delta('B')],
        ['openai after an unfinished usage frame', openai, delta('A') + oa({ choices: [] }) + delta('B')],
        ['anthropic without message_stop', anthropic, anText('A') + anText('B') + an({ type: 'message_delta', delta: {} })],
        ['google', google, gmText('A') + gmText('B')],
        ['ollama', ollama, olText('A') + olText('B')],
      ] as const
    ).map(([name, config, body]) => ({
      name: `${name}: a body that ends before its final frame is cut`,
      config,
      body,
      text: 'AB',
      error: {
        code: 'provider_unreachable',
        message: `The connection to ${findProvider(config.provider)!.label} was lost before the reply finished.`,
        retryable: true,
      },
    })),
  ];

  it.each(cases)('$name', async ({ config, body, text, error, skipped, finish }) => {
    const debug = vi.spyOn(logger, 'debug');
    const result = await run(config, body);
    expect(result.text).toBe(text);
    if (error) {
      expect(result.error).toBeInstanceOf(LLMError);
      expect(result.error).toMatchObject({ retryable: false, ...error, provider: config.provider, status: undefined });
      expect(result.chunks.some((c) => c.type === 'finish')).toBe(false);
    } else {
      expect(result.error).toBeUndefined();
      expect(result.chunks.at(-1)).toEqual(finish ?? { type: 'finish' });
      expect(result.chunks.filter((c) => c.type === 'finish')).toHaveLength(1);
    }
    if (skipped) expect(debug).toHaveBeenCalledWith(skipped, { provider: config.provider });
    else expect(debug).not.toHaveBeenCalled();
  });
});
