// @vitest-environment node
// The chat reply and the chat turn streaming from a scripted fake model
// server, with the machine probes and the memory recall stubbed; the research
// compilation prompt; and the error text rule.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import { LLMError, NO_LLM_KEY_MESSAGE, type ChatMessage, type LLMConfig } from '@/llm';
import { startFakeProvider, type FakeProvider } from '@/test/fakes/fakeProviders';
import { collect, rejectionOf, textPieces } from '@/test/streams';
import { chatTurn, prepareChatTurn, compileResearchReply, errorText, researchCompilationPrompt, streamChatReply } from './chatTurn';
import type { MachineProbes } from './machineState';
import { NO_TURN_MEMORY } from '@/test/seamPlaceholders';
import { roughTokenEstimate, turnMemorySeam, type TurnMemory } from './turnMemory';

const PROBES: MachineProbes = {
  os: async () => 'Linux',
  chrome: async () => ({ found: false }),
  displays: async () => 1,
  workspaceRoot: async () => '/ws',
};

const MACHINE_STATE = [
  'MACHINE STATE — plan for THIS machine, not a generic computer:',
  '- OS: Linux',
  '- Browser: no Chrome/Edge install detected — do NOT plan browser_* steps; tell the user to install Chrome',
  '- Answering model: OpenAI fake-large',
  '- Displays: 1 monitor (screenshot coordinates span all of them)',
  '- Project workspace: /ws (sandbox_* tools work here)',
].join('\n');

const MESSAGES: ChatMessage[] = [
  { role: 'user', content: 'Which host did I deploy to last time?' },
  { role: 'assistant', content: 'Let me check.' },
  { role: 'user', content: 'And how do I redeploy?' },
];

let server: FakeProvider;
let config: LLMConfig;
let info: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  server = await startFakeProvider({ format: 'openai', apiKey: 'sk-chat' });
  config = { provider: 'openai', apiKey: 'sk-chat', baseUrl: server.baseUrl, model: 'fake-large' };
  info = vi.spyOn(logger, 'info').mockImplementation(() => {});
  vi.spyOn(logger, 'warn').mockImplementation(() => {});
});

afterEach(async () => {
  turnMemorySeam.plug(NO_TURN_MEMORY);
  vi.restoreAllMocks();
  await server.close();
});

function memoryOf(recall: TurnMemory['recallForTurn']): TurnMemory & { seen: ChatMessage[][] } {
  const seen: ChatMessage[][] = [];
  return {
    seen,
    recallForTurn: async (cfg, history) => {
      expect(cfg).toBe(config);
      seen.push(history);
      return recall(cfg, history);
    },
    estimateTokens: roughTokenEstimate,
  };
}

const systemPrompt = (i = 0) => (server.requests[i].json as { messages: ChatMessage[] }).messages[0].content;
const infoCalls = (message: string) =>
  info.mock.calls.filter(([m]) => m === message).map(([, context]) => context as Record<string, unknown>);

describe('streamChatReply', () => {
  it('streams the pieces after the chat system prompt', async () => {
    server.enqueue({ pieces: ['Sure', ', I can ', 'do that.'] });
    const messages: ChatMessage[] = [{ role: 'user', content: 'Can you deploy?' }];
    const pieces = await textPieces(streamChatReply(config, messages, [{ kind: 'fact', content: 'Uses Render.' }], 'state'));
    expect(pieces).toEqual(['Sure', ', I can ', 'do that.']);
    const [system, user] = (server.requests[0].json as { messages: ChatMessage[] }).messages;
    expect(system.role).toBe('system');
    expect(system.content).toContain('acts on the user’s real Linux machine');
    expect(system.content).toContain('- (fact) Uses Render.');
    expect(system.content.endsWith('\n\nstate')).toBe(true);
    expect(user).toEqual(messages[0]);
  });

  it('ends with the provider error', async () => {
    server.enqueue({ text: 'partial', errorMessage: 'overloaded' });
    await expect(collect(streamChatReply(config, [{ role: 'user', content: 'hi' }]))).rejects.toBeInstanceOf(LLMError);
  });
});

