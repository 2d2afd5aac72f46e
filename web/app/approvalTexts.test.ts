// The approval sentences of the app's own toolbox: steps that are not a
// mouse, keyboard or shell say what they do with their arguments.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { approvalRequest } from '@/agent/approvalPolicy';
import { installTools } from '@/agent/registry';
import type { PlanStep, ToolArgs } from '@/agent/types';
import { TOOLBOX } from './toolbox';

beforeAll(() => installTools(TOOLBOX));
afterAll(() => installTools([]));

function detail(tool: string, args: ToolArgs): string {
  const step: PlanStep = { id: 's', index: 1, description: 'd', tool, args, risk: 'elevated', status: 'pending' };
  return approvalRequest(step).detail;
}

const LONG = `{"text":"${'a'.repeat(400)}"}`;

describe('approval sentences of the toolbox', () => {
  it.each<[string, string, ToolArgs, string]>([
    [
      'an MCP call',
      'mcp_call',
      { server: 'Files', tool: 'read_file', arguments: '{"path":"/etc/hosts"}' },
      'This calls the tool "read_file" on your MCP server "Files" with the arguments {"path":"/etc/hosts"}.',
    ],
    ['an MCP call without arguments', 'mcp_call', { server: 'Files', tool: 'stat' }, 'This calls the tool "stat" on your MCP server "Files" with no arguments.'],
    [
      'an MCP call with long arguments on several lines',
      'mcp_call',
      { server: 'Notes\nFiles', tool: 'write', arguments: `\n${LONG}` },
      `This calls the tool "write" on your MCP server "Notes Files" with the arguments ${LONG.slice(0, 299)}….`,
    ],
    ['an MCP call with nothing named', 'mcp_call', {}, 'This calls the tool "(none named)" on your MCP server "(none named)" with no arguments.'],
    [
      'typing in the browser',
      'browser_type',
      { selector: '#q', text: 'cheap flights' },
      'This types "cheap flights" into the element "#q" of the agent\'s browser page.',
    ],
    ['typing without a selector', 'browser_type', { text: 'a\nb' }, 'This types "a b" into the agent\'s browser page.'],
    [
      'a workspace export',
      'workspace_export',
      { destination: ' ~/Desktop/site.zip ' },
      "This writes a ZIP of this conversation's workspace to ~/Desktop/site.zip.",
    ],
    [
      'a workspace export without a destination',
      'workspace_export',
      {},
      "This writes a ZIP of this conversation's workspace to a path in your user folders.",
    ],
  ])('%s', (_name, tool, args, sentence) => {
    expect(detail(tool, args)).toBe(sentence);
  });

  it('keeps the real-desktop sentence for steps that do drive the mouse and keyboard', () => {
    expect(detail('desktop_type', { text: 'x' })).toBe('This controls your real mouse, keyboard, or shell.');
  });
});
