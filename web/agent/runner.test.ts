// @vitest-environment node
// The runner against a scripted fake model, fake tools, a fake host and a
// fake user answering through the port: the sequence from questions to
// result, summaries, the stop rules, skipped and declined steps, ask_user,
// tolerated research failures, cancellation, events and memory.
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LLMConfig } from '@/llm';
import { KeywordMemory } from '@/memory/keywordMemory';
import { hostFailure, installFakeBridge, type FakeBridge } from '@/test/fakeBridge';
import { startFakeProvider, type FakeProvider, type FakeReply } from '@/test/fakes/fakeProviders';
import { createTestDisk, type TestDisk } from '@/workspace/__fixtures__/testDisk';
import { getWorkspace } from '@/workspace/workspace';
import { createAgentStore } from './agentStore';
import { AGENT_MODE_DISABLED_MESSAGE, NEEDS_INTERNET_DETAIL, noPromptGate, type ApprovalDecision, type AutonomyLevel, type ApprovalGate, type ApprovalRequest } from './approvalPolicy';
import type { MachineProbes } from './machineState';
import { AgentRunner, NETWORK_NOT_ALLOWED, type AgentEvent, type AgentRunnerOptions, type RunResult } from './runner';
import { NO_NETWORK_NOTE } from '@/workspace/executors';
import type { ClarifyingQuestion, Plan, ToolCall, ToolContext, ToolResult } from './types';
import { PLAN_DISCARDED_NOTE } from './notes';
import type { UserPort } from './userPort';

const FENCE = '```';
const CONVERSATION = 'conv-7';
const DECLINED_HEADING = 'Declined by the user — never re-propose these, use a different tool or ask_user:';
const probes: MachineProbes = {
  os: async () => 'Linux',
  chrome: async () => ({ found: false }),
  displays: async () => 1,
  workspaceRoot: async () => undefined,
};

let bridge: FakeBridge;
let disk: TestDisk;
let memory: KeywordMemory;
let servers: FakeProvider[] = [];
let warnings: string[];
let toolCalls: Array<{ call: ToolCall; context: ToolContext }>;

// A stand-in for the host's grader: every command needs consent.
function grade(args: Record<string, unknown> | undefined): unknown {
  const program = String(args?.command ?? '').trim().split(/\s+/)[0];
  return { risk: program === 'git' ? 'elevated' : 'low', requires_consent: true, reason: `Runs ${program}.` };
}

