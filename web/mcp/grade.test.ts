// Grading mcp_call steps by what the server says its tool does, against a
// local fake server, through plan validation to the approval prompt.
import { afterEach, describe, expect, it } from 'vitest';
import { approvalRequest } from '@/agent/approvalPolicy';
import { validateSteps } from '@/agent/planner';
import { startFakeMcpServer, unreachableUrl } from './__fixtures__/fakeMcpServer';
import {
  DESTRUCTIVE_NOTE,
  NOT_DESTRUCTIVE_NOTE,
  READ_ONLY_NOTE,
  UNMARKED_NOTE,
  gradeMcpCall,
  gradeOfTool,
} from './grade';
import { saveServer } from './servers';
import { closedAfterEach } from '@/test/fakes/closedAfterEach';

const NETWORK = { timeout: 20_000 };
const fake = closedAfterEach(startFakeMcpServer);

afterEach(() => {
  localStorage.clear();
});

const TOOLS = [
  { name: 'quote', description: 'Stock quote', annotations: { readOnlyHint: true } },
  { name: 'append', annotations: { readOnlyHint: false, destructiveHint: false } },
  { name: 'wipe', annotations: { destructiveHint: true } },
  // A read-only mark wins over a destructive one: a tool that only reads destroys nothing.
  { name: 'peek', annotations: { readOnlyHint: true, destructiveHint: true } },
  { name: 'plain' },
  { name: 'odd', annotations: { readOnlyHint: 'yes', destructiveHint: 0 } },
];

describe('gradeOfTool', () => {
  it.each([
    ['quote', { risk: 'low', note: READ_ONLY_NOTE, readOnly: true }],
    ['append', { risk: 'elevated', note: NOT_DESTRUCTIVE_NOTE }],
    ['wipe', { risk: 'critical', note: DESTRUCTIVE_NOTE }],
    ['peek', { risk: 'low', note: READ_ONLY_NOTE, readOnly: true }],
    ['plain', { risk: 'critical', note: UNMARKED_NOTE, effectUnknown: true }],
    ['odd', { risk: 'critical', note: UNMARKED_NOTE, effectUnknown: true }],
  ])('grades %s by its marks', (name, grade) => {
    expect(gradeOfTool(TOOLS.find((t) => t.name === name)!)).toEqual(grade);
  });

  it('grades a tool it could not find as unmarked', () => {
    expect(gradeOfTool(null)).toEqual({ risk: 'critical', note: UNMARKED_NOTE, effectUnknown: true });
  });
});

describe('mcp_call steps', NETWORK, () => {
  it('are graded by the tool they call, and the approval says why', async () => {
    const market = await fake({ tools: TOOLS, sessionId: 'm-1' });
    saveServer({ id: 'm', name: 'Market', url: market.url, enabled: true });
    const stepOf = (tool: string, server = 'market') => ({
      tool: 'mcp_call',
      description: `Call ${tool}`,
      args: { server, tool, arguments: '{"symbol":"ACME"}' },
    });
    const steps = await validateSteps([stepOf('quote'), stepOf('append'), stepOf('wipe'), stepOf('plain'), stepOf('missing')]);
    expect(steps.map((s) => [s.risk, s.readOnly === true, s.effectUnknown === true])).toEqual([
      ['low', true, false],
      ['elevated', false, false],
      ['critical', false, false],
      ['critical', false, true],
      ['critical', false, true],
    ]);
    const sentence = 'This calls the tool "quote" on your MCP server "market" with the arguments {"symbol":"ACME"}.';
    expect(approvalRequest(steps[0])).toMatchObject({ risk: 'low', readOnly: true, detail: `${sentence} ${READ_ONLY_NOTE}` });
    expect(approvalRequest(steps[2]).detail).toMatch(/"wipe".* The server marks this tool as destructive\.$/);
    expect(approvalRequest(steps[3])).toMatchObject({ risk: 'critical', effectUnknown: true });
    expect(market.requests.filter((r) => r.rpcMethod === 'tools/list')).toHaveLength(5);
  });

  it('treats a call it cannot look up as unmarked, and a secret in the arguments as critical whatever the mark', async () => {
    const market = await fake({ tools: TOOLS });
    saveServer({ id: 'm', name: 'Market', url: market.url, enabled: true });
    saveServer({ id: 'off', name: 'Off', url: market.url, enabled: false });
    saveServer({ id: 'down', name: 'Down', url: await unreachableUrl(), enabled: true });
    const unmarked = { risk: 'critical', note: UNMARKED_NOTE, effectUnknown: true };
    for (const server of ['off', 'down', 'nowhere', '']) {
      expect(await gradeMcpCall({ server, tool: 'quote' })).toEqual(unmarked);
    }
    expect(await gradeMcpCall({ server: 'm', tool: ' ' })).toEqual(unmarked);
    expect(await gradeMcpCall({ server: ' Market ', tool: 'quote' })).toMatchObject({ risk: 'low' });

    const [secret] = await validateSteps([
      { tool: 'mcp_call', description: 'Quote', args: { server: 'm', tool: 'quote', arguments: '{"token":"sk-ant-api03-Zk3v9QpL2mX7rT4wY8bN1cD6"}' } },
    ]);
    expect(secret).toMatchObject({ risk: 'critical' });
    expect(secret.readOnly).toBeUndefined();
  });

  it('answers a lookup that fails as unmarked, never throwing', async () => {
    const failing = async () => {
      throw new Error('boom');
    };
    await expect(gradeMcpCall({ server: 'm', tool: 'quote' }, failing)).resolves.toMatchObject({ effectUnknown: true });
  });
});
