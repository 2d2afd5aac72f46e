import { afterEach, describe, expect, it } from 'vitest';
import { HostError, invoke, invokeWithCode, isDesktop, listen, NO_BRIDGE_MESSAGE, type HostBridge } from './host';
import { failureText } from './failure';
import { installFakeBridge, uninstallFakeBridge } from '@/test/fakeBridge';

// A bridge shaped as the host's page script: `invoke` rejects with the bare
// sentence, `invokeWithCode` with the reply's sentence and code.
function scriptBridge(reply: { error: string; code?: unknown }): HostBridge {
  return {
    invoke: () => Promise.reject(reply.error),
    invokeWithCode: () => Promise.reject({ message: reply.error, code: reply.code }),
    listen: async () => () => {},
    openUrl: async () => null,
    platform: async () => null,
  };
}

afterEach(() => uninstallFakeBridge());

describe('invoke', () => {
  it('resolves with the reply value and passes name and arguments through', async () => {
    const fake = installFakeBridge({ assess_command: () => ({ risk: 'safe' }) });
    await expect(invoke('assess_command', { command: 'ls' })).resolves.toEqual({ risk: 'safe' });
    expect(fake.calls).toEqual([{ cmd: 'assess_command', args: { command: 'ls' } }]);
  });

  it('rejects with the bare sentence: a string whose message is undefined', async () => {
    installFakeBridge({
      credentials_delete: () => {
        throw 'Credential not found';
      },
    });
    const reason = await invoke('credentials_delete', { id: 'x' }).catch((r: unknown) => r);
    expect(typeof reason).toBe('string');
    expect(String(reason)).toBe('Credential not found');
    expect((reason as { message?: string }).message).toBeUndefined();
  });

  it('fails at once without the bridge', async () => {
    expect(isDesktop()).toBe(false);
    await expect(invoke('get_system_info')).rejects.toBe(NO_BRIDGE_MESSAGE);
  });

  it('delivers host events until the listener stops', async () => {
    const fake = installFakeBridge();
    const seen: unknown[] = [];
    const stop = await listen('update-status', (p) => seen.push(p));
    fake.emit('update-status', { checking: false });
    stop();
    fake.emit('update-status', { checking: true });
    expect(seen).toEqual([{ checking: false }]);
  });
});

describe('invokeWithCode', () => {
  const BLOCKED = "This command is blocked for safety: it contains 'rm -rf /', which can destroy data or take the machine down";

  it('rejects with the host sentence and the code of its failure', async () => {
    globalThis.__ORVANE__ = scriptBridge({ error: BLOCKED, code: 'blocked' });
    const reason = await invokeWithCode('assess_command', { command: 'rm -rf /' }).catch((r: unknown) => r);
    expect(reason).toBeInstanceOf(HostError);
    expect(reason).toMatchObject({ message: BLOCKED, code: 'blocked' });
    expect(failureText(reason)).toBe(BLOCKED);
    // The plain call on the same bridge keeps rejecting with the bare sentence.
    await expect(invoke('assess_command', { command: 'rm -rf /' })).rejects.toBe(BLOCKED);
  });

  it.each<[string, unknown]>([
    ['a code the page does not know', 'made_up'],
    ['no code', undefined],
    ['a code that is no text', 3],
  ])('reads %s as failed', async (_case, code) => {
    globalThis.__ORVANE__ = scriptBridge({ error: 'The disk is full.', code });
    await expect(invokeWithCode('get_system_info')).rejects.toMatchObject({ message: 'The disk is full.', code: 'failed' });
  });

  it('resolves with the reply value, and fails without the bridge', async () => {
    installFakeBridge({ get_system_info: () => ({ os: 'linux' }) });
    await expect(invokeWithCode('get_system_info')).resolves.toEqual({ os: 'linux' });
    uninstallFakeBridge();
    await expect(invokeWithCode('get_system_info')).rejects.toMatchObject({ message: NO_BRIDGE_MESSAGE, code: 'failed' });
  });
});
