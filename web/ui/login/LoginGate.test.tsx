// The login gate: what each path sends, what it says, and when it lets the user in.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { BackendRequestError } from '@/backend/client';
import { LOCAL_MODE_LABEL, LoginGate } from './LoginGate';

function mount(client: { login?: (e: string, p: string) => Promise<unknown>; signup?: (e: string, p: string, u: string) => Promise<unknown> } = {}) {
  const onAuthenticated = vi.fn();
  const notify = vi.fn();
  const api = {
    login: vi.fn(client.login ?? (async () => ({ access_token: 'a' }))),
    signup: vi.fn(client.signup ?? (async () => ({}))),
  };
  render(<LoginGate onAuthenticated={onAuthenticated} client={api} notify={notify} online={() => true} />);
  const fill = (email: string, password: string) => {
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: email } });
    fireEvent.change(screen.getByPlaceholderText('••••••••'), { target: { value: password } });
  };
  return { onAuthenticated, notify, api, fill };
}

describe('LoginGate', () => {
  it('logs in with the trimmed email and enters the app', async () => {
    const g = mount();
    expect(screen.getByText('Sign in to control your desktop with AI')).toBeTruthy();
    g.fill('  ada@example.org ', 'pw');
    fireEvent.click(screen.getByRole('button', { name: 'Log In' }));
    await waitFor(() => expect(g.onAuthenticated).toHaveBeenCalledTimes(1));
    expect(g.onAuthenticated).toHaveBeenCalledWith('account');
    expect(g.api.login).toHaveBeenCalledWith('ada@example.org', 'pw');
    expect(g.api.signup).not.toHaveBeenCalled();
    expect(g.notify).toHaveBeenCalledWith('Welcome back!');
  });

  it('signs up with the part of the email before "@" as the user name, then logs in', async () => {
    const g = mount();
    fireEvent.click(screen.getByRole('tab', { name: 'Sign Up' }));
    expect(screen.getByText('Create your free account')).toBeTruthy();
    expect(screen.getByPlaceholderText('optional')).toBeTruthy();
    g.fill('bob@x.io', 'secret');
    fireEvent.click(screen.getByRole('button', { name: 'Create Account' }));
    await waitFor(() => expect(g.onAuthenticated).toHaveBeenCalled());
    expect(g.api.signup).toHaveBeenCalledWith('bob@x.io', 'secret', 'bob');
    expect(g.api.login).toHaveBeenCalledWith('bob@x.io', 'secret');
    expect(g.notify).toHaveBeenCalledWith('Account created — welcome!');
  });

  it('asks for both fields before sending anything', () => {
    const g = mount();
    g.fill('ada@example.org', '');
    fireEvent.click(screen.getByRole('button', { name: 'Log In' }));
    expect(g.notify).toHaveBeenCalledWith('Please enter your email and password');
    expect(g.api.login).not.toHaveBeenCalled();
  });

  it('shows the refusal, keeps the input and stays, with the button busy while it waits', async () => {
    let refuse!: (e: unknown) => void;
    const g = mount({ login: () => new Promise((_resolve, reject) => (refuse = reject)) });
    g.fill('ada@example.org', 'wrong');
    fireEvent.click(screen.getByRole('button', { name: 'Log In' }));
    const busy = await screen.findByRole('button', { name: 'Signing in…' });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    await act(async () => refuse(new BackendRequestError('x', 401, {})));
    expect(g.notify).toHaveBeenCalledWith('Incorrect email or password. Please verify your credentials.');
    expect(g.onAuthenticated).not.toHaveBeenCalled();
    expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('ada@example.org');
    expect((screen.getByRole('button', { name: 'Log In' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('enters in local mode without an account, and shows or hides the password', () => {
    const g = mount();
    const password = screen.getByPlaceholderText('••••••••') as HTMLInputElement;
    expect(password.type).toBe('password');
    fireEvent.click(screen.getByRole('button', { name: 'Show password' }));
    expect(password.type).toBe('text');
    expect(screen.getByRole('button', { name: 'Hide password' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: LOCAL_MODE_LABEL }));
    expect(g.onAuthenticated).toHaveBeenCalledTimes(1);
    expect(g.onAuthenticated).toHaveBeenCalledWith('local');
    expect(g.api.login).not.toHaveBeenCalled();
  });
});