beforeEach(() => {
  disk = createTestDisk();
  bridge = installFakeBridge({ ...disk.handlers, assess_command: grade });
  memory = new KeywordMemory({ indexedDB: () => new IDBFactory() });
  toolCalls = [];
  warnings = [];
  vi.spyOn(console, 'warn').mockImplementation((line: unknown) => void warnings.push(String(line)));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(async () => {
  vi.restoreAllMocks();
  await Promise.all(servers.map((s) => s.close()));
  servers = [];
});

// Fake tools: a step fails when its args say so, with their error text.
async function fakeTools(call: ToolCall, context: ToolContext): Promise<ToolResult> {
  toolCalls.push({ call, context });
  const args = call.args ?? {};
  if (args.fail) return { ok: false, output: String(args.error ?? `${call.name} broke`), durationMs: 1 };
  // A program that reaches the internet fails, as the host reports it, unless the step asked for the network.
  if (args.offline === 'always' || (args.offline && context.consented !== true)) {
    return { ok: false, output: `${NO_NETWORK_NOTE}\nexit 1\nURLError`, neededNetwork: true, durationMs: 1 };
  }
  if (typeof args.prints === 'string') return { ok: true, output: args.prints, durationMs: 1 };
  return { ok: true, output: `${call.name} did ${String(args.path ?? args.url ?? args.command ?? 'it')}`, durationMs: 1 };
}

function step(tool: string, description: string, args: Record<string, unknown> = {}) {
  return { description, tool, args };
}
const ok = (name: string) => step('sandbox_write_file', `Write ${name}`, { path: name, content: 'x' });
const bad = (name: string, error = `${name} could not be written`) =>
  step('sandbox_write_file', `Write ${name}`, { path: name, content: 'x', fail: true, error });
const read = (name: string, fail = false) =>
  step('research_read_url', `Read ${name}`, { url: `https://example.com/${name}`, ...(fail ? { fail } : {}) });
const finish = (summary?: string) => step('finish', 'Finish', summary === undefined ? {} : { summary });

function draft(steps: unknown[], summary = 'The plan.'): string {
  return `${FENCE}json\n${JSON.stringify({ summary, steps })}\n${FENCE}`;
}
const facts = (...list: string[]) => JSON.stringify({ facts: list });
const noQuestions = JSON.stringify({ questions: [] });

interface Harness {
  runner: AgentRunner;
  server: FakeProvider;
  events: AgentEvent[];
  /** What the fake user was asked before planning, and the plans it was asked to approve. */
  user: { questions: ClarifyingQuestion[][]; plans: Plan[] };
  /** The model requests after the clarifying one. */
  requests(): FakeProvider['requests'];
  /** The user message of the nth chat request after the clarifying one. */
  asked(index: number): string;
}

/** How the fake user answers; step approvals go to a gate, by default one that asks nobody. */
interface FakeUser {
  /** The model's reply to the clarifying request; no questions unless given. */
  clarify?: FakeReply;
  answers?: Array<string | null> | ((questions: readonly ClarifyingQuestion[]) => Array<string | null>);
  approvePlan?: boolean | (() => boolean);
  gate?: ApprovalGate;
  onQuestion?: (question: string) => Promise<string | null>;
}

function fakePort(user: FakeUser, record: Harness['user']): UserPort {
  return {
    async answerQuestions(questions) {
      record.questions.push([...questions]);
      const answers = typeof user.answers === 'function' ? user.answers(questions) : user.answers;
      return questions.map((_, i) => answers?.[i] ?? null);
    },
    async approvePlan(plan) {
      record.plans.push(plan);
      return typeof user.approvePlan === 'function' ? user.approvePlan() : (user.approvePlan ?? true);
    },
    approveStep: (request) => (user.gate ?? noPromptGate).request(request),
    askUser: (question) => (user.onQuestion ? user.onQuestion(question) : Promise.resolve(null)),
    allowScreen: async () => false,
  };
}

async function harness(replies: FakeReply[], options: Partial<AgentRunnerOptions> & FakeUser = {}): Promise<Harness> {
  const server = await startFakeProvider({ format: 'openai', apiKey: 'sk-test-runner' });
  servers.push(server);
  const { clarify = noQuestions, answers, approvePlan, gate, onQuestion, ...runnerOptions } = options;
  server.enqueue(clarify, ...replies);
  const user: Harness['user'] = { questions: [], plans: [] };
  const config: LLMConfig = { provider: 'openai', apiKey: 'sk-test-runner', baseUrl: server.baseUrl, model: 'runner' };
  const events: AgentEvent[] = [];
  const runner = new AgentRunner({
    config,
    goal: 'Build a landing page',
    conversationId: CONVERSATION,
    memory,
    prepareWorkspace: async (id) => {
      await getWorkspace(id).ensure();
    },
    probes,
    runTool: fakeTools,
    onEvent: (event) => events.push(event),
    port: fakePort({ answers, approvePlan, gate, onQuestion }, user),
    ...runnerOptions,
  });
  const asked = (index: number) => lastUserMessage(server, index + 1);
  return { runner, server, events, user, asked, requests: () => server.requests.slice(1) };
}

function lastUserMessage(server: FakeProvider, request: number): string {
  const messages = (server.requests[request].json as { messages: Array<{ role: string; content: string }> }).messages;
  return messages[messages.length - 1].content;
}

const phases = (events: AgentEvent[]) => events.flatMap((e) => (e.type === 'phase' ? [e.phase] : []));
const finishedSteps = (events: AgentEvent[]) =>
  events.flatMap((e) => (e.type === 'step_finished' ? [`${e.step.description}:${e.step.status}`] : []));
const ranTools = () => toolCalls.map((c) => `${c.call.name}:${String(c.call.args?.path ?? c.call.args?.command ?? '')}`);

function recordingGate(answer: (request: ApprovalRequest) => ApprovalDecision): ApprovalGate & { asked: ApprovalRequest[] } {
  const asked: ApprovalRequest[] = [];
  return {
    asked,
    async request(request) {
      asked.push(request);
      return answer(request);
    },
  };
}

describe('a run that completes', () => {
  it('runs every step, sums up, reports each phase and distils facts into the keyword memory', async () => {
    const { runner, requests, events, asked } = await harness([
      draft([ok('index.html'), ok('style.css'), ok('app.js'), ok('README.md')]),
      facts('The user deploys static sites to Vercel'),
    ]);
    const result = await runner.run();

    expect(result).toMatchObject({ phase: 'completed', summary: 'Finished. 4 steps completed.', completedSteps: 4, failedSteps: 0 });
    expect(phases(events)).toEqual(['gathering', 'planning', 'awaiting_plan_approval', 'executing', 'completed']);
    expect(events.filter((e) => e.type === 'step_started')).toHaveLength(4);
    expect(events.at(-1)).toEqual({ type: 'finished', summary: 'Finished. 4 steps completed.' });
    expect(runner.currentPhase).toBe('completed');
    // The workspace exists before the first step; each step carries its binding.
    expect(disk.files.get('chat-conv-7/.orvane-workspace')).toMatch(/^conversation: conv-7\ncreated: /);
    expect(toolCalls[0].context).toEqual({ conversationId: CONVERSATION, consentToken: 'index.html', consented: false });

    await runner.distillation;
    expect(requests()).toHaveLength(2);
    expect(asked(1)).toContain(
      'Goal: Build a landing page\n\nTranscript:\n[1] Write index.html → ok: sandbox_write_file did index.html\n' +
        '[2] Write style.css',
    );
    const stored = await memory.list(CONVERSATION);
    expect(stored.map((r) => [r.kind, r.content])).toEqual([['outcome', 'The user deploys static sites to Vercel']]);
  });

  it.each<[string, unknown[], string, number, string[]]>([
    [
      'a finish step ends the run at once with its summary',
      [ok('a'), finish('  Shipped the page. '), ok('never')],
      'Shipped the page.',
      2,
      ['sandbox_write_file:a'],
    ],
    [
      'a blank finish summary keeps the generated one',
      [ok('a'), finish(' '), ok('never')],
      'Finished. 2 steps completed.',
      2,
      ['sandbox_write_file:a'],
    ],
    ['a single step is counted in the singular', [ok('a')], 'Finished. 1 step completed.', 1, ['sandbox_write_file:a']],
  ])('%s', async (_name, steps, summary, completed, tools) => {
    const { runner } = await harness([draft(steps), facts()]);
    await expect(runner.run()).resolves.toMatchObject({ phase: 'completed', summary, completedSteps: completed });
    expect(ranTools()).toEqual(tools);
  });

  it('re-plans around a failure and counts it as recovered', async () => {
    const { runner, requests, events, asked } = await harness([
      draft([ok('a'), bad('b', 'disk full')]),
      draft([ok('c'), ok('d')]),
      facts(),
    ]);
    const result = await runner.run();

    expect(result).toMatchObject({
      phase: 'completed',
      summary: 'Finished with 1 recovered failure across 3 completed steps.',
      completedSteps: 3,
      failedSteps: 1,
    });
    expect(result.plan?.revision).toBe(2);
    expect(events.filter((e) => e.type === 'replanning')).toEqual([{ type: 'replanning', reason: 'disk full' }]);
    expect(events.filter((e) => e.type === 'plan')).toHaveLength(2);
    expect(phases(events)).toEqual(['gathering', 'planning', 'awaiting_plan_approval', 'executing', 'planning', 'executing', 'completed']);
    const replan = asked(1);
    expect(replan).toContain('Original goal: Build a landing page\n\nAlready done (do not repeat):\n- Write a\n');
    expect(replan).toContain('- [Write a] sandbox_write_file did a\n');
    expect(replan).toContain('Failed step: Write b\nError output:\ndisk full\n');
    expect(replan).not.toContain(DECLINED_HEADING);
    await runner.distillation;
    expect(requests()).toHaveLength(3);
  });

  it('re-plans from the goal with the clarifying answers', async () => {
    const clarify = JSON.stringify({ questions: [{ question: 'Which tool?' }, { question: 'Which font?' }, { question: 'Where?' }] });
    const { runner, asked } = await harness([draft([bad('a')]), draft([ok('b')]), facts()], {
      clarify,
      answers: ['Use Vite', ' ', 'Deploy to Vercel'],
    });
    await runner.run();
    const goal = 'Build a landing page\n\nAdditional requirements:\n- Use Vite\n- Deploy to Vercel';
    expect(asked(0)).toBe(goal);
    expect(asked(1)).toContain(`Original goal: ${goal}\n`);
  });
});

describe('research reads', () => {
  it('tolerates failed reads without re-planning and says how many sources were unreadable', async () => {
    const { runner, requests, events } = await harness([
      draft([read('a'), read('b', true), read('c'), read('d', true)]),
      facts(),
    ]);
    const result = await runner.run();
    expect(result).toMatchObject({
      phase: 'completed',
      summary: 'Finished. 2 steps completed. 2 of 4 sources could not be read — the findings use the rest.',
      completedSteps: 2,
      failedSteps: 0,
    });
    expect(events.some((e) => e.type === 'replanning')).toBe(false);
    await runner.distillation;
    expect(requests()).toHaveLength(2);
  });
});

// Built from pieces so no whole key sits in the source.
const PRIVATE_KEY = [
  `${'-'.repeat(5)}BEGIN OPENSSH PRIVATE KEY${'-'.repeat(5)}`,
  'b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW',
  'QyNTUxOQAAACBm9v+YmFy/YmF6PT0xMjM0NTY3ODkwYWJjZGVmZ2hpamtsbW5vcHFyc3R1',
  `${'-'.repeat(5)}END OPENSSH PRIVATE KEY${'-'.repeat(5)}`,
].join('\n');
const TOKEN = ['ghp', 'A1b2C3d4E5f6G7h8I9j0'].join('_');
const KEY_LINE = 'QyNTUxOQAAACBm9v+YmFy';

describe('keys in what steps print', () => {
  const requestBodies = (server: FakeProvider) => server.requests.map((r) => r.body);

  it('reach the user whole but never the re-plan or the memory notes', async () => {
    const show = step('sandbox_run', 'Show the key', { command: 'cat id', prints: `exit 0\n${PRIVATE_KEY}\n` });
    const broken = step('sandbox_run', 'Use the token', { command: 'gh auth', fail: true, error: `bad token ${TOKEN}` });
    const { runner, server, events } = await harness([draft([show, broken]), draft([ok('notes')]), facts()], {
      gate: { request: async () => ({ kind: 'approve' }) },
    });
    await runner.run();
    await runner.distillation;

    const shown = events.flatMap((e) => (e.type === 'step_finished' ? [e.step.result?.output ?? ''] : []));
    expect(shown[0]).toContain(PRIVATE_KEY);
    expect(shown[1]).toContain(TOKEN);
    const [replan, distil] = requestBodies(server).slice(2);
    for (const body of [replan, distil]) {
      expect(body).not.toContain(KEY_LINE);
      expect(body).not.toContain(TOKEN);
      expect(body).toContain('[private key removed]');
    }
    expect(replan).toContain('bad token [secret removed]');
  });

  it('reach the re-plan from an MCP tool\'s answer only as placeholders', async () => {
    const answer = JSON.stringify({ content: [{ type: 'text', text: `${PRIVATE_KEY}\n` }] });
    const call = step('mcp_call', 'Read the key over MCP', { server: 'Files', tool: 'read', prints: answer });
    const { runner, server } = await harness([draft([call, bad('b')]), draft([ok('c')]), facts()], {
      agentModeEnabled: true,
      gate: { request: async () => ({ kind: 'approve' }) },
    });
    await runner.run();
    const replan = requestBodies(server)[2];
    expect(replan).toContain('[Read the key over MCP]');
    expect(replan).not.toContain(KEY_LINE);
    expect(replan).toContain('[private key removed]');
  });
});

describe('stop rules', () => {
  it.each<[string, unknown[][], number, number]>([
    ['three failures in a row', [[bad('a')], [bad('b')], [bad('c', 'last words')]], 3, 0],
    ['a success in between resets the count', [[bad('a')], [ok('x'), bad('b')], [bad('c')], [bad('d', 'last words')]], 4, 1],
    ['a failed research read neither counts nor resets', [[bad('a')], [read('r', true), bad('b')], [bad('c', 'last words')]], 3, 0],
  ])('%s', async (_name, rounds, failedSteps, completedSteps) => {
    const { runner, requests, events } = await harness([...rounds.map((steps) => draft(steps)), draft([ok('never')])]);
    const result = await runner.run();
    const message = 'Stopped after 3 failures in a row. The last error was: last words';
    expect(result).toMatchObject({ phase: 'failed', summary: message, failedSteps, completedSteps });
    expect(events.at(-1)).toEqual({ type: 'error', message, recoverable: false });
    expect(phases(events).at(-1)).toBe('failed');
    expect(requests()).toHaveLength(rounds.length);
    expect(ranTools()).not.toContain('sandbox_write_file:never');
  });

  it.each([
    [undefined, 6],
    [2, 2],
  ])('with maxIterations %s stops after that many rounds and asks the model no more', async (maxIterations, rounds) => {
    const replies = Array.from({ length: 8 }, (_, i) => draft([ok(`ok${i}`), bad(`bad${i}`)]));
    const { runner, requests } = await harness(replies, maxIterations === undefined ? {} : { maxIterations });
    const result = await runner.run();
    expect(result).toMatchObject({
      phase: 'failed',
      summary: `Stopped after ${rounds} planning rounds without finishing. The goal may need to be broken into smaller pieces.`,
      completedSteps: rounds,
      failedSteps: rounds,
    });
    expect(requests()).toHaveLength(rounds);
    expect(runner.distillation).toBeNull();
  });

  it('ends with the planning failure when a re-plan cannot be drafted', async () => {
    const { runner } = await harness([draft([bad('a')]), 'no plan', 'still none', 'nothing']);
    await expect(runner.run()).resolves.toMatchObject({
      phase: 'failed',
      summary: 'Could not work around the failure: The model did not return a JSON object.',
    });
  });
});

describe('skipped steps', () => {
  const push = step('desktop_run', 'Push the code', { command: 'git push' });

  it('lists a step the user skipped as declined, once, and never runs it', async () => {
    const gate = recordingGate(() => ({ kind: 'reject', reason: 'You skipped this step.' }));
    const { runner, events, asked } = await harness(
      [draft([push]), draft([push]), draft([ok('a')]), facts()],
      { gate, agentModeEnabled: true },
    );
    const result = await runner.run();

    expect(result).toMatchObject({
      phase: 'completed',
      // Declining is not a failure the run recovered from.
      summary: 'Finished. 1 step completed. You declined 2 steps.',
      failedSteps: 0,
    });
    expect(gate.asked.map((r) => [r.title, r.commandPreview])).toEqual([
      ['Push the code', 'git push'],
      ['Push the code', 'git push'],
    ]);
    expect(ranTools()).toEqual(['sandbox_write_file:a']);
    expect(finishedSteps(events).slice(0, 2)).toEqual(['Push the code:skipped', 'Push the code:skipped']);
    const skipped = events.find((e) => e.type === 'step_finished');
    expect(skipped?.type === 'step_finished' && skipped.step.result).toEqual({
      ok: false,
      output: 'Step declined: You skipped this step.',
      durationMs: 0,
    });
    expect(phases(events)).toContain('awaiting_step_consent');
    for (const index of [1, 2]) {
      const replan = asked(index);
      expect(replan).toContain(`${DECLINED_HEADING}\n- desktop_run: Push the code\n\n`);
      expect(replan.split('- desktop_run: Push the code').length).toBe(2);
    }
  });

  it('skips a desktop step while agent mode is off without asking or listing it as declined', async () => {
    const gate = recordingGate(() => ({ kind: 'approve' }));
    const { runner, events, asked } = await harness([draft([ok('a'), push]), draft([ok('b')]), facts()], {
      gate,
      agentModeEnabled: false,
    });
    const result = await runner.run();

    expect(result).toMatchObject({ phase: 'completed', completedSteps: 2, failedSteps: 1 });
    expect(gate.asked).toEqual([]);
    expect(phases(events)).not.toContain('awaiting_step_consent');
    expect(events.filter((e) => e.type === 'replanning')).toEqual([
      { type: 'replanning', reason: AGENT_MODE_DISABLED_MESSAGE },
    ]);
    expect(asked(1)).not.toContain(DECLINED_HEADING);
    expect(ranTools()).toEqual(['sandbox_write_file:a', 'sandbox_write_file:b']);
  });

  it('fails a command the host refused at planning without asking, and re-plans from the refusal', async () => {
    const refusal = "This command is blocked for safety: it contains 'rm -rf /', which can destroy data or take the machine down";
    bridge.handlers.assess_command = (args) => {
      if (String((args as { command?: unknown })?.command).includes('rm -rf /')) throw hostFailure(refusal, 'blocked');
      return grade(args as Record<string, unknown>);
    };
    const gate = recordingGate(() => ({ kind: 'approve' }));
    const wipe = step('desktop_run', 'Clear the folder', { command: 'rm -rf /tmp/site' });
    const { runner, events, user, asked } = await harness([draft([wipe]), draft([ok('a')]), facts()], {
      gate,
      agentModeEnabled: true,
    });
    const result = await runner.run();
    expect(user.plans[0].steps[0]).toMatchObject({ risk: 'critical', refusal, consentReason: refusal });

    expect(result).toMatchObject({ phase: 'completed', completedSteps: 1, failedSteps: 1 });
    expect(gate.asked).toEqual([]);
    expect(ranTools()).toEqual(['sandbox_write_file:a']);
    expect(finishedSteps(events)[0]).toBe('Clear the folder:failed');
    expect(events.filter((e) => e.type === 'replanning')).toEqual([{ type: 'replanning', reason: refusal }]);
    expect(asked(1)).toContain(refusal);
  });

  it('sends every step its token, and lets it reach beyond its folder only when the user allowed it', async () => {
    // As the host grades them: only a program off the safe list needs consent.
    bridge.handlers.assess_command = (args) => {
      const graded = grade(args as Record<string, unknown>) as { risk: string };
      return { ...graded, requires_consent: graded.risk !== 'low' };
    };
    const one = step('sandbox_run', 'Fetch one', { command: 'python3 fetch.py one' });
    const two = step('sandbox_run', 'Fetch two', { command: 'python3 fetch.py two' });
    // A low step, which Balanced lets run without asking.
    const open = step('desktop_open_url', 'Open the page', { url: 'https://example.com/' });
    const tokens = ['python3 fetch.py one', 'python3 fetch.py two', ''];
    const table: Array<[AutonomyLevel, ApprovalDecision['kind'], Array<string | undefined>, boolean[]]> = [
      // Trusting lets them all run unasked, and so with the network.
      ['trusting', 'approve', [], [true, true, true]],
      // Balanced asks for the commands; the low step runs unasked, without it.
      ['balanced', 'approve', ['python3 fetch.py one', 'python3 fetch.py two'], [true, true, false]],
      // "Allow for this run" on the first command lets the second pass, with the network.
      ['balanced', 'approve_for_run', ['python3 fetch.py one'], [true, true, false]],
      ['careful', 'approve', ['python3 fetch.py one', 'python3 fetch.py two', undefined], [true, true, true]],
    ];
    for (const [autonomy, kind, askedFor, consented] of table) {
      toolCalls = [];
      const gate = recordingGate(() => ({ kind }) as ApprovalDecision);
      const { runner } = await harness([draft([one, two, open]), facts()], { gate, autonomy, agentModeEnabled: true });
      await runner.run();
      const name = `${autonomy} ${kind}`;
      expect(gate.asked.map((r) => r.commandPreview), name).toEqual(askedFor);
      expect(toolCalls.map((c) => c.context.consented), name).toEqual(consented);
      expect(toolCalls.map((c) => c.context.consentToken), name).toEqual(tokens);
    }
  });

  it('runs an approved command with the trimmed arguments its token names', async () => {
    const gate = recordingGate(() => ({ kind: 'approve' }));
    const { runner } = await harness(
      [draft([step('desktop_run', 'Start the server', { command: ' npm run dev\u00a0', cwd: '\t~/Desktop/site ' })]), facts()],
      { gate, agentModeEnabled: true },
    );
    await runner.run();
    expect(toolCalls).toEqual([
      {
        call: { name: 'desktop_run', args: { command: 'npm run dev', cwd: '~/Desktop/site' } },
        context: { conversationId: CONVERSATION, consentToken: 'npm run dev\n~/Desktop/site', consented: true },
      },
    ]);
  });
});

describe('a step that needs the internet', () => {
  // A low step: Balanced runs it unasked, and so without the network.
  const fetchStep = (what: string, offline: true | 'always' = true) =>
    step('desktop_open_url', `Fetch ${what}`, { url: `http://127.0.0.1:8000/${what}`, offline });
  const fetches = () => toolCalls.filter((c) => c.call.name === 'desktop_open_url');

  it.each<[ApprovalDecision['kind'], boolean[], string[]]>([
    // Approved, it runs again with the network and succeeds.
    ['approve', [false, true], ['Fetch one:succeeded', 'Write b:succeeded']],
    // Declined, it stays failed and the re-plan starts from why.
    ['reject', [false], ['Fetch one:failed', 'Write b:succeeded']],
  ])('asks once when an unallowed step failed for want of it: %s', async (kind, consented, finished) => {
    const gate = recordingGate(() => ({ kind }) as ApprovalDecision);
    const replan = kind === 'reject' ? [draft([ok('b')])] : [];
    const { runner, events, asked } = await harness([draft([fetchStep('one'), ...(kind === 'reject' ? [] : [ok('b')])]), ...replan, facts()], {
      gate,
      agentModeEnabled: true,
    });
    const result = await runner.run();

    expect(result.phase).toBe('completed');
    expect(gate.asked).toHaveLength(1);
    expect(gate.asked[0]).toMatchObject({
      title: 'Fetch one',
      detail: NEEDS_INTERNET_DETAIL,
      risk: 'low',
    });
    expect(NEEDS_INTERNET_DETAIL.startsWith('This step needs the internet: ')).toBe(true);
    expect(fetches().map((c) => c.context.consented)).toEqual(consented);
    expect(finishedSteps(events)).toEqual(finished);
    expect(phases(events).filter((p) => p === 'awaiting_step_consent')).toHaveLength(1);
    const replans = events.filter((e) => e.type === 'replanning');
    if (kind === 'approve') {
      expect(replans).toEqual([]);
    } else {
      const reason = `${NETWORK_NOT_ALLOWED} You declined this step.\n${NO_NETWORK_NOTE}\nexit 1\nURLError`;
      expect(replans).toEqual([{ type: 'replanning', reason }]);
      expect(asked(1)).toContain(reason);
      expect(asked(1)).toContain(`${DECLINED_HEADING}\n- desktop_open_url: Fetch one (with the internet)\n`);
    }
  });

  it('"Allow for this run" on that prompt lets the next step of its grade reach it unasked', async () => {
    const gate = recordingGate(() => ({ kind: 'approve_for_run' }));
    const { runner, events } = await harness([draft([fetchStep('one'), fetchStep('two')]), facts()], { gate, agentModeEnabled: true });
    await runner.run();

    expect(gate.asked.map((r) => r.title)).toEqual(['Fetch one']);
    expect(toolCalls.map((c) => `${String(c.call.args?.url)} ${String(c.context.consented)}`)).toEqual([
      'http://127.0.0.1:8000/one false',
      'http://127.0.0.1:8000/one true',
      'http://127.0.0.1:8000/two true',
    ]);
    expect(finishedSteps(events)).toEqual(['Fetch one:succeeded', 'Fetch two:succeeded']);
  });

  it('never asks for a step that already had the network, nor twice for one step', async () => {
    const cases: Array<[AutonomyLevel, string[], boolean[]]> = [
      // Trusting gave it the network: there is nothing more to allow.
      ['trusting', [], [true]],
      // Approved once, still failing: the failure goes to the re-plan.
      ['balanced', ['Fetch one'], [false, true]],
    ];
    for (const [autonomy, askedFor, consented] of cases) {
      toolCalls = [];
      const gate = recordingGate(() => ({ kind: 'approve' }));
      const { runner, events } = await harness([draft([fetchStep('one', 'always')]), draft([ok('b')]), facts()], {
        gate,
        autonomy,
        agentModeEnabled: true,
      });
      await runner.run();
      expect(gate.asked.map((r) => r.title), autonomy).toEqual(askedFor);
      expect(fetches().map((c) => c.context.consented), autonomy).toEqual(consented);
      expect(events.filter((e) => e.type === 'replanning'), autonomy).toEqual([
        { type: 'replanning', reason: `${NO_NETWORK_NOTE}\nexit 1\nURLError` },
      ]);
    }
  });

  it('"Stop run" on that prompt ends the run without running the step again', async () => {
    const gate = recordingGate(() => ({ kind: 'cancel' }));
    const { runner } = await harness([draft([fetchStep('one'), ok('b')]), facts()], { gate, agentModeEnabled: true });
    const result = await runner.run();
    expect(result.phase).toBe('cancelled');
    expect(gate.asked).toHaveLength(1);
    expect(toolCalls.map((c) => c.call.args?.url)).toEqual(['http://127.0.0.1:8000/one']);
  });
});

describe('ask_user', () => {
  const question = step('ask_user', 'Ask for the repository', { question: 'Which repository?' });

  it('hands the answer on as the step output and into the transcript', async () => {
    const onQuestion = vi.fn(async () => 'acme/site');
    const { runner, events, asked } = await harness([draft([question, ok('a')]), facts()], { onQuestion });
    await expect(runner.run()).resolves.toMatchObject({ phase: 'completed', summary: 'Finished. 2 steps completed.' });
    expect(onQuestion).toHaveBeenCalledWith('Which repository?');
    const answered = events.find((e) => e.type === 'step_finished');
    expect(answered?.type === 'step_finished' && answered.step.result).toEqual({ ok: true, output: 'acme/site', durationMs: 0 });
    await runner.distillation;
    expect(asked(1)).toContain('[1] asked: Which repository? → acme/site\n');
  });

  it('asks the description when the step has no question', async () => {
    const onQuestion = vi.fn(async () => 'yes');
    const { runner } = await harness([draft([step('ask_user', 'Ask which account to use')]), facts()], { onQuestion });
    await runner.run();
    expect(onQuestion).toHaveBeenCalledWith('Ask which account to use');
  });

  it('with no answer skips the step and lists the question as declined', async () => {
    const { runner, events, asked } = await harness([draft([question]), draft([ok('a')]), facts()], { onQuestion: async () => null });
    await expect(runner.run()).resolves.toMatchObject({
      phase: 'completed',
      failedSteps: 0,
      summary: 'Finished. 1 step completed. You declined 1 step.',
    });
    expect(finishedSteps(events)[0]).toBe('Ask for the repository:skipped');
    expect(events.find((e) => e.type === 'replanning')).toEqual({ type: 'replanning', reason: 'The user did not answer.' });
    expect(asked(1)).toContain(`${DECLINED_HEADING}\n- ask_user: Which repository?\n`);
  });
});

describe('cancellation', () => {
  const publish = step('desktop_run', 'Publish the package', { command: 'npm publish' });

  async function untilAsked(store: ReturnType<typeof createAgentStore>) {
    await vi.waitFor(() => expect(store.getState().pending).not.toBeNull());
  }

  it('"Stop run" during a step approval ends the run as cancelled', async () => {
    const store = createAgentStore({ storage: () => undefined });
    const gate: ApprovalGate = { request: (r) => store.getState().requestApproval(r) };
    const { runner, events } = await harness([draft([ok('a'), publish, ok('later')])], { gate, agentModeEnabled: true });
    const running = runner.run();
    await untilAsked(store);
    expect(runner.currentPhase).toBe('awaiting_step_consent');
    store.getState().decide({ kind: 'cancel' });

    const result: RunResult = await running;
    expect(result).toMatchObject({ phase: 'cancelled', summary: 'Run cancelled.', completedSteps: 1, failedSteps: 0 });
    expect(events.at(-1)).toEqual({ type: 'finished', summary: 'Run cancelled.' });
    expect(phases(events).at(-1)).toBe('cancelled');
    expect(ranTools()).toEqual(['sandbox_write_file:a']);
    expect(runner.distillation).toBeNull();
  });

  it('an abort during a step approval stops waiting for it', async () => {
    const store = createAgentStore({ storage: () => undefined });
    const gate: ApprovalGate = { request: (r) => store.getState().requestApproval(r) };
    const controller = new AbortController();
    const { runner } = await harness([draft([publish, ok('later')])], {
      gate,
      agentModeEnabled: true,
      signal: controller.signal,
    });
    const running = runner.run();
    await untilAsked(store);
    controller.abort();
    await expect(running).resolves.toMatchObject({ phase: 'cancelled', summary: 'Run cancelled.' });
    expect(ranTools()).toEqual([]);
    store.getState().rejectAllPending('done');
  });

  it('an abort while a step runs lets that step finish and runs no other', async () => {
    const controller = new AbortController();
    const runTool = async (call: ToolCall, context: ToolContext) => {
      controller.abort();
      return fakeTools(call, context);
    };
    // A finish step needs no approval, so only the check between steps stops it.
    const { runner, events } = await harness([draft([ok('a'), finish('All done.')])], { runTool, signal: controller.signal });
    await expect(runner.run()).resolves.toMatchObject({ phase: 'cancelled', completedSteps: 1 });
    expect(finishedSteps(events)).toEqual(['Write a:succeeded']);
    expect(ranTools()).toEqual(['sandbox_write_file:a']);
  });

  it('a step cut short by a stop ends the run: no re-plan, the approved plan stays', async () => {
    const controller = new AbortController();
    const stopped = 'The command was stopped before it finished.';
    const runTool = async (call: ToolCall, context: ToolContext) => {
      if (call.args?.path !== 'slow') return fakeTools(call, context);
      controller.abort();
      return fakeTools({ ...call, args: { ...call.args, fail: true, error: stopped } }, context);
    };
    const { runner, events, requests } = await harness(
      [draft([ok('a'), ok('slow'), ok('later')]), draft([step('ask_user', 'Explain the blocker to the user')])],
      { runTool, signal: controller.signal },
    );
    const result = await runner.run();
    expect(result).toMatchObject({ phase: 'cancelled', summary: 'Run cancelled.', completedSteps: 1, failedSteps: 0 });
    expect(result.plan?.steps.map((s) => s.description)).toEqual(['Write a', 'Write slow', 'Write later']);
    expect(requests()).toHaveLength(1);
    expect(events.filter((e) => e.type === 'plan' || e.type === 'replanning' || e.type === 'error')).toHaveLength(1);
    expect(finishedSteps(events)).toEqual(['Write a:succeeded', 'Write slow:failed']);
    expect(events.at(-1)).toEqual({ type: 'finished', summary: 'Run cancelled.' });
  });

  it.each<[string, FakeReply]>([
    ['answers with a plan', { text: draft([step('ask_user', 'Explain the blocker to the user')]), deltaSize: 100_000, delayMs: 100 }],
    ['fails', { status: 500 }],
  ])('a stop while the model re-plans ends the run cancelled when the model then %s', async (_label, replan) => {
    const controller = new AbortController();
    const { runner, events } = await harness([draft([bad('a')]), replan], {
      signal: controller.signal,
      onEvent: (event) => {
        events.push(event);
        if (event.type === 'replanning') controller.abort();
      },
    });
    const result = await runner.run();
    expect(result).toMatchObject({ phase: 'cancelled', summary: 'Run cancelled.' });
    expect(result.plan?.steps.map((s) => s.description)).toEqual(['Write a']);
    expect(events.filter((e) => e.type === 'plan')).toHaveLength(1);
    expect(events.some((e) => e.type === 'error')).toBe(false);
  });

  it('an abort while the questions are open stops the run before planning', async () => {
    const controller = new AbortController();
    const clarify = JSON.stringify({ questions: [{ question: 'Which colours?' }] });
    const { runner, server, user } = await harness([draft([ok('a')])], {
      clarify,
      signal: controller.signal,
      answers: () => {
        controller.abort();
        return ['Blue'];
      },
    });
    await expect(runner.run()).rejects.toThrow('Run cancelled.');
    expect(user.questions).toHaveLength(1);
    expect(server.requests).toHaveLength(1);
    expect(user.plans).toEqual([]);
  });
});

describe('failures outside the steps', () => {
  it('a workspace that cannot be prepared is thrown to the caller before any step', async () => {
    bridge.handlers.write_file_content = () => {
      throw "Could not create '/w/chat-conv-7': Permission denied (os error 13)";
    };
    const { runner } = await harness([draft([ok('a')])]);
    await expect(runner.run()).rejects.toBe("Could not create '/w/chat-conv-7': Permission denied (os error 13)");
    expect(toolCalls).toEqual([]);
  });

  it('a model failure while proposing passes to the caller', async () => {
    const { runner } = await harness([{ status: 500 }]);
    await expect(runner.run()).rejects.toThrow();
  });

  it('a listener that throws is logged and the run goes on', async () => {
    const { runner } = await harness([draft([ok('a')]), facts()], {
      onEvent: () => {
        throw new Error('listener bug');
      },
    });
    await expect(runner.run()).resolves.toMatchObject({ phase: 'completed' });
    expect(warnings.some((w) => w.includes('Agent event listener threw') && w.includes('listener bug'))).toBe(true);
  });

  it('a memory that fails is logged and planning goes on', async () => {
    const broken = {
      recall: async () => Promise.reject(new Error('store closed')),
      remember: async () => Promise.reject(new Error('store closed')),
    };
    const { runner } = await harness([draft([ok('a')]), facts('A fact')], { memory: broken });
    await expect(runner.run()).resolves.toMatchObject({ phase: 'completed' });
    await runner.distillation;
    // Once before the questions, once before the plan.
    expect(warnings.filter((w) => w.includes('Memory recall failed'))).toHaveLength(2);
    expect(warnings.some((w) => w.includes('Could not persist run memories'))).toBe(true);
  });
});

describe('clarify and recall', () => {
  it('emits the questions and what memory recalled for the goal, then asks the user before planning', async () => {
    await memory.remember({ kind: 'outcome', content: 'Landing page builds use Vite', scope: CONVERSATION });
    await memory.remember({ kind: 'outcome', content: 'Landing page for another chat', scope: 'other' });
    const clarify = JSON.stringify({ questions: [{ question: 'Which colours?', suggestions: ['Blue', 'Green'] }] });
    let seen: AgentEvent[] = [];
    const { runner, server, events, user, asked } = await harness([draft([ok('a')]), facts()], {
      clarify,
      answers: () => {
        seen = [...events];
        return ['Blue'];
      },
    });
    await expect(runner.run()).resolves.toMatchObject({ phase: 'completed' });

    expect(user.questions.map((questions) => questions.map((q) => [q.question, q.suggestions]))).toEqual([
      [['Which colours?', ['Blue', 'Green']]],
    ]);
    expect(phases(seen)).toEqual(['gathering']);
    expect(seen.filter((e) => e.type !== 'phase').map((e) => e.type)).toEqual(['memory_recalled', 'questions']);
    expect(seen.find((e) => e.type === 'memory_recalled')).toEqual({ type: 'memory_recalled', count: 1 });
    expect(lastUserMessage(server, 0)).toBe('Build a landing page');
    expect(asked(0)).toBe('Build a landing page\n\nAdditional requirements:\n- Blue');
  });

  it('emits no questions event and asks nothing when there are none', async () => {
    const { runner, events, user } = await harness([draft([ok('a')]), facts()]);
    await expect(runner.run()).resolves.toMatchObject({ phase: 'completed' });
    expect(events.some((e) => e.type === 'questions')).toBe(false);
    expect(user.questions).toEqual([]);
  });
});

describe('plan approval', () => {
  it('asks for the proposed plan before any step and runs nothing the user declined', async () => {
    let phaseWhenAsked: string | undefined;
    const prepared: string[] = [];
    const { runner, events, user } = await harness([draft([ok('a'), ok('b')], 'Two files.')], {
      approvePlan: () => {
        phaseWhenAsked = runner.currentPhase;
        return false;
      },
      prepareWorkspace: async (id) => void prepared.push(id),
    });
    const result = await runner.run();

    expect(result).toMatchObject({ phase: 'declined', summary: PLAN_DISCARDED_NOTE, completedSteps: 0, failedSteps: 0 });
    expect(user.plans.map((plan) => [plan.summary, plan.steps.map((s) => s.description)])).toEqual([
      ['Two files.', ['Write a', 'Write b']],
    ]);
    expect(phaseWhenAsked).toBe('awaiting_plan_approval');
    expect(prepared).toEqual([]);
    expect(ranTools()).toEqual([]);
    expect(events.some((e) => e.type === 'step_started' || e.type === 'finished')).toBe(false);
    expect(runner.distillation).toBeNull();
  });

  it('a stop while the plan waits for approval discards it even when approved', async () => {
    const controller = new AbortController();
    const { runner } = await harness([draft([ok('a')])], {
      signal: controller.signal,
      approvePlan: () => {
        controller.abort();
        return true;
      },
    });
    await expect(runner.run()).resolves.toMatchObject({ phase: 'declined' });
    expect(ranTools()).toEqual([]);
  });
});
