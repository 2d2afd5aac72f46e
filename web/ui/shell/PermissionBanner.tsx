'use client';

// Asks for the desktop permissions that desktop actions need, when the host reports one missing.
import { useCallback, useEffect, useState } from 'react';
import { desktopPermissionsGranted, hostPermissionCall, requestDesktopPermissions, type PermissionCall } from '@/desktop/permissions';

export function PermissionBanner({ call = hostPermissionCall }: { call?: PermissionCall }) {
  const [granted, setGranted] = useState(true);
  const [later, setLater] = useState(false);

  const refresh = useCallback(async () => setGranted(await desktopPermissionsGranted(call)), [call]);
  useEffect(() => {
    void refresh();
  }, [refresh]);

  if (granted || later) return null;
  return (
    <div role="region" aria-label="Desktop permissions" className="mx-4 mt-3 flex items-center gap-3 rounded-lg border border-gate bg-gate-soft px-4 py-3 text-sm text-ink1">
      <div className="flex-1">
        <p className="font-medium">Desktop permissions required</p>
        <p className="text-ink2">Enable screen recording and accessibility before running desktop actions.</p>
      </div>
      <button
        type="button"
        className="rounded-md bg-gate px-3 py-1 text-white"
        onClick={async () => {
          await requestDesktopPermissions(call);
          await refresh();
        }}
      >
        Open Settings
      </button>
      <button type="button" className="rounded-md px-3 py-1 text-ink2 hover:bg-sec" onClick={() => setLater(true)}>
        Later
      </button>
    </div>
  );
}
