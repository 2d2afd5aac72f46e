// The installed toolbox: its contents, its lookup, the never-throwing executor
// door, the rendered tool list and the two steering executors (ask_user, finish).
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  executeTool,
  findTool,
  hasTool,
  renderToolList,
  toolRisk,
  toolConsent,
  toolTouchesDesktop,
  registeredTools,
} from '@/agent/registry';
import { GROUNDING_UNAVAILABLE_MESSAGE } from '@/test/seamPlaceholders';
import { interactiveBrowserTools } from '@/browser/tools';
import type { RiskTier, ToolDefinition } from '@/agent/types';

const context = { conversationId: 'conv-1' };

afterEach(() => {
  vi.restoreAllMocks();
});

// name, parameter keys in order as the planning prompt lists them, risk, touches the desktop
const EXPECTED: Array<[string, string[], RiskTier, boolean]> = [
  ['sandbox_write_file', ['path', 'content'], 'safe', false],
  ['sandbox_read_file', ['path'], 'safe', false],
  ['sandbox_list_files', [], 'safe', false],
  ['sandbox_run', ['command'], 'elevated', false],
  ['sandbox_exec_isolated', ['command', 'runtime', 'required'], 'critical', false],
  ['desktop_open_url', ['url'], 'low', true],
  ['desktop_screenshot', ['displayId'], 'low', true],
  ['desktop_click', ['target', 'x', 'y', 'button'], 'elevated', true],
  ['desktop_double_click', ['target', 'x', 'y'], 'elevated', true],
  ['desktop_type', ['text'], 'elevated', true],
  ['desktop_key', ['key'], 'elevated', true],
  ['desktop_hotkey', ['keys'], 'elevated', true],
  ['desktop_scroll', ['amount', 'horizontal'], 'low', true],
  ['desktop_drag', ['from_x', 'from_y', 'to_x', 'to_y', 'button', 'required'], 'elevated', true],
  ['desktop_run', ['command', 'cwd', 'required'], 'critical', true],
  ['desktop_write_file', ['path', 'content'], 'critical', true],
  ['workspace_export', ['destination'], 'elevated', true],
  ['document_export', ['format', 'title', 'markdown', 'destination'], 'critical', true],
  ['browser_navigate', ['url', 'port', 'required'], 'low', true],
  ['browser_snapshot', ['tab_index', 'port', 'required'], 'low', true],
  ['browser_click', ['selector', 'port', 'required'], 'elevated', true],
  ['browser_type', ['selector', 'text', 'port', 'required'], 'elevated', true],
  ['browser_screenshot', ['port', 'required'], 'low', true],
  ['research_read_url', ['url'], 'low', false],
  ['vision_describe', ['displayId', 'required', 'prompt'], 'low', true],
  ['vision_read_text', ['displayId', 'required'], 'low', true],
  ['vision_locate', ['target'], 'low', true],
  ['browser_open_profile', ['profile_id'], 'elevated', true],
  ['mcp_list_tools', ['server', 'required'], 'safe', false],
  ['mcp_call', ['server', 'tool', 'arguments'], 'critical', true],
  ['ask_user', ['question'], 'safe', false],
  ['finish', ['summary'], 'safe', false],
  ['browser_open', ['url'], 'low', true],
  ['browser_navigate', ['url'], 'low', true],
  ['browser_back', [], 'low', true],
  ['browser_forward', [], 'low', true],
  ['browser_refresh', [], 'low', true],
  ['browser_new_tab', ['url'], 'low', true],
  ['browser_switch_tab', ['tab_index', 'tab_id'], 'low', true],
  ['browser_close_tab', ['tab_id'], 'low', true],
  ['browser_get_page_content', [], 'low', true],
  ['browser_get_accessibility_tree', [], 'low', true],
  ['browser_screenshot', [], 'low', true],
  ['browser_click', ['selector', 'text', 'x', 'y'], 'elevated', true],
  ['browser_double_click', ['selector', 'x', 'y'], 'elevated', true],
  ['browser_type', ['selector', 'text'], 'elevated', true],
  ['browser_fill', ['selector', 'value'], 'elevated', true],
  ['browser_select_option', ['selector', 'value'], 'low', true],
  ['browser_check', ['selector'], 'low', true],
  ['browser_uncheck', ['selector'], 'low', true],
  ['browser_scroll', ['direction', 'amount'], 'low', true],
  ['browser_hover', ['selector', 'x', 'y'], 'low', true],
  ['browser_press_key', ['key'], 'low', true],
  ['browser_wait', ['selector', 'duration_ms'], 'low', true],
  ['browser_find_element', ['query'], 'low', true],
  ['browser_upload_file', ['selector', 'file_path'], 'elevated', true],
  ['browser_download_file', ['selector'], 'low', true],
  ['browser_handle_dialog', ['accept', 'prompt_text'], 'low', true],
  ['browser_get_current_url', [], 'low', true],
  ['browser_get_page_title', [], 'low', true],
  ['browser_get_interactive_elements', [], 'low', true],
  ['browser_execute_task', ['task_description'], 'elevated', true],
];

