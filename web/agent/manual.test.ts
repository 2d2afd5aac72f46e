// The operating manual's structure: title, four headed sections of rules in
// order, then the full tool list.
import { afterEach, describe, expect, it } from 'vitest';
import { operatingManual } from './manual';
import { registeredTools, renderToolList } from './registry';

const HEADINGS = [
  '1. TOOL SELECTION',
  '2. SANDBOX DOCTRINE (code testing only)',
  '3. LOCAL WEBSITE SETUP RECIPE (after the project zip is delivered)',
  '4. DEPLOY DOCTRINE',
];
const RULE_COUNTS = [21, 7, 5, 4];
const TOOLS_MARK = '\n\nAvailable tools:\n';

function sections(manual: string): string[][] {
  const head = manual.slice(0, manual.indexOf(TOOLS_MARK));
  return head.split('\n\n').slice(1).map((section) => section.split('\n'));
}

describe('operatingManual', () => {
  const manual = operatingManual();
  const original = registeredTools()[0].description;

  afterEach(() => {
    (registeredTools()[0] as { description: string }).description = original;
  });

  it('opens with the title line and an empty line', () => {
    expect(manual.startsWith('ORVANE OPERATING MANUAL — how you act on this machine:\n\n1. TOOL SELECTION\n- ')).toBe(true);
  });

  it('has the four sections in order, each a heading and its rule lines', () => {
    const parts = sections(manual);
    expect(parts.map((lines) => lines[0])).toEqual(HEADINGS);
    expect(parts.map((lines) => lines.length - 1)).toEqual(RULE_COUNTS);
    for (const lines of parts) {
      for (const rule of lines.slice(1)) expect(rule).toMatch(/^- \S/);
    }
  });

  it('ends with an empty line, "Available tools:" and the rendered tool list', () => {
    expect(manual.indexOf(TOOLS_MARK)).toBe(manual.lastIndexOf(TOOLS_MARK));
    expect(manual.endsWith(TOOLS_MARK + renderToolList())).toBe(true);
  });

  it.each<[number, number, string[]]>([
    [1, 1, ['browser_*', 'agent-owned Chrome profile']],
    [1, 2, ['research_read_url', 'desktop_open_url']],
    [1, 3, ['at most 6 research_read_url']],
    [1, 12, ['gh', 'desktop_run', 'gh auth login']],
    [1, 16, ['vision_locate', '0–1000', 'semantic target']],
    [1, 21, ['browser_*, desktop_*, file_* and mcp_*', 'CAPTCHAs']],
    [2, 2, ['"&&"', '"||"', '";"', '"|"', 'backquotes', '"$("', 'line breaks']],
    [2, 6, ['sandbox_exec_isolated', 'sandbox_run']],
    [3, 1, ['"node --version"', 'never install runtimes silently']],
    [1, 8, ['sandbox_run', 'internet only when the user allows', 'ends, with everything it started']],
    [1, 8, ['desktop_run', "user's real machine as the user", 'always asks first']],
    [2, 4, ['with sandbox_run', 'ends everything it started']],
    [3, 3, ['desktop_run', 'user folder', 'setsid -f', 'returns at once', 'may leave a detached program running', 'pkill -f']],
    [3, 4, ['browser_navigate', 'browser_snapshot', 'browser_screenshot']],
    [4, 4, ['Never put secrets in plan arguments', 'ask_user']],
  ])('section %i rule %i names %j', (section, rule, words) => {
    const text = sections(manual)[section - 1][rule];
    for (const word of words) expect(text).toContain(word);
  });

  it('gives no advice that belongs to another operating system', () => {
    expect(manual).not.toMatch(/winget|Windows|PowerShell/);
  });

  it('is rebuilt from the registry on every call', () => {
    (registeredTools()[0] as { description: string }).description = 'Changed description.';
    expect(operatingManual()).toContain('- sandbox_write_file: Changed description.\n');
  });
});
