// @vitest-environment node
// Routing against a scripted fake model server: the word lists settle what they
// can without a call, everything else asks the model once, and any failure of
// that call answers chat, except a provider silent past its wait limit.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '@/core/logger';
import type { ChatMessage, LLMConfig } from '@/llm';
import { startFakeProvider, unreachableBaseUrl, type FakeProvider, type FakeReply } from '@/test/fakes/fakeProviders';
import { ROUTER_SYSTEM_PROMPT, ROUTING_FAILED_WARNING, routeMessage, type Route } from './routeMessage';

const FENCE = '```';
let server: FakeProvider;
let config: LLMConfig;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  server = await startFakeProvider({ format: 'openai', apiKey: 'sk-router' });
  config = { provider: 'openai', apiKey: 'sk-router', baseUrl: server.baseUrl, model: 'router' };
  warn = vi.spyOn(logger, 'warn').mockImplementation(() => {});
});

afterEach(async () => {
  vi.restoreAllMocks();
  await server.close();
});

function turns(count: number): ChatMessage[] {
  return Array.from({ length: count }, (_, i) => ({ role: i % 2 === 0 ? 'user' : 'assistant', content: `turn ${i + 1}` }));
}

const CHAT: Route = { intent: 'chat', goal: null };
const SCREEN: Route = { intent: 'chat', goal: null, vision: 'screen' };
const MODEL_SAYS_TASK = '{"intent":"task","goal":"Do it"}';
const TASK: Route = { intent: 'task', goal: 'Do it' };

describe('routeMessage by word lists', () => {
  it.each<[string, string, number, boolean, Route, number]>([
    // name, text, earlier messages, images attached, route, model calls
    ['empty text', '   \u00a0', 0, false, CHAT, 0],
    ['greeting', 'hi!', 0, false, CHAT, 0],
    ['greeting with five earlier messages', 'hi!', 5, false, CHAT, 0],
    ['greeting with six earlier messages', 'hi!', 6, false, TASK, 1],
    ['small talk with an ellipsis', 'Good morning…', 0, false, CHAT, 0],
    ['small talk needs one blank', 'good  morning', 0, false, TASK, 1],
    ['small talk is the whole text', 'cool, now the footer', 0, false, TASK, 1],
    ['small talk ending in marks', 'makes sense!!!', 0, false, CHAT, 0],
    ['question opener', 'Who is tarek lindqvist', 0, false, CHAT, 0],
    ['opener is a whole word', 'island hopping ideas for June', 0, false, TASK, 1],
    ['action words are whole words', 'what does rerun mean here?', 0, false, CHAT, 0],
    ['opener with an action word goes to the model', 'how do I open Chrome?', 0, false, TASK, 1],
    ['a two-word action', 'how to set up vim', 0, false, TASK, 1],
    ['the same without the blank is no action', 'how to setup vim', 0, false, CHAT, 0],
    ['screen question', 'what is on my screen?', 0, false, SCREEN, 0],
    ['screen question whatever the history', 'What is on MY SCREEN?', 8, false, SCREEN, 0],
    ['another screen word', 'why does this dialog keep coming back', 0, false, SCREEN, 0],
    ['screen question with an image attached', 'what is on my screen?', 0, true, CHAT, 0],
    ['screen words with an action word', 'take a screenshot of my screen', 0, false, TASK, 1],
    ['action word in any letter case', 'Please DEPLOY my site', 0, false, TASK, 1],
  ])('%s', async (_name, text, earlier, hasImages, route, calls) => {
    server.enqueue(MODEL_SAYS_TASK);
    await expect(routeMessage(config, text, turns(earlier), { hasImages })).resolves.toEqual(route);
    expect(server.requests).toHaveLength(calls);
  });
});

describe('routeMessage by the model', () => {
  it('sends the router prompt, the last six messages and the trimmed text', async () => {
    server.enqueue(MODEL_SAYS_TASK);
    const history = turns(8);
    await routeMessage(config, '  deploy my project to Vercel \n', history);
    const sent = (server.requests[0].json as { messages: ChatMessage[] }).messages;
    expect(sent).toEqual([
      { role: 'system', content: ROUTER_SYSTEM_PROMPT },
      ...history.slice(2),
      { role: 'user', content: 'deploy my project to Vercel' },
    ]);
  });

  it('has the router prompt line by line', () => {
    const lines = ROUTER_SYSTEM_PROMPT.split('\n');
    expect(lines).toHaveLength(18);
    expect(lines[0]).toBe('You classify a user message for a desktop agent that can both chat and act.');
    expect([lines[1], lines[8], lines[15]]).toEqual(['', '', '']);
    expect(lines[2]).toBe('"chat" — the user wants a reply, not an action: questions, facts, opinions,');
    expect(lines[9]).toBe('Edge rules:');
    expect(lines[10]).toBe('- "Who is tarek lindqvist" is chat. "Search the web for tarek lindqvist and open his profile" is a task.');
    expect(lines[17]).toBe('{"intent":"chat|task","goal":"only for task: a self-contained restatement of what to accomplish"}');
  });

  it.each<[string, FakeReply, Route]>([
    ['a task with its goal trimmed', '{"intent":"task","goal":"  Deploy the site to Vercel \\n"}', { intent: 'task', goal: 'Deploy the site to Vercel' }],
    [
      'a fenced task without a goal uses the text',
      `Sure.\n${FENCE}json\n{"intent":"task"}\n${FENCE}`,
      { intent: 'task', goal: 'Deploy my project to Vercel' },
    ],
    ['a blank goal uses the text', '{"intent":"task","goal":"  "}', { intent: 'task', goal: 'Deploy my project to Vercel' }],
    ['a goal that is not text uses the text', '{"intent":"task","goal":42}', { intent: 'task', goal: 'Deploy my project to Vercel' }],
    ['chat', '{"intent":"chat"}', CHAT],
    ['an intent it does not know', '{"intent":"both"}', CHAT],
  ])('%s', async (_name, reply, route) => {
    server.enqueue(reply);
    await expect(routeMessage(config, ' Deploy my project to Vercel ')).resolves.toEqual(route);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each<[string, FakeReply]>([
    ['a reply that is not JSON', 'I think this is a task.'],
    ['a provider error', { status: 500 }],
    ['a broken stream', { text: '{"intent":"task"', errorMessage: 'overloaded' }],
  ])('%s answers chat with a warning', async (_name, reply) => {
    server.enqueue(reply);
    await expect(routeMessage(config, 'Deploy my project to Vercel')).resolves.toEqual(CHAT);
    expect(warn).toHaveBeenCalledWith(ROUTING_FAILED_WARNING, expect.objectContaining({ error: expect.any(String) }));
  });

  it('a provider silent past its wait limit fails the routing, so the turn is not kept waiting twice', async () => {
    // The limits lowered the way a test run lowers them in the page.
    vi.stubGlobal('localStorage', { getItem: () => '{"firstByteMs":200,"stallMs":200}' });
    try {
      server.enqueue({ stall: true });
      await expect(routeMessage(config, 'Deploy my project to Vercel')).rejects.toMatchObject({ code: 'provider_unreachable', timedOut: true });
      expect(warn).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('an unreachable provider answers chat with a warning', async () => {
    const unreachable = { ...config, baseUrl: await unreachableBaseUrl() };
    await expect(routeMessage(unreachable, 'Deploy my project to Vercel')).resolves.toEqual(CHAT);
    expect(warn).toHaveBeenCalledTimes(1);
  });
});