describe('registry contents', () => {
  it('holds the 62 entries in order with their parameters, risks and desktop flags', () => {
    const shownKeys = (block: string) => [...block.matchAll(/^ {6}"([a-zA-Z_]+)": </gm)].map((m) => m[1]);
    const blocks = renderToolList().split(/\n(?=- )/);
    const actual = registeredTools().map((t, i) => [t.name, shownKeys(blocks[i]), t.risk, t.touchesDesktop]);
    expect(actual).toEqual(EXPECTED);
  });

  it('lists "required" only as the prompt\'s note, never as an argument', () => {
    for (const tool of registeredTools()) expect(Object.keys(tool.parameters)).not.toContain('required');
  });

  it('carries the traits the engine reads on exactly the entries that have them', () => {
    const carrying = (has: (tool: ToolDefinition) => boolean) =>
      [...new Set(registeredTools().filter(has).map((t) => t.name))];
    expect(carrying((t) => t.control === 'ask')).toEqual(['ask_user']);
    expect(carrying((t) => t.control === 'finish')).toEqual(['finish']);
    expect(carrying((t) => t.readsSource === true)).toEqual(['research_read_url']);
    expect(carrying((t) => t.runsOffMachine === true)).toEqual(['sandbox_exec_isolated']);
    const webNames = new Set(registeredTools().map((t) => t.name).filter((n) => /^(browser|research)_/.test(n)));
    expect(new Set(carrying((t) => t.visitsWebPages === true))).toEqual(webNames);
  });

  it('has 58 distinct names, and every entry a description', () => {
    expect(new Set(registeredTools().map((t) => t.name)).size).toBe(58);
    for (const tool of registeredTools()) expect(tool.description.trim()).not.toBe('');
  });

  it.each(['browser_navigate', 'browser_click', 'browser_type', 'browser_screenshot'])(
    '%s runs the Interactive entry, not the main-set one shown before it',
    (name) => {
      const interactive = interactiveBrowserTools.find((t) => t.name === name);
      const mainSet = registeredTools().slice(0, 32).find((t) => t.name === name);
      expect(findTool(name)).toBe(interactive);
      expect(findTool(name)).not.toBe(mainSet);
    },
  );

  it('executing a shadowed name calls only the later entry', async () => {
    const interactive = interactiveBrowserTools.find((t) => t.name === 'browser_navigate')!;
    const mainSet = registeredTools().find((t) => t.name === 'browser_navigate')!;
    const later = vi.spyOn(interactive, 'execute').mockResolvedValue({ ok: true, output: 'interactive', durationMs: 1 });
    const earlier = vi.spyOn(mainSet, 'execute');
    await expect(executeTool({ name: 'browser_navigate', args: { url: 'https://a.test' } }, context)).resolves.toMatchObject({
      output: 'interactive',
    });
    expect(later).toHaveBeenCalledTimes(1);
    expect(earlier).not.toHaveBeenCalled();
  });
});

describe('lookup', () => {
  it.each<[string, boolean, RiskTier, boolean]>([
    ['sandbox_read_file', true, 'safe', false],
    ['research_read_url', true, 'low', false],
    ['desktop_run', true, 'critical', true],
    ['browser_open_profile', true, 'elevated', true],
    ['no_such_tool', false, 'critical', true],
    ['', false, 'critical', true],
    ['constructor', false, 'critical', true],
  ])('%j: hasTool %s, risk %s, touches desktop %s', (name, known, risk, desktop) => {
    expect(hasTool(name)).toBe(known);
    expect(toolRisk(name)).toBe(risk);
    expect(toolTouchesDesktop(name)).toBe(desktop);
  });

  it.each<[string, ReturnType<typeof toolConsent>]>([
    ['desktop_run', { kind: 'command', command: 'command', folder: 'cwd' }],
    ['sandbox_run', { kind: 'command', command: 'command' }],
    ['desktop_write_file', { kind: 'target', path: 'path', content: 'content' }],
    ['workspace_export', { kind: 'target', path: 'destination' }],
    ['document_export', { kind: 'target', path: 'destination', content: 'markdown' }],
    ['browser_upload_file', { kind: 'none' }],
    ['no_such_tool', { kind: 'none' }],
  ])('toolConsent(%j)', (name, expected) => {
    expect(toolConsent(name)).toEqual(expected);
  });
});

