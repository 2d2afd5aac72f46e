'use client';

// The login and sign-up screen. An account is needed only for the backend
// plane: the last button enters the app in local mode without one.
import { useState, type FormEvent } from 'react';
import { backendClient } from '@/backend/client';
import { authFailureText, signupUsername, type AuthMode } from '@/backend/session';
import { notify as pageNotify } from '@/ui/shell/notifications';
import { EyeIcon, EyeOffIcon } from '../common/icons';

export const LOCAL_MODE_LABEL = 'Continue in Local Mode (Offline / Direct API Keys)';

/** How the user entered: signed in, or without an account in local mode. */
export type GateEntry = 'account' | 'local';

export interface LoginGateProps {
  onAuthenticated: (entry: GateEntry) => void;
  client?: {
    login(email: string, password: string): Promise<unknown>;
    signup(email: string, password: string, username: string): Promise<unknown>;
  };
  notify?: (text: string) => void;
  online?: () => boolean;
}

const field =
  'w-full rounded-md border border-line bg-canvas px-3 py-2 text-sm text-ink1 outline-none placeholder:text-ink3 focus:border-brand';

export function LoginGate({ onAuthenticated, client = backendClient(), notify = pageNotify, online = () => navigator.onLine }: LoginGateProps) {
  const [mode, setMode] = useState<AuthMode>('login');
  const [username, setUsername] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [busy, setBusy] = useState(false);

  async function submit(event: FormEvent) {
    event.preventDefault();
    const address = email.trim();
    if (address === '' || password === '') {
      notify('Please enter your email and password');
      return;
    }
    setBusy(true);
    try {
      if (mode === 'signup') await client.signup(address, password, signupUsername(username, address));
      await client.login(address, password);
      notify(mode === 'signup' ? 'Account created — welcome!' : 'Welcome back!');
      onAuthenticated('account');
    } catch (error) {
      notify(authFailureText(error, mode, online()));
    } finally {
      setBusy(false);
    }
  }

  const tab = (value: AuthMode, label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={mode === value}
      onClick={() => setMode(value)}
      className={`flex-1 rounded-md py-1.5 text-sm ${mode === value ? 'bg-canvas font-medium text-ink1 shadow-sm' : 'text-ink2'}`}
    >
      {label}
    </button>
  );

  return (
    <main className="flex min-h-screen items-center justify-center bg-page p-6 text-ink1">
      <div className="w-full max-w-sm rounded-xl border border-line bg-canvas p-6 shadow-lg">
        <div className="mb-5 flex flex-col items-center gap-2 text-center">
          <span aria-hidden="true" className="inline-block h-9 w-9 rounded-lg bg-brand" />
          <h1 className="text-xl font-semibold">Orvane Bot</h1>
          <p className="text-sm text-ink2">
            {mode === 'login' ? 'Sign in to control your desktop with AI' : 'Create your free account'}
          </p>
        </div>
        <div role="tablist" aria-label="Authentication mode" className="mb-4 flex gap-1 rounded-lg bg-sec p-1">
          {tab('login', 'Log In')}
          {tab('signup', 'Sign Up')}
        </div>
        <form onSubmit={submit} className="flex flex-col gap-3" noValidate>
          {mode === 'signup' && (
            <label className="flex flex-col gap-1 text-xs text-ink2">
              Username
              <input className={field} value={username} onChange={(e) => setUsername(e.target.value)} placeholder="optional" autoComplete="username" />
            </label>
          )}
          <label className="flex flex-col gap-1 text-xs text-ink2">
            Email
            <input
              className={field}
              type="email"
              required
              value={email}
              onChange={(e) => setEmail(e.target.value)}
              placeholder="you@example.com"
              autoComplete="email"
            />
          </label>
          <label className="flex flex-col gap-1 text-xs text-ink2">
            Password
            <span className="flex gap-2">
              <input
                className={field}
                type={showPassword ? 'text' : 'password'}
                required
                value={password}
                onChange={(e) => setPassword(e.target.value)}
                placeholder="••••••••"
                autoComplete={mode === 'login' ? 'current-password' : 'new-password'}
              />
              <button
                type="button"
                onClick={() => setShowPassword((s) => !s)}
                aria-label={showPassword ? 'Hide password' : 'Show password'}
                title={showPassword ? 'Hide password' : 'Show password'}
                className="shrink-0 rounded-md border border-line px-2 text-ink2 hover:bg-sec"
              >
                {showPassword ? <EyeOffIcon /> : <EyeIcon />}
              </button>
            </span>
          </label>
          <button type="submit" disabled={busy} className="mt-1 rounded-md bg-brand py-2 text-sm font-medium text-white disabled:opacity-60">
            {busy ? (mode === 'login' ? 'Signing in…' : 'Creating account…') : mode === 'login' ? 'Log In' : 'Create Account'}
          </button>
        </form>
        <div className="my-4 flex items-center gap-3 text-xs text-ink3">
          <span className="h-px flex-1 bg-line" />
          or
          <span className="h-px flex-1 bg-line" />
        </div>
        <button type="button" onClick={() => onAuthenticated('local')} className="w-full rounded-md border border-line py-2 text-sm text-ink1 hover:bg-sec">
          {LOCAL_MODE_LABEL}
        </button>
        <p className="mt-4 text-center text-xs text-ink3">
          Local mode needs no account: save your LLM API keys in Settings and the agent calls your provider directly.
        </p>
      </div>
    </main>
  );
}
