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
