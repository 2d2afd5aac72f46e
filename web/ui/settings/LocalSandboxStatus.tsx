'use client';

// Whether programs the agent runs on this computer are sandboxed and what they
// can see, in the host's own words; shown in the Sandbox card so an unconfined
// machine is never silent.
import { useEffect, useState } from 'react';

export const LOCAL_SANDBOX_ON =
  'Sandbox on: programs the agent runs see only what their step may use, never the app\'s data or your credentials.';
export const LOCAL_SANDBOX_OFF =
  'Sandbox off: programs run without the sandbox on this computer, so every command asks for your approval.';

interface SandboxReply {
  available: boolean;
  detail: string;
}

function sandboxReply(reply: unknown): SandboxReply {
  const fields = typeof reply === 'object' && reply !== null ? (reply as { available?: unknown; detail?: unknown }) : {};
  return {
    available: fields.available === true,
    detail: typeof fields.detail === 'string' ? fields.detail.trim() : '',
  };
}

/** The card's line: on or off, then what the host says programs can and cannot see. */
export function sandboxLine({ available, detail }: SandboxReply): string {
  if (detail === '') return available ? LOCAL_SANDBOX_ON : LOCAL_SANDBOX_OFF;
  return `${available ? 'Sandbox on' : 'Sandbox off'}: ${detail}`;
}

export function LocalSandboxStatus({ status }: { status: () => Promise<unknown> }) {
  const [reply, setReply] = useState<SandboxReply | null>(null);
  useEffect(() => {
    let live = true;
    status().then(
      (answer) => live && setReply(sandboxReply(answer)),
      () => live && setReply({ available: false, detail: '' }),
    );
    return () => {
      live = false;
    };
  }, [status]);
  if (reply === null) return null;
  return (
    <p data-testid="local-sandbox" className={`mb-3 text-sm ${reply.available ? 'text-ink2' : 'text-danger'}`}>
      {sandboxLine(reply)}
    </p>
  );
}
