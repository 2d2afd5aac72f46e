'use client';

// Whether programs the agent runs on this computer are sandboxed, as the host
// reports it; shown in the Sandbox card so an unconfined machine is never silent.
import { useEffect, useState } from 'react';

export const LOCAL_SANDBOX_ON =
  "Sandbox on: programs the agent runs cannot see the app's data, nor your credential folders unless you approved the exact command.";
export const LOCAL_SANDBOX_OFF =
  'Sandbox off: programs run without the sandbox on this computer, so every command asks for your approval.';

export function LocalSandboxStatus({ status }: { status: () => Promise<unknown> }) {
  const [available, setAvailable] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    status().then(
      (reply) => {
        const value = typeof reply === 'object' && reply !== null ? (reply as { available?: unknown }).available : undefined;
        if (live) setAvailable(typeof value === 'boolean' ? value : false);
      },
      () => live && setAvailable(false),
    );
    return () => {
      live = false;
    };
  }, [status]);
  if (available === null) return null;
  return (
    <p data-testid="local-sandbox" className={`mb-3 text-sm ${available ? 'text-ink2' : 'text-danger'}`}>
      {available ? LOCAL_SANDBOX_ON : LOCAL_SANDBOX_OFF}
    </p>
  );
}
