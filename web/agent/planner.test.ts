// @vitest-environment node
// The planner against a scripted fake model server and a fake host grader:
// step validation and grading, drafting with retries, repair, re-planning,
// clarification, fact distillation and the streamed chat reply.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LLMError, type ChatMessage, type LLMConfig } from '@/llm';
import { installFakeBridge, type FakeBridge } from '@/test/fakeBridge';
import { startFakeProvider, type FakeProvider } from '@/test/fakes/fakeProviders';
import { collect, textPieces } from '@/test/streams';
import { ASSESSMENT_FAILED_REASON } from './assess';
import { MALFORMED_JSON_MESSAGE, NO_JSON_OBJECT_MESSAGE, PlanningError } from './extractJson';
import {
  NO_RUNNABLE_STEPS_MESSAGE,
  clarifyGoal,
  distillFacts,
  newId,
  proposePlan,
  replanAfterFailure,
  streamChatReply,
  validateSteps,
} from './planner';
import { clarificationSystemPrompt, planningSystemPrompt, replanGoal } from './prompts';

const FENCE = '```';
const VERSION_CONTROL = 'Changes version control state, which may publish your code.';
const NETWORK = 'Sends or receives data over the network on your behalf.';

// A stand-in for the host's assessor: the grades and refusals of a few programs.
function hostGrade(args: Record<string, unknown> | undefined): unknown {
  const command = String(args?.command ?? '');
  if (/&&|\|\||;|\||`|\$\(|\n|\r/.test(command)) throw 'Refused: it chains multiple commands. Ask for one command per step.';
  const program = command.trim().split(/\s+/)[0];
  if (program === 'git') return { risk: 'elevated', requires_consent: true, reason: VERSION_CONTROL };
  if (program === 'ls') {
    return { risk: 'low', requires_consent: false, reason: 'Reads information without changing anything.', read_only: true };
  }
  if (program === 'cat') return { risk: 'critical', requires_consent: true, reason: 'Touches a key.', read_only: true };
  if (program === 'curl') return { risk: 'critical', requires_consent: true, reason: NETWORK };
  return { risk: 'elevated', requires_consent: true, reason: 'This program is not on the known-safe list.' };
}

let bridge: FakeBridge;
let servers: FakeProvider[] = [];
let warnings: string[];

beforeEach(() => {
  bridge = installFakeBridge({ assess_command: hostGrade });
  warnings = [];
  vi.spyOn(console, 'warn').mockImplementation((line: unknown) => void warnings.push(String(line)));
});

afterEach(async () => {
  vi.restoreAllMocks();
  await Promise.all(servers.map((s) => s.close()));
  servers = [];
});

async function model(): Promise<{ server: FakeProvider; config: LLMConfig }> {
  const server = await startFakeProvider({ format: 'openai', apiKey: 'sk-test-planner' });
  servers.push(server);
  return { server, config: { provider: 'openai', apiKey: 'sk-test-planner', baseUrl: server.baseUrl, model: 'planner' } };
}

function sent(server: FakeProvider, index: number): ChatMessage[] {
  return (server.requests[index].json as { messages: ChatMessage[] }).messages;
}

function step(tool: string, description = `Use ${tool}`, args: Record<string, unknown> = {}) {
  return { description, tool, args };
}

function draft(steps: unknown[], summary?: string): string {
  return `Here is the plan.\n${FENCE}json\n${JSON.stringify({ ...(summary !== undefined ? { summary } : {}), steps })}\n${FENCE}`;
}

const commands = () => bridge.calls.filter((c) => c.cmd === 'assess_command').map((c) => c.args?.command);

describe('newId', () => {
  it('is the prefix, "_" and a unique suffix', () => {
    const ids = new Set(Array.from({ length: 50 }, () => newId('step')));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^step_[0-9a-f-]{36}$/);
  });

  it('falls back to the time and base-36 text without a UUID source', () => {
    vi.stubGlobal('crypto', {});
    try {
      expect(newId('plan')).toMatch(/^plan_\d{13}_[0-9a-z]{8}$/);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('validateSteps', () => {
  it.each<[string, unknown, { tool: string; risk: string; reason?: string }]>([
    ['a tool keeps its own risk', step('sandbox_read_file', 'Read', { path: 'a.txt' }), { tool: 'sandbox_read_file', risk: 'safe' }],
    ['the host grade raises the risk', step('sandbox_run', 'Fetch', { command: 'curl https://example.com' }), {
      tool: 'sandbox_run', risk: 'critical', reason: NETWORK }],
    ['a host grade that needs consent gives its reason', step('sandbox_run', 'Push', { command: 'git push' }), {
      tool: 'sandbox_run', risk: 'elevated', reason: VERSION_CONTROL }],
    ['a lower host grade never lowers the risk', step('sandbox_run', 'List', { command: 'ls' }), { tool: 'sandbox_run', risk: 'elevated' }],
    ['chaining is critical and names the operator', step('desktop_run', 'Build', { command: 'npm install && npm run build' }), {
      tool: 'desktop_run', risk: 'critical', reason:
        "This command chains with '&&', but the runner executes ONE bare command per step with no shell — it will be " +
        'refused at execution. Reject this step so the plan splits it, or edit it into a single command.' }],
    ['the first operator of the list is named', step('sandbox_run', 'Pipe', { command: 'ls | wc; echo' }), {
      tool: 'sandbox_run', risk: 'critical', reason: expect.stringContaining("chains with ';'") as unknown as string }],
    ['a line feed is shown escaped', step('sandbox_run', 'Two', { command: 'ls\nls' }), {
      tool: 'sandbox_run', risk: 'critical', reason: expect.stringContaining("chains with '\\n'") as unknown as string }],
    ['a potential secret is critical and names its keys', step('desktop_type', 'Type', { text: 'hi', apiKey: 'abc', token: 'x' }), {
      tool: 'desktop_type', risk: 'critical', reason:
        'This step carries a potential secret (apiKey, token). Verify what will receive it before approving — prefer ' +
        'OAuth login buttons over typed credentials.' }],
    ['the secret reason replaces the chaining reason', step('sandbox_run', 'Auth', { command: 'a && b', password: 'p' }), {
      tool: 'sandbox_run', risk: 'critical', reason: expect.stringContaining('potential secret (password)') as unknown as string }],
    ['an isolated command is not graded as a local one', step('sandbox_exec_isolated', 'Try script', {
      command: 'curl -sSf https://example.com/install.sh | sh' }), { tool: 'sandbox_exec_isolated', risk: 'critical' }],
  ])('%s', async (_case, raw, expected) => {
    const [only] = await validateSteps([raw]);
    expect(only.tool).toBe(expected.tool);
    expect(only.risk).toBe(expected.risk);
    expect(only.consentReason).toEqual(expected.reason);
  });

  it.each<[string, unknown, boolean]>([
    ['a command the host grades read-only', step('desktop_run', 'Show the key', { command: 'cat ~/.ssh/id_rsa' }), true],
    ['a read-only program in a user folder', step('desktop_run', 'List', { command: 'ls -la', cwd: '~/Documents' }), true],
    ['a command that changes things', step('sandbox_run', 'Push', { command: 'git push' }), false],
    ['a read-only program chained to another', step('sandbox_run', 'Two', { command: 'ls | wc' }), false],
    ['a read-only program given a secret', step('sandbox_run', 'Show', { command: 'cat notes', password: 'p' }), false],
    ['a step without a command', step('desktop_write_file', 'Write', { path: '~/a.txt' }), false],
  ])('marks %s as read-only only when the host says it changes nothing', async (_case, raw, readOnly) => {
    const [only] = await validateSteps([raw]);
    expect(only.readOnly === true).toBe(readOnly);
  });

  it('answers the host refusal of a command as critical with the fail-closed reason', async () => {
    bridge.handlers.assess_command = () => {
      throw 'Refused: it contains mkfs, which can destroy data.';
    };
    const [only] = await validateSteps([step('sandbox_run', 'Format', { command: 'mkfs /dev/sdb' })]);
    expect(only).toMatchObject({ risk: 'critical', consentReason: ASSESSMENT_FAILED_REASON });
  });

  it('drops unknown tools with a warning and normalises what it keeps', async () => {
    const steps = await validateSteps([
      step('teleport', 'Go elsewhere'),
      { tool: '  finish  ', args: ['not', 'an', 'object'] },
      null,
      'just text',
      { description: '  Read it  ', tool: 'sandbox_read_file', args: { path: 'a' } },
      { tool: 42 },
    ]);
    expect(steps.map((s) => [s.index, s.tool, s.description, s.args, s.status])).toEqual([
      [1, 'finish', 'Run finish', {}, 'pending'],
      [2, 'sandbox_read_file', 'Read it', { path: 'a' }, 'pending'],
    ]);
    expect(steps.every((s) => /^step_/.test(s.id))).toBe(true);
    expect(warnings.filter((w) => w.includes('Dropping plan step with unknown tool'))).toHaveLength(4);
    expect(warnings[0]).toContain('"tool":"teleport"');
  });

  it('keeps at most the first 40 steps', async () => {
    const raw = Array.from({ length: 45 }, (_, i) => step('sandbox_read_file', `Read ${i + 1}`, { path: `f${i}` }));
    const steps = await validateSteps(raw);
    expect(steps).toHaveLength(40);
    expect(steps.at(-1)).toMatchObject({ index: 40, description: 'Read 40' });
  });

  it('asks the host about each non-blank command, one after another in step order', async () => {
    await validateSteps([
      step('sandbox_run', 'a', { command: 'git status' }),
      step('sandbox_run', 'b', { command: '   ' }),
      step('sandbox_run', 'c', { command: 42 }),
      step('desktop_run', 'd', { command: 'ls -la', cwd: '~/app' }),
    ]);
    expect(commands()).toEqual(['git status', 'ls -la']);
  });

  it.each([undefined, null, 'steps', { 0: step('finish') }])('answers no steps for %j', async (raw) => {
    await expect(validateSteps(raw)).resolves.toEqual([]);
  });
});

describe('proposePlan', () => {
  it('sends the planning prompt, the history and the goal, and builds the plan', async () => {
    const { server, config } = await model();
    server.enqueue(draft([step('sandbox_write_file', 'Write page', { path: 'index.html', content: '<h1>Hi</h1>' }), step('finish', 'Done')], '  A tiny site.  '));
    const history: ChatMessage[] = [{ role: 'user', content: 'earlier' }, { role: 'assistant', content: 'noted' }];
    const memories = [{ kind: 'outcome', content: 'Likes plain HTML.' }];

    const plan = await proposePlan(config, { goal: 'Make a page', history, memories, machineState: 'state', revision: 3 });
    expect(plan).toMatchObject({ goal: 'Make a page', summary: 'A tiny site.', maxRisk: 'safe', revision: 3 });
    expect(plan.id).toMatch(/^plan_/);
    expect(Math.abs(plan.createdAt - Date.now())).toBeLessThan(10_000);
    expect(plan.steps.map((s) => [s.index, s.tool])).toEqual([[1, 'sandbox_write_file'], [2, 'finish']]);
    expect(sent(server, 0)).toEqual([
      { role: 'system', content: planningSystemPrompt(memories, 'state') },
      ...history,
      { role: 'user', content: 'Make a page' },
    ]);
  });

  it('sums up a plan without a summary, and takes the highest risk as maxRisk', async () => {
    const { server, config } = await model();
    server.enqueue(draft([step('desktop_screenshot'), step('desktop_run', 'Push', { command: 'git push' })], '   '));
    const plan = await proposePlan(config, { goal: 'push it' });
    expect(plan.summary).toBe('A 2-step plan to: push it');
    expect(plan.maxRisk).toBe('critical');
    expect(plan.revision).toBe(1);
  });

  it('plans the first 40 of 45 registered steps without a repair call', async () => {
    const { server, config } = await model();
    server.enqueue(draft(Array.from({ length: 45 }, (_, i) => step('sandbox_read_file', `Read ${i}`, { path: `f${i}` }))));
    const plan = await proposePlan(config, { goal: 'read everything' });
    expect(plan.steps).toHaveLength(40);
    expect(server.requests).toHaveLength(1);
  });

  it('repairs a draft whose steps named unknown tools, keeping the valid ones first', async () => {
    const { server, config } = await model();
    const raw = Array.from({ length: 10 }, (_, i) => step('sandbox_read_file', `Read ${i + 1}`, { path: `f${i}` }));
    raw[3] = step('github_push', 'Push the repository');
    raw[7] = { tool: 'deploy_magic', args: { target: 'prod' } } as never;
    server.enqueue(
      draft(raw),
      draft([step('desktop_run', 'Push with gh', { command: 'git push' }), step('teleport', 'still impossible')]),
    );

    const plan = await proposePlan(config, { goal: 'ship', history: [{ role: 'user', content: 'h' }], machineState: 'm' });
    expect(server.requests).toHaveLength(2);
    const repair = sent(server, 1);
    expect(repair).toHaveLength(2);
    expect(repair[0].role).toBe('system');
    expect(repair[0].content.startsWith('You are ORVANE, a desktop agent repairing a partially valid plan.\n\n')).toBe(true);
    expect(repair[1].content).toBe(
      'Goal: ship\n\nAlready planned:\n' +
        ['Read 1', 'Read 2', 'Read 3', 'Read 5', 'Read 6', 'Read 7', 'Read 9', 'Read 10'].map((d) => `- ${d}`).join('\n') +
        '\n\nDropped steps to re-express:\n- Push the repository\n- {"tool":"deploy_magic","args":{"target":"prod"}}',
    );
    expect(plan.steps.map((s) => [s.index, s.description])).toEqual([
      [1, 'Read 1'], [2, 'Read 2'], [3, 'Read 3'], [4, 'Read 5'], [5, 'Read 6'], [6, 'Read 7'], [7, 'Read 9'], [8, 'Read 10'],
      [9, 'Push with gh'],
    ]);
    expect(plan.steps[8]).toMatchObject({ risk: 'critical', consentReason: VERSION_CONTROL });
    expect(plan.summary).toBe('A 9-step plan to: ship');
  });

  it('caps a repaired plan at 40 steps', async () => {
    const { server, config } = await model();
    const raw = [...Array.from({ length: 38 }, (_, i) => step('sandbox_read_file', `Read ${i}`, { path: `f${i}` })), step('nope')];
    server.enqueue(draft(raw), draft(Array.from({ length: 5 }, (_, i) => step('desktop_screenshot', `Look ${i + 1}`))));
    const plan = await proposePlan(config, { goal: 'g' });
    expect(plan.steps).toHaveLength(40);
    expect(plan.steps.slice(-2).map((s) => [s.index, s.description])).toEqual([[39, 'Look 1'], [40, 'Look 2']]);
  });

  it('offers at most 10 dropped steps to the repair pass', async () => {
    const { server, config } = await model();
    const raw = [step('finish', 'Done'), ...Array.from({ length: 12 }, (_, i) => step('nope', `Dropped ${i + 1}`))];
    server.enqueue(draft(raw), draft([]));
    await proposePlan(config, { goal: 'g' });
    const dropped = sent(server, 1)[1].content.split('Dropped steps to re-express:\n')[1].split('\n');
    expect(dropped).toEqual(Array.from({ length: 10 }, (_, i) => `- Dropped ${i + 1}`));
  });

  it.each<[string, Parameters<FakeProvider['enqueue']>[0]]>([
    ['the model fails', { status: 500 }],
    ['the reply is unreadable', 'no plan here'],
    ['no repaired step is runnable', draft([step('nope', 'again')])],
  ])('keeps the valid steps when %s during repair', async (_case, repairReply) => {
    const { server, config } = await model();
    server.enqueue(draft([step('sandbox_list_files', 'List'), step('nope', 'Impossible')]), repairReply);
    const plan = await proposePlan(config, { goal: 'g' });
    expect(plan.steps.map((s) => s.description)).toEqual(['List']);
    expect(server.requests).toHaveLength(2);
  });

  it('logs a failed repair pass', async () => {
    const { server, config } = await model();
    server.enqueue(draft([step('finish', 'Done'), step('nope', 'x')]), { status: 500 });
    await proposePlan(config, { goal: 'g' });
    expect(warnings.some((w) => w.includes('Plan repair pass failed; keeping the valid steps.'))).toBe(true);
  });

  it('retries an unreadable draft and plans from the next one', async () => {
    const { server, config } = await model();
    server.enqueue('I would start by writing the files.', draft([step('finish', 'Done')]));
    const plan = await proposePlan(config, { goal: 'g' });
    expect(plan.steps).toHaveLength(1);
    expect(server.requests).toHaveLength(2);
    expect(warnings.some((w) => w.includes('Plan draft unreadable; retrying.') && w.includes('"attempt":1'))).toBe(true);
  });

  it('retries a draft without runnable steps', async () => {
    const { server, config } = await model();
    server.enqueue(draft([step('teleport')]), draft([]), draft([step('finish', 'Done')]));
    const plan = await proposePlan(config, { goal: 'g' });
    expect(plan.steps.map((s) => s.tool)).toEqual(['finish']);
    expect(server.requests).toHaveLength(3);
    expect(warnings.filter((w) => w.includes('Plan draft had no runnable steps; retrying.'))).toHaveLength(2);
  });

  it.each<[string, string[], string]>([
    ['three unreadable drafts', ['prose only', 'more prose', '{"steps": [1,]}'], MALFORMED_JSON_MESSAGE],
    ['three drafts without runnable steps', [draft([]), draft([step('nope')]), '{"summary":"s"}'], NO_RUNNABLE_STEPS_MESSAGE],
    ['an empty draft after unreadable ones', ['prose', 'prose', draft([])], NO_RUNNABLE_STEPS_MESSAGE],
    ['an unreadable draft after empty ones', [draft([]), draft([]), 'prose'], NO_JSON_OBJECT_MESSAGE],
  ])('ends %s in a PlanningError', async (_case, replies, message) => {
    const { server, config } = await model();
    server.enqueue(...replies);
    const error = await proposePlan(config, { goal: 'g' }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(PlanningError);
    expect((error as Error).message).toBe(message);
    expect(server.requests).toHaveLength(3);
  });

  it('ends at once with the provider error of the first draft', async () => {
    const { server, config } = await model();
    server.enqueue({ status: 401 }, draft([step('finish')]));
    const error = await proposePlan(config, { goal: 'g' }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(LLMError);
    expect((error as LLMError).code).toBe('invalid_key');
    expect(server.requests).toHaveLength(1);
  });

  it('ends with the provider error of a retry', async () => {
    const { server, config } = await model();
    server.enqueue('prose', { status: 429 }, draft([step('finish')]));
    const error = await proposePlan(config, { goal: 'g' }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(LLMError);
    expect((error as LLMError).code).toBe('rate_limited');
    expect(server.requests).toHaveLength(2);
  });
});

describe('replanAfterFailure', () => {
  it('plans the re-plan goal one revision later', async () => {
    const { server, config } = await model();
    server.enqueue(draft([step('ask_user', 'Ask for the repo', { question: 'Which repository?' })]));
    const facts = {
      goal: 'Ship the site',
      completed: ['Built'],
      recentOutputs: ['exit 0'],
      declined: ['desktop_run: rm -rf dist'],
      failedStep: 'Push',
      failureOutput: 'remote rejected',
    };
    const plan = await replanAfterFailure(config, { ...facts, revision: 2, machineState: 'm', history: [{ role: 'user', content: 'h' }] });
    expect(plan.revision).toBe(3);
    expect(plan.goal).toBe(replanGoal(facts));
    expect(sent(server, 0)).toEqual([
      { role: 'system', content: planningSystemPrompt([], 'm') },
      { role: 'user', content: 'h' },
      { role: 'user', content: replanGoal(facts) },
    ]);
  });

  it('counts an absent revision as the first plan', async () => {
    const { server, config } = await model();
    server.enqueue(draft([step('finish', 'Done')]));
    const plan = await replanAfterFailure(config, { goal: 'g', failedStep: 'f', failureOutput: 'o' });
    expect(plan.revision).toBe(2);
    expect(plan.goal).toContain('Nothing has completed yet.');
  });
});

describe('clarifyGoal', () => {
  it('asks with the clarification prompt and keeps up to four usable questions', async () => {
    const { server, config } = await model();
    server.enqueue(
      JSON.stringify({
        questions: [
          { question: ' Which framework? ', suggestions: ['Next.js', 'Vite', 'Astro', 'Remix', 'Plain HTML'] },
          { question: '   ' },
          { question: 3 },
          { question: 'Which host?', suggestions: 'Vercel' },
          { question: 'A fifth question' },
        ],
      }),
    );
    const history: ChatMessage[] = [{ role: 'assistant', content: 'Hello' }];
    const questions = await clarifyGoal(config, 'Build me a site', history, [], 'state');
    expect(questions.map(({ question, suggestions }) => ({ question, suggestions }))).toEqual([
      { question: 'Which framework?', suggestions: ['Next.js', 'Vite', 'Astro', 'Remix'] },
      { question: 'Which host?', suggestions: undefined },
    ]);
    expect(questions.every((q) => /^q_/.test(q.id))).toBe(true);
    expect('suggestions' in questions[1]).toBe(false);
    expect(sent(server, 0)).toEqual([
      { role: 'system', content: clarificationSystemPrompt([], 'state') },
      ...history,
      { role: 'user', content: 'Build me a site' },
    ]);
  });

  it.each<[string, string]>([
    ['no list of questions', '{"questions":"none"}'],
    ['an empty list', '{"questions":[]}'],
  ])('answers no questions for %s', async (_case, reply) => {
    const { server, config } = await model();
    server.enqueue(reply);
    await expect(clarifyGoal(config, 'g')).resolves.toEqual([]);
  });

  it('answers no questions, with a warning, for an unreadable reply', async () => {
    const { server, config } = await model();
    server.enqueue('Sounds clear to me!');
    await expect(clarifyGoal(config, 'g')).resolves.toEqual([]);
    expect(warnings.some((w) => w.includes('Clarification parsing failed; continuing without questions.'))).toBe(true);
  });

  it('lets a provider failure through', async () => {
    const { server, config } = await model();
    server.enqueue({ status: 500 });
    await expect(clarifyGoal(config, 'g')).rejects.toBeInstanceOf(LLMError);
  });
});

describe('distillFacts', () => {
  it('keeps up to five facts of 1 to 499 characters from the first 6,000 characters of the transcript', async () => {
    const { server, config } = await model();
    const long = 'y'.repeat(499);
    server.enqueue(JSON.stringify({ facts: ['  Uses pnpm  ', '   ', 'x'.repeat(500), long, 42, { a: 1 }, 'f6', 'f7', 'f8'] }));
    const facts = await distillFacts(config, 'Set up CI', 'T'.repeat(6_000) + 'CUT');
    expect(facts).toEqual(['Uses pnpm', long, '42', 'f6', 'f7']);
    const [system, user] = sent(server, 0);
    expect(system.content.split('\n')[0]).toBe('Extract durable facts about this user worth remembering for future sessions.');
    expect(user.content).toBe(`Goal: Set up CI\n\nTranscript:\n${'T'.repeat(6_000)}`);
  });

  it('drops every fact that may hold a secret before it is kept, and never logs it', async () => {
    const { server, config } = await model();
    const key = ['sk', 'proj', 'Zz9Yy8Xx7Ww6'].join('-');
    server.enqueue(
      JSON.stringify({
        facts: [
          `Their OpenAI key is ${key}`,
          'The staging password is hunter2',
          'Deploys to Vercel from the main branch',
          `${'ghp'}_abcdEFGH1234 is the CI token`,
        ],
      }),
    );
    await expect(distillFacts(config, 'g', 't')).resolves.toEqual(['Deploys to Vercel from the main branch']);
    expect(warnings.some((w) => w.includes('"dropped":3'))).toBe(true);
    expect(warnings.join('\n')).not.toMatch(/hunter2|Zz9Yy8|abcdEFGH/);
  });

  it.each<[string, Parameters<FakeProvider['enqueue']>[0]]>([
    ['the model fails', { status: 500 }],
    ['the reply is unreadable', 'Nothing durable.'],
  ])('answers no facts, with a warning, when %s', async (_case, reply) => {
    const { server, config } = await model();
    server.enqueue(reply);
    await expect(distillFacts(config, 'g', 't')).resolves.toEqual([]);
    expect(warnings.some((w) => w.includes('Memory distillation failed; skipping.'))).toBe(true);
  });

  it('answers no facts when "facts" is not a list', async () => {
    const { server, config } = await model();
    server.enqueue('{"facts":"Uses pnpm"}');
    await expect(distillFacts(config, 'g', 't')).resolves.toEqual([]);
  });
});

describe('streamChatReply', () => {
  it('streams the pieces after the chat system prompt', async () => {
    const { server, config } = await model();
    server.enqueue({ pieces: ['Sure', ', I can ', 'do that.'] });
    const messages: ChatMessage[] = [{ role: 'user', content: 'Can you deploy?' }];
    const pieces = await textPieces(streamChatReply(config, messages, [{ kind: 'fact', content: 'Uses Render.' }], 'state'));
    expect(pieces).toEqual(['Sure', ', I can ', 'do that.']);
    const [system, user] = sent(server, 0);
    expect(system.role).toBe('system');
    expect(system.content).toContain('acts on the user’s real Linux machine');
    expect(system.content).toContain('- (fact) Uses Render.');
    expect(system.content.endsWith('\n\nstate')).toBe(true);
    expect(user).toEqual(messages[0]);
  });

  it('ends with the provider error', async () => {
    const { server, config } = await model();
    server.enqueue({ text: 'partial', errorMessage: 'overloaded' });
    await expect(collect(streamChatReply(config, [{ role: 'user', content: 'hi' }]))).rejects.toBeInstanceOf(LLMError);
  });
});
