import { describe, expect, it, vi } from 'vitest';
import { rejectionOf } from '@/test/streams';
import { createAgentStore } from './agentStore';
import { installTools, registeredTools } from './registry';
import {
  AGENT_MODE_DISABLED_MESSAGE,
  AgentModeDisabledError,
  ApprovalPolicy,
  ConsentDeniedError,
  NEEDS_INTERNET_DETAIL,
  RunCancelledError,
  approvalRequest,
  noPromptGate,
  type ApprovalDecision,
  type ApprovalGate,
  type ApprovalRequest,
  type AutonomyLevel,
} from './approvalPolicy';
import type { PlanStep, RiskTier, ToolArgs, ToolDefinition } from './types';

let nextStep = 1;
function step(tool: string, risk: RiskTier, args: ToolArgs = {}, extra: Partial<PlanStep> = {}): PlanStep {
  const n = nextStep++;
  return { id: `step_${n}`, index: n, description: `Step ${n} with ${tool}`, tool, args, risk, status: 'pending', ...extra };
}

/** A gate that answers from a list and records what it was asked. */
function scriptedGate(...answers: ApprovalDecision[]): ApprovalGate & { asked: ApprovalRequest[] } {
  const asked: ApprovalRequest[] = [];
  return {
    asked,
    async request(request) {
      asked.push(request);
      const answer = answers.shift();
      if (!answer) throw new Error(`unexpected request for ${request.title}`);
      return answer;
    },
  };
}

// A desktop tool for every grade: the grade comes from the step, the tool only decides the desktop check.
const TOOL_OF: Record<RiskTier, string> = {
  safe: 'sandbox_write_file',
  low: 'desktop_screenshot',
  elevated: 'desktop_click',
  critical: 'desktop_run',
};

// [asks before any grant, asks after "Allow for this run" on a step of the same grade]
const MATRIX: Record<AutonomyLevel, Record<RiskTier, [boolean, boolean]>> = {
  careful: { safe: [false, false], low: [true, false], elevated: [true, false], critical: [true, true] },
  balanced: { safe: [false, false], low: [false, false], elevated: [true, false], critical: [true, true] },
  trusting: { safe: [false, false], low: [false, false], elevated: [false, false], critical: [true, true] },
};

const MATRIX_ROWS = Object.entries(MATRIX).flatMap(([autonomy, row]) =>
  Object.entries(row).map(([risk, [before, after]]) => ({ autonomy: autonomy as AutonomyLevel, risk: risk as RiskTier, before, after })),
);

describe('needsApproval', () => {
  it.each(MATRIX_ROWS)('$autonomy, $risk: asks $before, after allowing for the run $after', async ({ autonomy, risk, before, after }) => {
    const gate = scriptedGate({ kind: 'approve_for_run' });
    const policy = new ApprovalPolicy(gate, true, autonomy);
    expect(policy.needsApproval(step(TOOL_OF[risk], risk))).toBe(before);
    await policy.authorize(step(TOOL_OF[risk], risk));
    expect(gate.asked).toHaveLength(before ? 1 : 0);
    expect(policy.needsApproval(step(TOOL_OF[risk], risk))).toBe(after);
  });

  it('defaults to balanced', () => {
    const policy = new ApprovalPolicy(noPromptGate, true);
    expect(policy.threshold).toBe('elevated');
    expect(policy.needsApproval(step('desktop_click', 'elevated'))).toBe(true);
    expect(policy.needsApproval(step('desktop_screenshot', 'low'))).toBe(false);
  });

  it('treats a grade it does not know as critical', async () => {
    const gate = scriptedGate({ kind: 'approve_for_run' });
    const odd = step('desktop_click', 'extreme' as RiskTier);
    const policy = new ApprovalPolicy(gate, true, 'trusting');
    expect(policy.needsApproval(odd)).toBe(true);
    await policy.authorize(odd);
    expect(gate.asked[0].risk).toBe('critical');
    expect(policy.needsApproval(odd)).toBe(true);
  });

  it('a grant is per run: a new policy asks again', async () => {
    const gate = scriptedGate({ kind: 'approve_for_run' }, { kind: 'approve' });
    const first = new ApprovalPolicy(gate, true);
    await first.authorize(step('desktop_click', 'elevated'));
    await first.authorize(step('desktop_type', 'elevated'));
    expect(gate.asked).toHaveLength(1);
    const second = new ApprovalPolicy(gate, true);
    await second.authorize(step('desktop_click', 'elevated'));
    expect(gate.asked).toHaveLength(2);
  });
});

