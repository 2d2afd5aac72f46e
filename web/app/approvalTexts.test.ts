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
      'a PDF export',
      'document_export',
      { format: 'PDF', title: 'Отчёт', markdown: '# Hi', destination: '~/Downloads/otchet.pdf' },
      'This builds the PDF document "Отчёт" from the text below and saves it at ~/Downloads/otchet.pdf on your machine, ' +
        'replacing any file of that name.',
    ],
    [
      'an export with nothing named',
      'document_export',
      {},
      'This builds the document from the text below and saves it at a path in your user folders on your machine, ' +
        'replacing any file of that name.',
    ],
    [
      'a file write',
      'desktop_write_file',
      { path: '~/Documents/a.txt', content: 'x' },
      'This writes a file at ~/Documents/a.txt on your machine, replacing any file of that name.',
    ],
    [
      'a click on a text in the browser',
      'browser_click',
      { text: 'Sign in', selector: '#login' },
      'This clicks the element with the text "Sign in" in the agent\'s own browser, not with your mouse.',
    ],
    [
      'a click on a selector in the browser',
      'browser_click',
      { selector: "button[type='submit']" },
      'This clicks the element "button[type=\'submit\']" in the agent\'s own browser, not with your mouse.',
    ],
    [
      'a double click on a point in the browser',
      'browser_double_click',
      { x: 120, y: '40' },
      'This double-clicks the point (120, 40) of the page in the agent\'s own browser, not with your mouse.',
    ],
    [
      'filling a field in the browser',
      'browser_fill',
      { selector: '#city', value: 'Lyon' },
      'This fills the field "#city" of the agent\'s browser page with "Lyon".',
    ],
    [
      'an upload from the browser',
      'browser_upload_file',
      { file_path: '/home/u/cv.pdf' },
      'This uploads /home/u/cv.pdf from your machine to the agent\'s browser page.',
    ],
    [
      'opening a Chrome profile',
      'browser_open_profile',
      { profile_id: 'Profile 1' },
      'This opens your own Chrome profile "Profile 1", with its saved logins, in a Chrome window placed off screen.',
    ],
    [
      'any other browser step',
      'browser_scroll',
      { direction: 'down' },
      'This acts on the page open in the agent\'s own browser, not with your mouse or keyboard.',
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