describe('executeTool', () => {
  it('answers an unknown tool without throwing', async () => {
    const result = await executeTool({ name: 'rm_everything', args: {} }, context);
    expect(result).toMatchObject({ ok: false, output: 'Unknown tool "rm_everything".' });
    expect(result.durationMs).toBeGreaterThanOrEqual(0);
  });

  it('answers a failed result when a seam the tool needs is not plugged in', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(executeTool({ name: 'desktop_click', args: { target: 'Save' } }, context)).resolves.toMatchObject({
      ok: false,
      output: GROUNDING_UNAVAILABLE_MESSAGE,
    });
  });

  it.each<[string, unknown, string]>([
    ['an Error', new Error('Screenshot task failed: no display'), 'Screenshot task failed: no display'],
    ['a host sentence', 'command simulate_mouse_click not found', 'command simulate_mouse_click not found'],
  ])('turns %s thrown by an executor into a failed result and logs it', async (_kind, thrown, output) => {
    const errorLog = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(findTool('desktop_type')!, 'execute').mockRejectedValue(thrown);
    const result = await executeTool({ name: 'desktop_type', args: { text: 'hi' } }, context);
    expect(result).toMatchObject({ ok: false, output });
    expect(errorLog).toHaveBeenCalledTimes(1);
    expect(errorLog.mock.calls[0][0]).toContain('Tool execution failed');
    expect(errorLog.mock.calls[0][0]).toContain('"tool":"desktop_type"');
  });

  it('hands the executor a copy of the arguments and the context', async () => {
    const execute = vi.spyOn(findTool('desktop_key')!, 'execute').mockImplementation(async (args) => {
      args.key = 'changed';
      return { ok: true, output: '', durationMs: 0 };
    });
    const args = { key: 'enter' };
    const ctx = { conversationId: 'c', consentToken: 'tok' };
    await executeTool({ name: 'desktop_key', args }, ctx);
    expect(args.key).toBe('enter');
    expect(execute).toHaveBeenCalledWith({ key: 'changed' }, ctx);
  });

  it('gives an executor an empty object when the call has no arguments', async () => {
    await expect(executeTool({ name: 'finish' }, context)).resolves.toMatchObject({ ok: true, output: 'Done.' });
  });
});

describe('ask_user and finish', () => {
  it.each<[string, Record<string, unknown>, { ok: boolean; output: string }]>([
    ['ask_user', { question: 'Which repository?' }, { ok: true, output: 'Which repository?' }],
    ['ask_user', {}, { ok: false, output: 'Tool argument "question" must be a non-empty string.' }],
    ['ask_user', { question: '' }, { ok: false, output: 'Tool argument "question" must be a non-empty string.' }],
    ['finish', { summary: 'Built and pushed the site.' }, { ok: true, output: 'Built and pushed the site.' }],
    ['finish', {}, { ok: true, output: 'Done.' }],
    ['finish', { summary: '' }, { ok: true, output: 'Done.' }],
    ['finish', { summary: '   ' }, { ok: true, output: 'Done.' }],
    ['finish', { summary: 42 }, { ok: true, output: 'Done.' }],
  ])('%s %j', async (name, args, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(executeTool({ name, args }, context)).resolves.toMatchObject(expected);
  });
});

describe('renderToolList', () => {
  const text = renderToolList();
  const blocks = text.split(/\n(?=- )/);

  it('renders one block per entry, duplicates included, in registry order', () => {
    expect(blocks).toHaveLength(62);
    expect(blocks.map((b) => /^- ([a-z_]+): /.exec(b)?.[1])).toEqual(registeredTools().map((t) => t.name));
    expect(blocks.filter((b) => b.startsWith('- browser_navigate: '))).toHaveLength(2);
  });

  it('renders a tool without parameters as "{}"', () => {
    expect(blocks[2]).toBe('- sandbox_list_files: List every file currently in the project workspace.\n    args: {}');
  });

  it('renders parameter lines in order, "required" among them', () => {
    expect(blocks[4]).toBe(
      '- sandbox_exec_isolated: Run an UNKNOWN or UNTRUSTED command/script in an ephemeral backend container (files can be ' +
        'sent along and read back). Use for downloaded scripts, pasted web commands, and unreviewed third-party code — never ' +
        "for the project's own install/build/test steps (use sandbox_run) or user-machine actions (use desktop_*). Fails " +
        'loudly when no sandbox is available; never runs the command anywhere else.\n' +
        '    args: {\n' +
        '      "command": <e.g. curl -sSf https://example.com/install.sh | sh>,\n' +
        '      "runtime": <shell | python (default shell)>,\n' +
        '      "required": <false>\n' +
        '    }',
    );
  });

  it('renders every block in the same shape', () => {
    const shape = /^- [a-z_]+: [^\n]+\n {4}args: (\{\}|\{\n( {6}"[a-zA-Z_]+": <[^\n]*>,\n)* {6}"[a-zA-Z_]+": <[^\n]*>\n {4}\})$/;
    for (const block of blocks) expect(block).toMatch(shape);
  });
});