describe('what a step may reach beyond its folder', () => {
  it.each<[AutonomyLevel, RiskTier, ApprovalDecision[], boolean[], number]>([
    // Asked and approved: allowed.
    ['careful', 'low', [{ kind: 'approve' }, { kind: 'approve' }], [true, true], 2],
    // Balanced lets low steps run unasked, and so not allowed.
    ['balanced', 'low', [], [false, false], 0],
    // Trusting lets them run unasked, allowed.
    ['trusting', 'elevated', [], [true, true], 0],
    // "Allow for this run": the next step of the grade passes unasked, allowed.
    ['balanced', 'elevated', [{ kind: 'approve_for_run' }], [true, true], 1],
  ])('%s, two %s steps', async (autonomy, risk, answers, allowed, asked) => {
    const gate = scriptedGate(...answers);
    const policy = new ApprovalPolicy(gate, true, autonomy);
    const seen = [];
    for (const command of ['python3 one.py', 'python3 two.py']) {
      seen.push((await policy.authorize(step('sandbox_run', risk, { command }))).allowed);
    }
    expect(seen).toEqual(allowed);
    expect(gate.asked).toHaveLength(asked);
  });

  it('asks once for the internet, naming the need, and "Allow for this run" allows the grade', async () => {
    const gate = scriptedGate({ kind: 'approve_for_run' });
    const policy = new ApprovalPolicy(gate, true, 'balanced');
    const fetch = step('desktop_open_url', 'low', { url: 'http://127.0.0.1/one' }, { description: 'Fetch one' });
    expect((await policy.authorize(fetch)).allowed).toBe(false);
    await expect(policy.authorizeNetwork(fetch)).resolves.toBeUndefined();
    expect(gate.asked).toEqual([expect.objectContaining({ stepId: fetch.id, title: 'Fetch one', detail: NEEDS_INTERNET_DETAIL, risk: 'low' })]);
    expect(NEEDS_INTERNET_DETAIL).toMatch(/^This step needs the internet: /);
    // The next low step passes unasked, allowed.
    await expect(policy.authorize(step('desktop_open_url', 'low', { url: 'http://127.0.0.1/two' }))).resolves.toMatchObject({
      asked: false,
      allowed: true,
    });
    expect(gate.asked).toHaveLength(1);
  });

  it.each<[ApprovalDecision, string]>([
    [{ kind: 'reject', reason: 'You skipped this step.' }, 'ConsentDeniedError'],
    [{ kind: 'cancel' }, 'RunCancelledError'],
  ])('a %o to the internet prompt throws as authorize does', async (decision, error) => {
    const policy = new ApprovalPolicy(scriptedGate(decision), true, 'balanced');
    const fetch = step('desktop_open_url', 'low', { url: 'http://127.0.0.1/one' });
    await expect(policy.authorizeNetwork(fetch)).rejects.toHaveProperty('name', error);
    expect(policy.isCancelled).toBe(decision.kind === 'cancel');
    // Nothing was granted by a "no"; a stopped run authorizes nothing more.
    const next = policy.authorize(fetch);
    if (decision.kind === 'cancel') await expect(next).rejects.toHaveProperty('name', 'RunCancelledError');
    else await expect(next).resolves.toMatchObject({ allowed: false });
  });
});

