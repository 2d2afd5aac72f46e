import { describe, expect, it } from 'vitest';
import { invoke, isDesktop, listen, NO_BRIDGE_MESSAGE } from './host';
import { installFakeBridge } from '@/test/fakeBridge';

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
