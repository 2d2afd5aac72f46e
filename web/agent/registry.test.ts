// The registry as an empty engine part: it knows only what is installed.
import { describe, expect, it } from 'vitest';
import { executeTool, findTool, hasTool, installTools, registeredTools, renderToolList, toolRisk, toolTouchesDesktop } from './registry';
import type { ToolDefinition } from './types';

function entry(name: string, output: string): ToolDefinition {
  return {
    name,
    description: `${name} entry`,
    parameters: {},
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