describe('authorize', () => {
  it('returns the token and the trimmed arguments, also for a step that does not ask', async () => {
    const gate = scriptedGate();
    const policy = new ApprovalPolicy(gate, true, 'trusting');
    const run = step('sandbox_run', 'elevated', { command: ' npm install ' });
    await expect(policy.authorize(run)).resolves.toEqual({
      consentToken: 'npm install',
      args: { command: 'npm install' },
      asked: false,
      allowed: true,
    });
    await expect(policy.authorize(step('sandbox_list_files', 'safe'))).resolves.toEqual({
      consentToken: '',
      args: {},
      asked: false,
      allowed: true,
    });
    expect(gate.asked).toEqual([]);
  });

  it('asks with the request the dialog shows and answers the token on approval', async () => {
    const gate = scriptedGate({ kind: 'approve' });
    const policy = new ApprovalPolicy(gate, true);
    const run = step('desktop_run', 'critical', { command: 'npm run dev', cwd: '~/Desktop/site' }, { description: 'Start the dev server' });
    await expect(policy.authorize(run)).resolves.toEqual({
      consentToken: 'npm run dev\n~/Desktop/site',
      args: { command: 'npm run dev', cwd: '~/Desktop/site' },
      asked: true,
      allowed: true,
    });
    expect(gate.asked).toEqual([
      {
        stepId: run.id,
        title: 'Start the dev server',
        detail:
          'This runs on your real machine as you, in ~/Desktop/site: ' + REAL_MACHINE_TAIL,
        risk: 'critical',
        commandPreview: 'npm run dev\n(in ~/Desktop/site)',
        previewKind: 'command',
      },
    ]);
  });

  it('with agent mode off refuses desktop steps before asking, and still runs sandbox steps', async () => {
    const gate = scriptedGate({ kind: 'approve' }, { kind: 'approve' });
    const policy = new ApprovalPolicy(gate, false, 'careful');
    const error = await rejectionOf(policy.authorize(step('desktop_screenshot', 'low')));
    expect(error).toBeInstanceOf(AgentModeDisabledError);
    expect((error as Error).message).toBe(AGENT_MODE_DISABLED_MESSAGE);
    expect(gate.asked).toEqual([]);
    await expect(policy.authorize(step('sandbox_run', 'elevated', { command: 'npm test' }))).resolves.toMatchObject({
      consentToken: 'npm test',
    });
    policy.setAgentMode(true);
    await policy.authorize(step('desktop_screenshot', 'low'));
    expect(gate.asked.map((r) => r.risk)).toEqual(['elevated', 'low']);
  });

  it('an unknown tool counts as touching the desktop', async () => {
    const policy = new ApprovalPolicy(scriptedGate(), false);
    await expect(policy.authorize(step('no_such_tool', 'safe'))).rejects.toBeInstanceOf(AgentModeDisabledError);
  });

  it.each([
    [{ kind: 'reject', reason: 'Not on my main branch.' }, 'Step declined: Not on my main branch.'],
    [{ kind: 'reject' }, 'You declined this step.'],
    [{ kind: 'reject', reason: '  ' }, 'You declined this step.'],
    [{ kind: 'maybe' }, 'You declined this step.'],
  ] as Array<[ApprovalDecision, string]>)('a %j answer declines with "%s"', async (decision, message) => {
    const policy = new ApprovalPolicy(scriptedGate(decision), true);
    const declined = step('desktop_click', 'elevated');
    const error = await rejectionOf(policy.authorize(declined));
    expect(error).toBeInstanceOf(ConsentDeniedError);
    expect(error).toMatchObject({ message, stepId: declined.id });
    expect(policy.isCancelled).toBe(false);
  });

  it('cancel ends the run for good', async () => {
    const gate = scriptedGate({ kind: 'cancel' });
    const policy = new ApprovalPolicy(gate, true);
    const error = await rejectionOf(policy.authorize(step('desktop_click', 'elevated')));
    expect(error).toBeInstanceOf(RunCancelledError);
    expect((error as Error).message).toBe('Run cancelled.');
    expect(policy.isCancelled).toBe(true);
    // Cancelled comes first: even a step that needs no approval and agent mode off.
    policy.setAgentMode(false);
    await expect(policy.authorize(step('desktop_screenshot', 'low'))).rejects.toBeInstanceOf(RunCancelledError);
    expect(gate.asked).toHaveLength(1);
  });

  it('a critical step asks again after "Allow for this run" on another critical step', async () => {
    const gate = scriptedGate({ kind: 'approve_for_run' }, { kind: 'approve' });
    const policy = new ApprovalPolicy(gate, true, 'trusting');
    await policy.authorize(step('desktop_run', 'critical', { command: 'git push' }));
    await policy.authorize(step('desktop_run', 'critical', { command: 'git push --tags' }));
    expect(gate.asked.map((r) => r.commandPreview)).toEqual(['git push', 'git push --tags']);
  });

  it('works through the approval queue', async () => {
    const store = createAgentStore({ storage: () => undefined });
    const policy = new ApprovalPolicy({ request: (r) => store.getState().requestApproval(r) }, true);
    const write = step('desktop_write_file', 'critical', { path: '~/Documents/a.txt', content: 'hi' });
    const authorized = policy.authorize(write);
    await vi.waitFor(() => expect(store.getState().pending?.stepId).toBe(write.id));
    expect(store.getState().pending?.commandPreview).toBe('~/Documents/a.txt');
    store.getState().decide({ kind: 'approve' });
    await expect(authorized).resolves.toMatchObject({ consentToken: '~/Documents/a.txt' });
  });
});

