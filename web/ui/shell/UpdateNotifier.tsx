'use client';

// The update card and the check button, present on every screen. The card
// shows a newer release that the host announced at start-up
// ("update-available"), found by the tray's "Check for Updates"
// ("update-status") or found by the check button here.
import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import toast from 'react-hot-toast';
import { useStore } from 'zustand';
import { appVersion, checkForUpdates, onUpdateEvent, openUpdateDownload } from '@/updater/updates';
import {
  checkFailedText,
  DOWNLOAD_FAILED,
  DOWNLOAD_OPENED,
  noticeFor,
  type Notice,
  type UpdateStatus,
} from './updateStatus';
import { updateSlotStore } from './updateSlot';

function notify(notice: Notice) {
  if (notice.kind === 'success') toast.success(notice.text);
  else toast.error(notice.text);
}

/** The check button: in the shell's slot when it offers one, else fixed at the bottom right. */
function CheckButton({ onClick }: { onClick: () => void }) {
  const slot = useStore(updateSlotStore);
  const common = { type: 'button' as const, onClick, title: 'Check for updates', 'aria-label': 'Check for updates' };
  if (!slot.element) {
    return (
      <button
        {...common}
        className="fixed bottom-4 right-4 z-40 rounded-full border border-line2 bg-canvas px-3 py-1.5 text-xs text-ink2 shadow-lg hover:bg-sec hover:text-ink1"
      >
        Check for updates
      </button>
    );
  }
  const button = slot.compact ? (
    <button {...common} className="h-9 w-9 rounded-md text-ink2 hover:bg-sec hover:text-ink1">
      <svg aria-hidden="true" viewBox="0 0 24 24" className="mx-auto h-4 w-4" fill="none" stroke="currentColor" strokeWidth={2}>
        <path d="M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
    </button>
  ) : (
    <button {...common} className="rounded-md px-1 text-ink2 underline-offset-2 hover:text-ink1 hover:underline">
      Check for updates
    </button>
  );
  return createPortal(button, slot.element);
}

export function UpdateNotifier() {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [shown, setShown] = useState(false);
  const [currentVersion, setCurrentVersion] = useState('');

  useEffect(() => {
    let active = true;
    const stops: Array<() => void> = [];
    const keep = (stop: () => void) => (active ? stops.push(stop) : stop());

    appVersion().then(
      (version) => active && setCurrentVersion(version),
      () => {},
    );
    onUpdateEvent('update-available', (payload) => {
      setStatus(payload);
      setShown(true);
    }).then(keep, () => {});
    // The tray's check answers here; the user asked, so the answer is told.
    onUpdateEvent('update-status', (payload) => {
      setStatus(payload);
      const { notice, showCard } = noticeFor(payload);
      if (showCard) setShown(true);
      notify(notice);
    }).then(keep, () => {});

    return () => {
      active = false;
      stops.forEach((stop) => stop());
    };
  }, []);

  async function checkNow() {
    try {
      const answer = await checkForUpdates();
      setStatus(answer);
      const { notice, showCard } = noticeFor(answer);
      if (showCard) setShown(true);
      notify(notice);
    } catch (reason) {
      // A rejection is a bare sentence from the host or the bridge, or an Error.
      toast.error(checkFailedText(reason));
    }
  }

  async function downloadAndInstall() {
    try {
      await openUpdateDownload();
      toast.success(DOWNLOAD_OPENED);
    } catch {
      toast.error(DOWNLOAD_FAILED);
    }
  }

  if (shown && status?.available && status.info) {
    return <UpdateCard status={status} currentVersion={currentVersion} onClose={() => setShown(false)} onInstall={downloadAndInstall} />;
  }
  return <CheckButton onClick={() => void checkNow()} />;
}

interface UpdateCardProps {
  status: UpdateStatus;
  currentVersion: string;
  onClose: () => void;
  onInstall: () => void;
}

function UpdateCard({ status, currentVersion, onClose, onInstall }: UpdateCardProps) {
  const info = status.info!;
  const [entered, setEntered] = useState(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setEntered(true));
    return () => cancelAnimationFrame(frame);
  }, []);

  return (
    <section
      aria-label="Update Available"
      className={`fixed right-4 top-4 z-50 w-80 rounded-xl border border-slate-700 bg-slate-900 p-4 shadow-2xl transition duration-300 ease-out ${
        entered ? 'translate-y-0 opacity-100' : '-translate-y-4 opacity-0'
      }`}
    >
      <div className="flex items-start justify-between gap-2">
        <div>
          <h2 className="text-sm font-semibold text-slate-100">Update Available</h2>
          <p className="text-xs text-slate-400">Version {info.version}</p>
        </div>
        <button
          type="button"
          onClick={onClose}
          aria-label="Dismiss update notification"
          className="rounded px-1.5 text-slate-400 hover:bg-slate-800 hover:text-slate-100"
        >
          ×
        </button>
      </div>
      {info.release_notes !== '' && (
        <div className="mt-3">
          <h3 className="text-xs font-medium text-slate-300">What&apos;s New</h3>
          <div className="mt-1 max-h-40 overflow-y-auto whitespace-pre-wrap rounded bg-slate-950 p-2 text-xs text-slate-400">
            {info.release_notes}
          </div>
        </div>
      )}
      <div className="mt-4 flex gap-2">
        <button
          type="button"
          onClick={onInstall}
          className="flex-1 rounded-md bg-indigo-600 px-3 py-1.5 text-xs font-medium text-white hover:bg-indigo-500"
        >
          Download &amp; Install
        </button>
        <button
          type="button"
          onClick={onClose}
          className="rounded-md px-3 py-1.5 text-xs text-slate-300 hover:bg-slate-800"
        >
          Later
        </button>
      </div>
      <div className="mt-3 flex justify-between text-[11px] text-slate-500">
        <span>Current: v{currentVersion}</span>
        <span>Latest: v{info.version}</span>
      </div>
    </section>
  );
}
