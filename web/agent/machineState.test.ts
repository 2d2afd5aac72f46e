import { afterEach, describe, expect, it, vi } from 'vitest';
import type { LLMConfig } from '@/llm';
import { installFakeBridge, type FakeHandler } from '@/test/fakeBridge';
import { answeringModelLabel, buildMachineState, osDisplayName } from './machineState';

const ROOT = '/home/ada/.local/share/OrvaneBot/workspaces';

function host(overrides: Record<string, FakeHandler> = {}) {
  return installFakeBridge({
    get_system_info: () => ({ os: 'linux', arch: 'x86_64', family: 'unix', workspace_root: ROOT }),
    browser_detect: () => ({ found: true, path: '/usr/bin/chromium' }),
    list_displays: () => [{ id: 1 }, { id: 2 }],
    ...overrides,
  });
}

const refuse = () => {
  throw 'command not found';
};

afterEach(() => {
  vi.restoreAllMocks();
});

describe('buildMachineState', () => {
  it('describes this Linux machine, line by line', async () => {
    const bridge = host();
    const text = await buildMachineState({ agentMode: true, providerLabel: 'OpenAI gpt-4o' });
    expect(text).toBe(
      [
        'MACHINE STATE — plan for THIS machine, not a generic computer:',
        '- OS: Linux',
        '- Browser: Chrome installed at /usr/bin/chromium — browser_* steps will work',
        '- Agent mode: ON — desktop steps run with per-step approval as planned',
        '- Answering model: OpenAI gpt-4o',
        '- Displays: 2 monitors (screenshot coordinates span all of them)',
        `- Project workspace: ${ROOT} (sandbox_* tools work here)`,
      ].join('\n'),
    );
    expect(bridge.calls.filter((c) => c.cmd === 'get_system_info')).toHaveLength(1);
  });

  it('with every probe failing keeps only the lines it can stand behind', async () => {
    host({ get_system_info: refuse, browser_detect: refuse, list_displays: refuse });
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('');
    expect(await buildMachineState()).toBe(
      [
        'MACHINE STATE — plan for THIS machine, not a generic computer:',
        '- OS: unknown',
        '- Browser: unknown (could not probe this build — prefer desktop tools over browser_* steps)',
      ].join('\n'),
    );
  });

  it('outside the desktop app reads the OS from the web view', async () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
    const text = await buildMachineState({ agentMode: false });
    expect(text.split('\n').slice(1)).toEqual([
      '- OS: Linux',
      '- Browser: unknown (could not probe this build — prefer desktop tools over browser_* steps)',
      '- Agent mode: OFF — produce the plan only; nothing will execute until the user enables it',
    ]);
  });

  it.each<[string, Record<string, FakeHandler>, string[]]>([
    [
      'no Chrome, one display',
      { browser_detect: () => ({ found: false, path: '' }), list_displays: () => [{ id: 1 }] },
      [
        '- Browser: no Chrome/Edge install detected — do NOT plan browser_* steps; tell the user to install Chrome',
        '- Displays: 1 monitor (screenshot coordinates span all of them)',
      ],
    ],
    [
      'Chrome without a path, no display list',
      { browser_detect: () => ({ found: true, path: '' }), list_displays: () => ({ count: 2 }) },
      ['- Browser: Chrome installed — browser_* steps will work'],
    ],
    [
      'a detection reply of the wrong shape, zero displays',
      { browser_detect: () => 'yes', list_displays: () => [] },
      [
        '- Browser: unknown (could not probe this build — prefer desktop tools over browser_* steps)',
        '- Displays: 0 monitors (screenshot coordinates span all of them)',
      ],
    ],
  ])('%s', async (_name, handlers, lines) => {
    host({ get_system_info: () => ({ os: 'linux', workspace_root: '' }), ...handlers });
    const text = await buildMachineState();
    expect(text.split('\n').slice(2)).toEqual(lines);
  });

  it('takes probes from the caller', async () => {
    const text = await buildMachineState({
      probes: {
        os: async () => 'Windows',
        chrome: async () => {
          throw new Error('no');
        },
        displays: async () => 3,
        workspaceRoot: async () => 'C:\\ws',
      },
    });
    expect(text.split('\n').slice(1)).toEqual([
      '- OS: Windows',
      '- Browser: unknown (could not probe this build — prefer desktop tools over browser_* steps)',
      '- Displays: 3 monitors (screenshot coordinates span all of them)',
      '- Project workspace: C:\\ws (sandbox_* tools work here)',
    ]);
  });
});

describe('osDisplayName', () => {
  it.each([
    ['linux', 'Linux'],
    ['Linux x86_64', 'Linux'],
    ['windows', 'Windows'],
    ['win32', 'Windows'],
    ['Win32', 'Windows'],
    ['darwin', 'macOS'],
    ['MacIntel', 'macOS'],
    ['freebsd', 'freebsd'],
    ['Linuxish', 'Linuxish'],
  ])('%s → %s', (platform, name) => {
    expect(osDisplayName(platform)).toBe(name);
  });
});

describe('answeringModelLabel', () => {
  it.each<[LLMConfig, string]>([
    [{ provider: 'openai', model: ' gpt-4o ' }, 'OpenAI gpt-4o'],
    [{ provider: 'google' }, 'Google Gemini'],
    [{ provider: 'anthropic', model: '   ' }, 'Anthropic'],
    [{ provider: 'acme' as LLMConfig['provider'], model: 'x-1' }, 'acme x-1'],
  ])('%j → %s', (config, label) => {
    expect(answeringModelLabel(config)).toBe(label);
  });
});
