// Browser storage as the vaults use it: absent outside a browser, and some
// embedders throw on the mere access, so every road goes through here.

/** The page's local storage, or undefined when there is none or it refuses access. */
export function localStore(): Storage | undefined {
  try {
    return typeof globalThis.localStorage === 'undefined' ? undefined : globalThis.localStorage;
  } catch {
    return undefined;
  }
}

/** The page's session storage: kept across a reload of this window, gone when the app ends. */
export function sessionStore(): Storage | undefined {
  try {
    return typeof globalThis.sessionStorage === 'undefined' ? undefined : globalThis.sessionStorage;
  } catch {
    return undefined;
  }
}
