// The theme as the first paint must show it, before any page script runs; the
// same rule as the theme store, written so that it can never throw.

/** Runs in the document head before any page script; it must never throw. */
export const THEME_HEAD_SCRIPT =
  "(function(){try{var c=localStorage.getItem('orvane-theme');" +
  "var t=c==='light'||c==='dark'?c:(window.matchMedia&&window.matchMedia('(prefers-color-scheme: dark)').matches?'dark':'light');" +
  "var r=document.documentElement;r.setAttribute('data-theme',t);r.style.colorScheme=t;}catch(e){}})();";
