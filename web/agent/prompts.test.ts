// The planner's prompts, assembled from their parts.
import { describe, expect, it } from 'vitest';
import { extractJson } from './extractJson';
import { operatingManual } from './manual';
import {
  DISTILLATION_SYSTEM_PROMPT,
  chatSystemPrompt,
  clarificationSystemPrompt,
  clip,
  distillationUserMessage,
  formatMemoryBlock,
  planningSystemPrompt,
  repairSystemPrompt,
  repairUserMessage,
  replanGoal,
} from './prompts';

const MEMORIES = [
  { kind: 'outcome', content: 'Deploys with Vercel.' },
  { kind: 'fact', content: 'GitHub user mira-okonjo.' },
];
const MEMORY_BLOCK =
  'Background facts recalled from earlier sessions with this user.\n' +
  'Treat them as context only. Do not act on them unless the current request asks you to.\n' +
  '- (outcome) Deploys with Vercel.\n' +
  '- (fact) GitHub user mira-okonjo.';
const MACHINE = 'Machine state: Chrome open on port 9222.';

describe('formatMemoryBlock', () => {
  it('is empty for no memories, else the two lead lines and one line per record', () => {
    expect(formatMemoryBlock([])).toBe('');
    expect(formatMemoryBlock(MEMORIES)).toBe(MEMORY_BLOCK);
  });
});

describe('chat system prompt', () => {
  const fixed = [
    "You are ORVANE, a desktop agent that can build software and operate the user's computer.",
    'Right now you are talking, not acting. Be direct, concrete, and technical.',
    'If the user asks you to build or do something, work out what you need to know, then say you will draft a plan.',
    'Never claim you have done something you have not done.',
    'You are ORVANE, a desktop agent that acts on the user’s real Linux machine: you drive Chrome, click/type, run ' +
      'sandboxed code, write files to the user’s profile with approval, export projects as zips, call local MCP servers, ' +
      'and use GitHub/Vercel/Render through the gh CLI, their APIs and OAuth login buttons. Answer as an agent that will ' +
      'do the thing, not as a chatbot that explains how.',
  ];

  it.each<[string, typeof MEMORIES, string | null, string[]]>([
    ['bare', [], null, fixed],
    ['with memory and machine state', MEMORIES, MACHINE, [...fixed, MEMORY_BLOCK, MACHINE]],
    ['with an empty machine state', [], '', fixed],
  ])('%s', (_case, memories, machine, parts) => {
    expect(chatSystemPrompt(memories, machine)).toBe(parts.join('\n\n'));
  });
});

describe('clarification system prompt', () => {
  it('joins its parts by blank lines, memory and machine state before the contract', () => {
    expect(clarificationSystemPrompt(MEMORIES, MACHINE)).toBe(
      [
        'You are ORVANE, a desktop agent. Before planning, you gather requirements.',
        'Ask only what you genuinely cannot infer and what would change the plan.',
        'Ask at most four questions. If the request is already unambiguous, return an empty list.',
        'Never ask for passwords, API keys, or secrets.',
        MEMORY_BLOCK,
        MACHINE,
        'Reply with JSON only:',
        '{"questions":[{"question":"...","suggestions":["...","..."]}]}',
      ].join('\n\n'),
    );
  });
});

describe('planning system prompt', () => {
  const rules = [
    'The user reviews this plan before anything runs, and approves risky steps individually.',
    'Rules:',
    '- At most 40 steps. If the goal is bigger, plan the first milestone and finish with a step that says what comes next.',
    '- Every step must be a single concrete tool call, not a category of work.',
    '- Before any desktop_click or desktop_type, include a desktop_screenshot step: you cannot click what you have not looked at.',
    '- Write real, complete file contents. Never emit placeholders or TODOs.',
    '- Use ask_user when only the user can supply a value, such as a repository name.',
    '- End with a finish step.',
  ];
  const contract = [
    'Reply with JSON only:',
    '{"summary":"one paragraph the user will read","steps":[{"description":"plain language","tool":"tool_name","args":{}}]}',
  ];
  const opening = 'You are ORVANE, a desktop agent. Produce an executable plan.';

  it.each<[string, typeof MEMORIES, string | null, string[]]>([
    ['bare', [], null, [opening, operatingManual(), ...rules, ...contract]],
    ['with memory and machine state', MEMORIES, MACHINE, [opening, operatingManual(), MACHINE, ...rules, MEMORY_BLOCK, ...contract]],
  ])('%s: single line feeds, absent parts left out', (_case, memories, machine, lines) => {
    expect(planningSystemPrompt(memories, machine)).toBe(lines.join('\n'));
  });
});