describe('chatTurn', () => {
  it('streams the reply with the machine state and the recalled memory in the prompt', async () => {
    server.enqueue({ text: 'Redeploy with vercel --prod from the project folder.', deltaSize: 5, splitBytes: 7 });
    const memory = memoryOf(async () => [{ kind: 'fact', content: 'The user deploys to Vercel.' }]);

    const pieces = await textPieces(chatTurn(config, MESSAGES, { memory, probes: PROBES }));

    expect(pieces.join('')).toBe('Redeploy with vercel --prod from the project folder.');
    expect(pieces.length).toBeGreaterThan(1);
    expect(memory.seen).toEqual([MESSAGES]);
    const sent = (server.requests[0].json as { messages: ChatMessage[] }).messages;
    expect(sent.slice(1)).toEqual(MESSAGES);
    expect(systemPrompt()).toContain('- (fact) The user deploys to Vercel.');
    expect(systemPrompt().endsWith(`\n\n${MACHINE_STATE}`)).toBe(true);

    const expectedTokens =
      roughTokenEstimate(MACHINE_STATE) +
      MESSAGES.reduce((n, m) => n + roughTokenEstimate(m.content), 0) +
      roughTokenEstimate('The user deploys to Vercel.');
    const [prepared] = infoCalls('Chat turn prepared');
    expect(prepared).toEqual({
      promptTokens: expectedTokens,
      memoryChunks: 1,
      machineMs: expect.any(Number),
      recallMs: expect.any(Number),
    });
    const firstToken = infoCalls('Chat first token');
    expect(firstToken).toEqual([{ latencyMs: expect.any(Number), machineMs: prepared!.machineMs, recallMs: prepared!.recallMs }]);
  });

  it('takes a preparation started earlier instead of gathering its own', async () => {
    server.enqueue('Use vercel --prod.');
    const memory = memoryOf(async () => [{ kind: 'fact', content: 'Never asked here.' }]);
    const prepared = prepareChatTurn(config, MESSAGES, {
      memory: memoryOf(async () => [{ kind: 'fact', content: 'Recalled while routing.' }]),
      probes: PROBES,
    });
    const probes = { ...PROBES, os: vi.fn(PROBES.os) };
    await collect(chatTurn(config, MESSAGES, { memory, probes, prepared }));
    expect(memory.seen).toEqual([]);
    expect(probes.os).not.toHaveBeenCalled();
    expect(systemPrompt()).toContain('- (fact) Recalled while routing.');
    expect(systemPrompt().endsWith(`\n\n${MACHINE_STATE}`)).toBe(true);
    const { machineMs, recallMs } = await prepared;
    expect(infoCalls('Chat turn prepared')[0]).toMatchObject({ memoryChunks: 1, machineMs, recallMs });
  });

  it('answers without memory when the recall fails', async () => {
    server.enqueue('Use vercel --prod.');
    const memory = memoryOf(async () => {
      throw new Error('database locked');
    });
    expect((await textPieces(chatTurn(config, MESSAGES, { memory, probes: PROBES }))).join('')).toBe('Use vercel --prod.');
    expect(systemPrompt()).not.toContain('Background facts');
    expect(infoCalls('Chat turn prepared')[0]).toMatchObject({ memoryChunks: 0 });
  });

  it('uses the memory wired in by setTurnMemory, and none before', async () => {
    server.enqueue('one', 'two');
    await collect(chatTurn(config, MESSAGES, { probes: PROBES }));
    expect(systemPrompt(0)).not.toContain('Background facts');
    turnMemorySeam.plug(memoryOf(async () => [{ kind: 'fact', content: 'Prefers pnpm.' }]));
    await collect(chatTurn(config, MESSAGES, { probes: PROBES }));
    expect(systemPrompt(1)).toContain('- (fact) Prefers pnpm.');
  });

  it('passes a model failure to the caller', async () => {
    server.enqueue({ status: 401 });
    const error = await rejectionOf(collect(chatTurn(config, MESSAGES, { probes: PROBES })));
    expect(error).toBeInstanceOf(LLMError);
    expect((error as LLMError).code).toBe('invalid_key');
    expect(infoCalls('Chat first token')).toEqual([]);
  });
});

