// What a typed address without a scheme opens: https:// for the web, http://
// for a server with a port on this machine or the local network, where
// development and device servers rarely speak TLS. No React, no DOM.

// The host, and a port after it, at the start of an address without a scheme.
const HOST_AND_PORT = /^(\[[0-9a-f:.]+\]|[^/?#:@\s]+):(\d{1,5})(?=$|[/?#])/i;

function isPrivateIpv4(host: string): boolean {
  const parts = host.split('.');
  if (parts.length !== 4 || !parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255)) return false;
  const [a, b] = parts.map(Number);
  return a === 127 || a === 10 || (a === 192 && b === 168) || (a === 172 && b >= 16 && b <= 31) || (a === 169 && b === 254);
}

/** Whether a host name or literal is this machine or a private network's. */
export function isLocalHost(host: string): boolean {
  const name = host.toLowerCase().replace(/\.$/, '');
  if (name === 'localhost' || name.endsWith('.localhost') || name.endsWith('.local')) return true;
  if (name === '[::1]' || /^\[f[cd][0-9a-f]{2}:/.test(name) || /^\[fe80:/.test(name)) return true;
  return isPrivateIpv4(name);
}

/**
 * The address to open for a typed one that has no http(s) scheme: http:// in
 * front of a local or private host with a port ("127.0.0.1:22001/",
 * "localhost:3000", "printer.local:631"), https:// in front of anything else.
 */
export function withWebScheme(typed: string): string {
  if (/^https?:\/\//i.test(typed)) return typed;
  const hostAndPort = HOST_AND_PORT.exec(typed);
  const local = hostAndPort !== null && Number(hostAndPort[2]) <= 65535 && isLocalHost(hostAndPort[1]);
  return `${local ? 'http' : 'https'}://${typed}`;
}
