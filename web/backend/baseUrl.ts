// The hosted backend's address is a build setting, like the host's compiled-in
// origin; tests and local builds point it at 127.0.0.1.
export const DEFAULT_BACKEND_URL = 'https://backend.orvanebot.com';

/** The backend's base address without a trailing slash. */
export function backendBaseUrl(): string {
  // Spelled out in full so the page build inlines it.
  const configured = process.env.NEXT_PUBLIC_ORVANE_BACKEND_URL?.trim();
  return (configured || DEFAULT_BACKEND_URL).replace(/\/+$/, '');
}

/**
 * The backend's WebSocket address: its own build setting, else the base
 * address on the matching ws(s) scheme followed by "/ws".
 */
export function backendSocketUrl(): string {
  const configured = process.env.NEXT_PUBLIC_ORVANE_WS_URL?.trim();
  if (configured) return configured;
  return `${backendBaseUrl().replace(/^http/i, 'ws')}/ws`;
}