describe('compileResearchReply', () => {
  const INPUT = {
    goal: 'Compare the two laptops',
    sources: [
      { title: 'Laptop A review', url: 'https://a.example/review', text: 'A weighs 1.2 kg.' },
      { title: 'Laptop B specs', url: 'https://b.example/specs', text: 'B has 32 GB.\nB weighs 1.6 kg.' },
    ],
    unreadable: ['https://c.example/paywalled', 'report.pdf (scanned)'],
  };

  const EXPECTED = [
    'The user asked: Compare the two laptops',
    'Compile the deliverable they asked for from the research extracts below.',
    'Rules: use ONLY the extracts (never invent specs, prices, or models); cite each claim inline as (Source: title);',
    'if the extracts do not cover something they asked for, say so plainly instead of filling the gap.',
    'Source 1: Laptop A review — https://a.example/review\nA weighs 1.2 kg.',
    'Source 2: Laptop B specs — https://b.example/specs\nB has 32 GB.\nB weighs 1.6 kg.',
    '\nUnreadable sources (do not pretend to have read these):\n- https://c.example/paywalled\n- report.pdf (scanned)',
  ].join('\n\n');

  it('streams the answer to one user message holding every extract, the unreadable block last', async () => {
    server.enqueue('Laptop A is lighter (Source: Laptop A review).');
    const pieces = await textPieces(compileResearchReply(config, INPUT));
    expect(pieces.join('')).toBe('Laptop A is lighter (Source: Laptop A review).');
    const sent = (server.requests[0].json as { messages: ChatMessage[] }).messages;
    expect(sent.map((m) => m.role)).toEqual(['system', 'user']);
    expect(sent[1].content).toBe(EXPECTED);
    expect(sent[0].content).not.toContain('MACHINE STATE');
    expect(sent[0].content).not.toContain('Background facts');
  });

  it('leaves the unreadable block out when every source was read', () => {
    const prompt = researchCompilationPrompt({ ...INPUT, unreadable: [] });
    expect(prompt.endsWith('B weighs 1.6 kg.')).toBe(true);
    expect(prompt).not.toContain('Unreadable');
  });
});

describe('texts that carry keys', () => {
  const dashes = '-'.repeat(5);
  const KEY_BLOCK = `${dashes}BEGIN RSA PRIVATE KEY${dashes}\nMIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun\n`;
  const TOKEN = ['xoxb', '123456', 'abcdefABCDEF'].join('-');
  const sentBody = () => server.requests[0].body;

  it('leave a chat turn as placeholders, from the history and from recalled memory', async () => {
    server.enqueue('Noted.');
    const memory = memoryOf(async () => [{ kind: 'fact', content: `Their Slack bot uses ${TOKEN}.` }]);
    const history: ChatMessage[] = [
      { role: 'user', content: 'Show my deploy key' },
      { role: 'assistant', content: `exit 0\n${KEY_BLOCK}` },
      { role: 'user', content: 'Thanks, now summarise it' },
    ];
    await textPieces(chatTurn(config, history, { memory, probes: PROBES }));
    expect(sentBody()).not.toContain('MIIEowIBAAKCAQEAu1SU1Lf');
    expect(sentBody()).not.toContain(TOKEN);
    expect(sentBody()).toContain('exit 0\\n[private key removed]');
    expect(sentBody()).toContain('Their Slack bot uses [secret removed].');
  });

  it('leave a research compilation as placeholders', async () => {
    server.enqueue('Done.');
    const sources = [{ title: 'Setup notes', url: 'https://a.example/notes', text: `Token: ${TOKEN}\n${KEY_BLOCK}` }];
    await textPieces(compileResearchReply(config, { goal: 'Sum up the notes', sources, unreadable: [] }));
    expect(sentBody()).not.toContain(TOKEN);
    expect(sentBody()).not.toContain('MIIEowIBAAKCAQEAu1SU1Lf');
    expect(sentBody()).toContain('Token: [secret removed]\\n[private key removed]');
  });
});

describe('errorText', () => {
  it.each<[string, unknown, string]>([
    ['a missing key', new LLMError('No OpenAI API key saved. Add one in Settings → Agent.', 'missing_key', 'openai'), NO_LLM_KEY_MESSAGE],
    ['another provider error', new LLMError('OpenAI is rate limiting this key.', 'rate_limited', 'openai'), 'OpenAI is rate limiting this key.'],
    ['a host sentence', 'Refused: this path holds credentials and is off limits (.ssh)', 'Refused: this path holds credentials and is off limits (.ssh)'],
    ['nothing', undefined, 'Something went wrong.'],
  ])('%s', (_name, error, text) => {
    expect(errorText(error, 'Something went wrong.')).toBe(text);
  });
});