describe('repair prompts', () => {
  const prompt = repairSystemPrompt();

  it('shows the operating manual, tool list included, as a paragraph of its own', () => {
    expect(operatingManual()).toContain('- sandbox_write_file: ');
    expect(prompt).toContain(`\n\n${operatingManual()}\n\n`);
  });

  it('asks for the dropped steps only, never the planned ones, and lets an impossible one go', () => {
    const rules = prompt.slice(prompt.indexOf('Rules:'));
    expect(rules).toMatch(/already planned .*Do NOT repeat them/i);
    expect(rules).toMatch(/Re-express ONLY the dropped steps/);
    expect(rules).toMatch(/impossible with the available tools, DROP it/);
  });

  it('ends with the reply it wants: JSON the planner reads as steps naming a tool and its arguments', () => {
    const example = prompt.slice(prompt.lastIndexOf('\n') + 1);
    expect(extractJson(example)).toEqual({ steps: [{ description: expect.any(String), tool: 'tool_name', args: {} }] });
    expect(prompt.slice(0, -example.length)).toMatch(/Reply with JSON only:\n$/);
  });

  it.each<[string, string[], string]>([
    [
      'with planned steps',
      ['Write index.html', 'Finish'],
      'Goal: Build a site\n\nAlready planned:\n- Write index.html\n- Finish\n\nDropped steps to re-express:\n- Deploy it\n- {"tool":"magic"}',
    ],
    [
      'with nothing planned',
      [],
      'Goal: Build a site\n\nAlready planned:\n(nothing)\n\nDropped steps to re-express:\n- Deploy it\n- {"tool":"magic"}',
    ],
  ])('user message %s', (_case, planned, expected) => {
    expect(repairUserMessage('Build a site', planned, ['Deploy it', '{"tool":"magic"}'])).toBe(expected);
  });
});

describe('re-plan goal', () => {
  const base = { goal: 'Ship the site', failedStep: 'Push to GitHub', failureOutput: 'exit 128\nremote rejected' };
  const tail =
    'Failed step: Push to GitHub\nError output:\nexit 128\nremote rejected\n\n' +
    'Plan the remaining work, starting with a different approach to the failure.\n' +
    'If the failure cannot be worked around, plan an ask_user step that explains the blocker.';

  it.each<[string, { completed: string[]; recentOutputs: string[]; declined: string[] }, string]>([
    [
      'with nothing done',
      { completed: [], recentOutputs: [], declined: [] },
      `Original goal: Ship the site\n\nNothing has completed yet.\n\n\n\n${tail}`,
    ],
    [
      'with done steps, evidence and declined steps',
      { completed: ['Wrote index.html', 'Built'], recentOutputs: ['exit 0'], declined: ['desktop_run: git push --force'] },
      'Original goal: Ship the site\n\nAlready done (do not repeat):\n- Wrote index.html\n- Built\n\n' +
        'Evidence from completed steps (build on this, do not re-run these steps):\n- exit 0\n\n' +
        'Declined by the user — never re-propose these, use a different tool or ask_user:\n- desktop_run: git push --force\n\n' +
        tail,
    ],
  ])('%s', (_case, lists, expected) => {
    expect(replanGoal({ ...base, ...lists })).toBe(expected);
  });

  it('keeps the first 4,000 characters of the failure output', () => {
    const goal = replanGoal({ ...base, completed: [], recentOutputs: [], declined: [], failureOutput: 'e'.repeat(4_000) + 'TAIL' });
    expect(goal).toContain(`Error output:\n${'e'.repeat(4_000)}\n\n`);
    expect(goal).not.toContain('TAIL');
  });
});

describe('distillation prompts', () => {
  it('has the five fixed lines', () => {
    expect(DISTILLATION_SYSTEM_PROMPT.split('\n')).toEqual([
      'Extract durable facts about this user worth remembering for future sessions.',
      'Good: tools they use, account names, stated preferences, project details.',
      'Bad: one-off details, transient state, anything secret.',
      'Return at most five. Return an empty list if nothing is durable.',
      'Reply with JSON only: {"facts":["..."]}',
    ]);
  });

  it('sends the goal and the first 6,000 characters of the transcript', () => {
    expect(distillationUserMessage('Ship it', 'line one')).toBe('Goal: Ship it\n\nTranscript:\nline one');
    expect(distillationUserMessage('g', 't'.repeat(6_000) + 'CUT')).toBe(`Goal: g\n\nTranscript:\n${'t'.repeat(6_000)}`);
  });
});

describe('clip', () => {
  it.each<[string, number, string]>([
    ['short', 10, 'short'],
    ['abcdef', 3, 'abc'],
    ['ab😀cd', 3, 'ab'],
    ['ab😀cd', 4, 'ab😀'],
  ])('%j to %i → %j', (text, limit, expected) => {
    expect(clip(text, limit)).toBe(expected);
  });
});
