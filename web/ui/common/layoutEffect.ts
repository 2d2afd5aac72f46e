import { useEffect, useLayoutEffect } from 'react';

/** A layout effect in the browser; a plain effect while the static export is rendered ahead of time, where layout means nothing. */
export const useLayoutEffectInBrowser = typeof window === 'undefined' ? useEffect : useLayoutEffect;