const REAL_MACHINE_TAIL =
  'with your files and sign-ins (gh, git, ssh, cloud tools), with your network and your desktop session (display, ' +
  "keyring, ssh agent) and your environment, and what it writes lands for real. Only the app's own data stays out of " +
  'its reach.';

describe('approvalRequest detail', () => {
  it.each([
    ['the step’s own reason', step('desktop_click', 'elevated', {}, { consentReason: 'Carries a secret.' }), 'Carries a secret.'],
    [
      'isolated container',
      step('sandbox_exec_isolated', 'critical', { command: 'python x.py' }),
      'This runs untrusted code in an ephemeral container, never on your machine — but review the command first.',
    ],
    [
      'project folder',
      step('sandbox_run', 'elevated', { command: 'npm test' }),
      'This runs in a sandbox in the project workspace folder: it sees your system and ordinary folders read-only, ' +
        'changes only its own folder, and never sees your hidden folders, credentials or desktop session. Approved, ' +
        'it can also reach the internet.',
    ],
    // desktop_run runs on the real machine wherever it runs; the note names the folder.
    [
      'a real-machine command in the workspace the host needs consent for',
      step('desktop_run', 'critical', { command: 'npm install' }, { consentReason: 'Installs third-party packages.' }),
      "Installs third-party packages. It runs on your real machine as you, in this conversation's project workspace: " +
        REAL_MACHINE_TAIL,
    ],
    [
      'a command in a user folder the host needs consent for',
      step('desktop_run', 'critical', { command: 'git push', cwd: ' ~/code/site ' }, { consentReason: 'Changes version control state.' }),
      'Changes version control state. It runs on your real machine as you, in ~/code/site: ' + REAL_MACHINE_TAIL,
    ],
    [
      'a command in the home',
      step('desktop_run', 'critical', { command: 'gh auth status', cwd: '~' }),
      'This runs on your real machine as you, in ~: ' + REAL_MACHINE_TAIL,
    ],
    [
      'a command whose folder is relative, in the workspace',
      step('desktop_run', 'critical', { command: 'ls', cwd: 'src' }, { consentReason: 'Reads.' }),
      'Reads. It runs on your real machine as you, in src: ' + REAL_MACHINE_TAIL,
    ],
    [
      'web page read',
      step('research_read_url', 'low', { url: 'https://example.com' }),
      'This fetches a web page and reads its text.',
    ],
    [
      'critical desktop step',
      step('desktop_key', 'critical'),
      'This acts on your real machine and could change accounts, repositories, or deployed services.',
    ],
    ['elevated desktop step', step('desktop_type', 'elevated'), 'This controls your real mouse, keyboard, or shell.'],
    [
      'a desktop click names its target',
      step('desktop_click', 'elevated', { target: ' Sync calendar\nbutton ' }),
      'This clicks "Sync calendar button" on your screen with your real mouse.',
    ],
    [
      'a right click names its button',
      step('desktop_click', 'elevated', { target: 'Photo', button: 'right' }),
      'This right-clicks "Photo" on your screen with your real mouse.',
    ],
    [
      'a click without a target names its point',
      step('desktop_click', 'elevated', { x: 120, y: '48' }),
      'This clicks the point (120, 48) on your screen with your real mouse.',
    ],
    [
      'a double click names its target',
      step('desktop_double_click', 'elevated', { target: 'report.pdf icon' }),
      'This double-clicks "report.pdf icon" on your screen with your real mouse.',
    ],
    ['a click with nothing to aim at', step('desktop_click', 'elevated'), 'This clicks on your screen with your real mouse.'],
    ['low desktop step', step('desktop_screenshot', 'low'), 'This reads your screen or opens an application.'],
    ['safe desktop step', step('desktop_screenshot', 'safe'), 'This step is read-only.'],
  ])('%s', (_name, planned, detail) => {
    expect(approvalRequest(planned).detail).toBe(detail);
  });

  it("uses the tool's own sentence for its arguments, after a reason the step carries", () => {
    const installed = registeredTools();
    installTools([
      {
        name: 'note_write',
        description: 'd',
        parameters: {},
        consent: { kind: 'none' },
        risk: 'elevated',
        touchesDesktop: true,
        execute: async () => ({ ok: true, output: '', durationMs: 0 }),
        describeStep: (args) => `This writes the note ${String(args.title)}.`,
      },
    ]);
    try {
      expect(approvalRequest(step('note_write', 'elevated', { title: 'Plans' })).detail).toBe('This writes the note Plans.');
      expect(approvalRequest(step('note_write', 'elevated', {}, { consentReason: 'Carries a secret.' })).detail).toBe(
        'Carries a secret.',
      );
    } finally {
      installTools(installed);
    }
  });

  it('reads the container sentence from the entry, whatever its name', () => {
    const entry = (name: string, runsOffMachine: boolean): ToolDefinition => ({
      name,
      description: 'd',
      parameters: { command: { hint: 'c', type: 'text', required: true } },
      consent: { kind: 'command', command: 'command' },
      risk: 'critical',
      touchesDesktop: false,
      runsOffMachine,
      execute: async () => ({ ok: true, output: '', durationMs: 0 }),
    });
    const installed = registeredTools();
    installTools([entry('remote_run', true), entry('sandbox_exec_isolated', false)]);
    try {
      expect(approvalRequest(step('remote_run', 'critical', { command: 'ls' })).detail).toContain('ephemeral container');
      expect(approvalRequest(step('sandbox_exec_isolated', 'critical', { command: 'ls' })).detail).toContain(
        'project workspace folder',
      );
    } finally {
      installTools(installed);
    }
  });

  it('leaves the preview out when there is nothing to show', () => {
    expect('commandPreview' in approvalRequest(step('desktop_click', 'elevated', { target: 'OK button' }))).toBe(false);
  });

  it('says whether the preview runs or is written, with what a write puts there, and carries a read-only grade', () => {
    expect(approvalRequest(step('desktop_run', 'critical', { command: 'cat ~/.ssh/id_rsa' }, { readOnly: true }))).toMatchObject({
      commandPreview: 'cat ~/.ssh/id_rsa',
      previewKind: 'command',
      readOnly: true,
    });
    const write = approvalRequest(step('desktop_write_file', 'critical', { path: '~/a.txt', content: 'hello\nworld' }));
    expect(write).toMatchObject({ commandPreview: '~/a.txt', previewKind: 'target', writtenContent: 'hello\nworld' });
    expect('readOnly' in write).toBe(false);
    const blank = approvalRequest(step('desktop_write_file', 'critical', { path: '~/a.txt', content: '  ' }));
    expect('writtenContent' in blank).toBe(false);
  });
});

describe('noPromptGate', () => {
  it('declines with the title and the way out', async () => {
    const request: ApprovalRequest = { stepId: 's', title: 'Push to GitHub', detail: 'd', risk: 'critical' };
    await expect(noPromptGate.request(request)).resolves.toEqual({
      kind: 'reject',
      reason: '"Push to GitHub" needs your approval, but this screen has no approval prompt. Turn on agent mode to run it.',
    });
  });
});
