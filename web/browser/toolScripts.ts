// Scripts the browser tools run inside a tab, each one self-contained function
// applied with `callScript`, so arguments enter only as JSON literals.

export const PAGE_CONTENT = `function () {
  return {
    title: document.title,
    url: location.href,
    text: document.body ? document.body.innerText.slice(0, 30000) : ''
  };
}`;

export const ACCESSIBILITY_TREE = `function () {
  var found = document.querySelectorAll('main, nav, header, footer, form, section, article, h1, h2, h3, button, a, input');
  var out = [];
  for (var i = 0; i < found.length && out.length < 40; i++) {
    var el = found[i];
    var tag = el.tagName.toLowerCase();
    var name = [el.innerText, el.getAttribute('aria-label'), el.getAttribute('placeholder')]
      .filter(function (t) { return typeof t === 'string' && t.length > 0; })[0] || '';
    var item = { tag: tag, role: el.getAttribute('role') || tag, name: name.slice(0, 60).trim() };
    if (el.id) item.id = el.id;
    out.push(item);
  }
  return out;
}`;

// Where an element ends up once scrolled to the middle of the viewport, or null.
export const SCROLL_INTO_VIEW = `function (selector) {
  var el = document.querySelector(selector);
  if (!el) return null;
  el.scrollIntoView({ block: 'center', inline: 'center' });
  var box = el.getBoundingClientRect();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}`;

export const CLICK_SELECTOR = `function (selector) {
  var el = document.querySelector(selector);
  if (!el) throw new Error('Element not found: ' + selector);
  el.scrollIntoView({ block: 'center', inline: 'center' });
  el.click();
  return true;
}`;

export const CLICK_TEXT = `function (wanted) {
  var text = wanted.toLowerCase();
  var candidates = document.querySelectorAll('button, a, input[type="submit"], [role="button"]');
  for (var i = 0; i < candidates.length; i++) {
    var el = candidates[i];
    var shown = (el.innerText || '').toLowerCase();
    var value = (el.getAttribute('value') || '').toLowerCase();
    if (shown.indexOf(text) >= 0 || value.indexOf(text) >= 0) {
      el.scrollIntoView({ block: 'center', inline: 'center' });
      el.click();
      return true;
    }
  }
  throw new Error('No clickable element with text: ' + wanted);
}`;

/** Whether anything of the page lies at a viewport point. */
export const ELEMENT_AT = `function (x, y) {
  return document.elementFromPoint(x, y) !== null;
}`;

export const DOUBLE_CLICK_SELECTOR = `function (selector) {
  var el = document.querySelector(selector);
  if (!el) throw new Error('Element not found');
  el.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, view: window }));
  return true;
}`;

export const FOCUS = `function (selector) {
  var el = document.querySelector(selector);
  if (!el) throw new Error('No element matches ' + selector);
  el.focus();
  return true;
}`;

export const SCROLL = `function (direction, amount) {
  if (direction === 'top') window.scrollTo({ top: 0, behavior: 'smooth' });
  else if (direction === 'bottom') window.scrollTo({ top: document.body ? document.body.scrollHeight : 0, behavior: 'smooth' });
  else if (direction === 'up') window.scrollBy({ top: -amount, behavior: 'smooth' });
  else window.scrollBy({ top: amount, behavior: 'smooth' });
  return true;
}`;

/** Polls every 100 ms; answers whether the element appeared within the limit. */
export const WAIT_FOR = `function (selector, limit) {
  var started = Date.now();
  return new Promise(function (resolve) {
    (function poll() {
      if (document.querySelector(selector)) return resolve(true);
      if (Date.now() - started > limit) return resolve(false);
      setTimeout(poll, 100);
    })();
  });
}`;

export const FIND_ELEMENT = `function (query) {
  var all = document.querySelectorAll('*');
  for (var i = 0; i < all.length; i++) {
    var el = all[i];
    if (el.children.length > 0) continue;
    var texts = [el.innerText, el.getAttribute('placeholder'), el.getAttribute('aria-label')];
    var hit = texts.some(function (t) { return typeof t === 'string' && t.toLowerCase().indexOf(query) >= 0; });
    if (!hit) continue;
    var box = el.getBoundingClientRect();
    return {
      tag: el.tagName.toLowerCase(),
      text: el.innerText || '',
      id: el.id,
      selector: el.id ? '#' + el.id : el.tagName.toLowerCase(),
      box: { x: Math.round(box.x), y: Math.round(box.y), width: Math.round(box.width), height: Math.round(box.height) }
    };
  }
  return null;
}`;

/** Clicks the element when there is one; answers whether there was. */
export const CLICK_IF_PRESENT = `function (selector) {
  var el = document.querySelector(selector);
  if (!el) return false;
  el.click();
  return true;
}`;

/** What a file input holds: null when the selector names no file input. */
export const FILE_INPUT_NAMES = `function (selector) {
  var el = document.querySelector(selector);
  if (!el || !(el instanceof HTMLInputElement) || el.type !== 'file') return null;
  return Array.prototype.map.call(el.files || [], function (f) { return f.name; });
}`;

export const VIEWPORT = `function () {
  return { width: window.innerWidth, height: window.innerHeight };
}`;

export const READY_STATE = `function () {
  return document.readyState;
}`;
