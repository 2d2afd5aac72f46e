// The registry as an empty engine part: it knows only what is installed.
import { describe, expect, it } from 'vitest';
import { executeTool, findTool, hasTool, installTools, registeredTools, renderToolList, toolRisk, toolTouchesDesktop } from './registry';
import type { ToolDefinition } from './types';

function entry(name: string, output: string): ToolDefinition {
  return {
    name,
    description: `${name} entry`,
    parameters: {},
    consent: { kind: 'none' },
    risk: 'low',
    touchesDesktop: false,
    execute: async () => ({ ok: true, output, durationMs: 0 }),
  };
}

describe('installTools', () => {
  it('with nothing installed, every name is unknown and graded most dangerous', async () => {
    installTools([]);
    expect(registeredTools()).toEqual([]);
    expect(hasTool('finish')).toBe(false);
    expect(toolRisk('finish')).toBe('critical');
    expect(toolTouchesDesktop('finish')).toBe(true);
    expect(renderToolList()).toBe('');
    await expect(executeTool({ name: 'finish', args: {} }, { conversationId: 'c' })).resolves.toMatchObject({
      ok: false,
      output: 'Unknown tool "finish".',
    });
  });

  it('replaces the toolbox, keeps its order and runs the later of two same-named entries', async () => {
    const first = entry('a', 'first');
    const later = entry('a', 'later');
    installTools([entry('gone', 'x')]);
    installTools([first, entry('b', 'b'), later]);
    expect(registeredTools().map((t) => t.name)).toEqual(['a', 'b', 'a']);
    expect(hasTool('gone')).toBe(false);
    expect(findTool('a')).toBe(later);
    await expect(executeTool({ name: 'a', args: {} }, { conversationId: 'c' })).resolves.toMatchObject({ output: 'later' });
  });
});

describe('declarations', () => {
  const text = (required: boolean) => ({ hint: 'h', type: 'text' as const, required });
  const declared = (partial: Partial<ToolDefinition>): ToolDefinition => ({ ...entry('t', ''), ...partial });

  it.each<[string, Partial<ToolDefinition>, string]>([
    ['a command it does not declare', { consent: { kind: 'command', command: 'cmd' } }, 'binds its command to "cmd"'],
    [
      'a command that is not text',
      { parameters: { cmd: { hint: 'h', type: 'list', required: true } }, consent: { kind: 'command', command: 'cmd' } },
      'binds its command to "cmd"',
    ],
    ['an optional command', { parameters: { cmd: text(false) }, consent: { kind: 'command', command: 'cmd' } }, 'must require'],
    [
      'a folder it does not declare',
      { parameters: { cmd: text(true) }, consent: { kind: 'command', command: 'cmd', folder: 'dir' } },
      'binds its folder to "dir"',
    ],
    ['a target it does not declare', { consent: { kind: 'target', path: 'to' } }, 'binds its target to "to"'],
    [
      'written text it does not declare',
      { parameters: { to: text(true) }, consent: { kind: 'target', path: 'to', content: 'body' } },
      'binds its written text to "body"',
    ],
    ['an optional note after no argument', { optionalNoteAfter: 'port' }, 'binds its optional note to "port"'],
  ])('refuses an entry that names %s', (_what, partial, message) => {
    const before = registeredTools();
    expect(() => installTools([declared(partial)])).toThrow(message);
    expect(registeredTools()).toBe(before);
  });

  it('renders the hints in order, with the optional note after the argument it follows', () => {
    installTools([
      declared({
        parameters: { a: text(false), b: text(false) },
        optionalNoteAfter: 'a',
        consent: { kind: 'target', path: 'b' },
      }),
    ]);
    expect(renderToolList()).toBe(
      '- t: t entry\n    args: {\n      "a": <h>,\n      "required": <false>,\n      "b": <h>\n    }',
    );
    installTools([]);
  });
});
