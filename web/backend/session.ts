// Whether the page may show the app or must show the login gate: the check at
// start, the re-check every 50 minutes, and the words of a failed login. A
// user with a usable model configuration is let in without an account; an
// explicit log-out holds the gate until the user enters again.
import { BackendRequestError, type BackendClient, detailOf } from './client';

export const EXPLICIT_LOGOUT_KEY = 'orvane_explicit_logout';
export const RECHECK_INTERVAL_MS = 3_000_000;

export interface SessionCheckDeps {
  client: Pick<BackendClient, 'getAccessToken' | 'me' | 'recoverSession'>;
  /** The session vault's first-use load. */
  loadSession: () => Promise<void>;
  explicitLogout: () => boolean;
  /** Whether a saved key or a local model server gives a model configuration. */
  hasModelConfig: () => Promise<boolean>;
}

/** The start-up check: true shows the app, false the login gate. */
export async function startupCheck(deps: SessionCheckDeps): Promise<boolean> {
  const loading = deps.loadSession().catch(() => undefined);
  if (deps.explicitLogout()) return false;
  await loading;
  const token = deps.client.getAccessToken();
  if (!token) return false;
  try {
    await deps.client.me(token);
    return true;
  } catch (error) {
    if (error instanceof BackendRequestError && error.status !== undefined) {
      if (await deps.client.recoverSession()) return true;
    }
    return deps.hasModelConfig().catch(() => false);
  }
}

/** The periodic re-check: false only when the backend refused the token and it could not be recovered. */
export async function recheckSession(client: SessionCheckDeps['client']): Promise<boolean> {
  const token = client.getAccessToken();
  if (!token) return true;
  try {
    await client.me(token);
    return true;
  } catch (error) {
    if (!(error instanceof BackendRequestError) || error.status === undefined) return true;
    return client.recoverSession();
  }
}

export type AuthMode = 'login' | 'signup';

/** The notification for a failed login or sign-up. */
export function authFailureText(error: unknown, mode: AuthMode, online: boolean): string {
  const text = failureWords(error, online);
  if (text !== '') return text;
  return mode === 'signup' ? 'Failed to create account. Please try again.' : 'Failed to log in. Please try again.';
}

function failureWords(error: unknown, online: boolean): string {
  const request = error instanceof BackendRequestError ? error : undefined;
  const message = error instanceof Error ? error.message : '';
  if (request?.code === 'ECONNABORTED' || message.includes('timeout')) {
    return 'Request timed out connecting to backend. Please check your network.';
  }
  if (request?.status !== undefined) {
    const detail = detailOf(request.body);
    if (detail !== undefined) return detail;
    if (request.status === 401 || request.status === 403) return 'Incorrect email or password. Please verify your credentials.';
    if (request.status >= 500) return `Backend server error (${request.status}). The cloud service may be restarting.`;
    return `Request failed (HTTP ${request.status})`;
  }
  if (!online) return 'No internet connection detected. Please check your network connection.';
  return 'Unable to reach backend (CORS / CSP or backend offline). Please verify internet connection or try again shortly.';
}

/** The user name sent at sign-up: the field, or the part of the email before "@". */
export function signupUsername(username: string, email: string): string {
  return username.trim() || email.trim().split('@')[0];
}
