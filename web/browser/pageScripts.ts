// Scripts the DevTools client runs inside the browser's tabs. Each is the source
// of one self-contained function; `callScript` applies it to arguments that
// enter only as JSON literals, so no value or selector can change the script.

/** `source` (a function expression) called with `args`, each written as JSON. */
export function callScript(source: string, ...args: unknown[]): string {
  return `(${source})(${args.map((arg) => JSON.stringify(arg === undefined ? null : arg)).join(', ')})`;
}

const SNAPSHOT = `function () {
  return {
    title: document.title,
    url: location.href,
    text: document.body ? document.body.innerText.slice(0, 20000) : ''
  };
}`;

/** The page snapshot: {title, url, text} with the body's rendered text cut to 20,000 characters. */
export function snapshotScript(): string {
  return callScript(SNAPSHOT);
}

export const INTERACTIVE_ELEMENTS = `function () {
  var matches = document.querySelectorAll(
    'a, button, input, select, textarea, [role="button"], [role="link"], [role="checkbox"], [tabindex="0"]'
  );
  var kept = [];
  for (var i = 0; i < matches.length && kept.length < 60; i++) {
    var el = matches[i];
    var box = el.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0 || box.bottom < 0 || box.top > window.innerHeight) continue;
    var style = window.getComputedStyle(el);
    if (style.display === 'none' || style.visibility === 'hidden' || style.opacity === '0') continue;
    var tag = el.tagName.toLowerCase();
    var type = el.getAttribute('type');
    var lowerType = type ? type.toLowerCase() : '';
    var text = [el.innerText, el.getAttribute('value'), el.getAttribute('placeholder'), el.getAttribute('aria-label')]
      .map(function (t) { return (t || '').trim(); })
      .filter(function (t) { return t.length > 0; })[0] || '';
    var id = el.id;
    var name = el.getAttribute('name');
    var placeholder = el.getAttribute('placeholder');
    var className = el.getAttribute('class');
    var firstClass = typeof className === 'string' ? className.trim().split(/\\s+/)[0] : '';
    var selector;
    if (id) selector = '#' + CSS.escape(id);
    else if (name) selector = tag + '[name="' + CSS.escape(name) + '"]';
    else if (placeholder) selector = tag + '[placeholder="' + CSS.escape(placeholder) + '"]';
    else if (firstClass && firstClass.indexOf(':') < 0) selector = tag + '.' + CSS.escape(firstClass);
    else selector = tag;
    var item = {
      index: kept.length,
      tag: tag,
      text: text.slice(0, 80),
      selector: selector,
      isPassword: lowerType === 'password',
      isSubmit: lowerType === 'submit' || (tag === 'button' && (!type || lowerType === 'submit')),
      box: { x: Math.round(box.x), y: Math.round(box.y), width: Math.round(box.width), height: Math.round(box.height) }
    };
    if (type) item.type = type;
    if (id) item.id = id;
    if (name) item.name = name;
    if (placeholder) item.placeholder = placeholder;
    var ariaLabel = el.getAttribute('aria-label');
    if (ariaLabel) item.ariaLabel = ariaLabel;
    var role = el.getAttribute('role');
    if (role) item.role = role;
    kept.push(item);
  }
  return kept;
}`;

// Turnstile's challenge frames come from this host.
export const AUTH_DETECTION = `function () {
  var inputs = Array.prototype.slice.call(document.querySelectorAll('input'));
  var hasPassword = inputs.some(function (i) { return (i.getAttribute('type') || '').toLowerCase() === 'password'; });
  var hasOtp = inputs.some(function (i) {
    var name = (i.getAttribute('name') || '').toLowerCase();
    var id = (i.id || '').toLowerCase();
    var autocomplete = (i.getAttribute('autocomplete') || '').toLowerCase();
    return name.indexOf('otp') >= 0 || id.indexOf('otp') >= 0 || autocomplete.indexOf('one-time-code') >= 0;
  });
  var hasCaptcha = Array.prototype.some.call(document.querySelectorAll('iframe'), function (f) {
    var src = f.getAttribute('src') || '';
    return src.indexOf('recaptcha') >= 0 || src.indexOf('hcaptcha') >= 0 || src.indexOf('challenges.cloudflare.com') >= 0;
  }) || document.querySelector('div.g-recaptcha, div.h-captcha') !== null;
  var address = location.href.toLowerCase();
  var isAuthPage = hasPassword || hasOtp || hasCaptcha || address.indexOf('login') >= 0 ||
    /sign[-_]?in/.test(address) || address.indexOf('authenticate') >= 0;
  var result = { isAuthPage: isAuthPage, hasPassword: hasPassword, hasOtp: hasOtp, hasCaptcha: hasCaptcha };
  if (hasCaptcha) result.message = 'CAPTCHA challenge detected. Please solve the CAPTCHA to continue.';
  else if (hasOtp) result.message = 'One-Time Password (OTP) required. Please enter verification code.';
  else if (hasPassword) result.message = 'Account authentication required. Please sign in to continue.';
  return result;
}`;

export const FILL = `function (selector, value) {
  var el = document.querySelector(selector);
  if (!el) throw new Error('No element matches ' + selector);
  el.focus();
  if ('value' in el) {
    var proto = el instanceof HTMLInputElement ? HTMLInputElement.prototype
      : el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : null;
    var setter = proto ? Object.getOwnPropertyDescriptor(proto, 'value').set : null;
    if (setter) setter.call(el, value); else el.value = value;
  }
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  return 'filled ' + selector + ' with ' + value.length + ' chars';
}`;

export const SELECT_OPTION = `function (selector, value) {
  var el = document.querySelector(selector);
  if (!el) throw new Error('No element matches ' + selector);
  if (!(el instanceof HTMLSelectElement)) throw new Error('Element is not a <select>');
  var wanted = value.toLowerCase();
  var option = Array.prototype.find.call(el.options, function (o) {
    return o.value.toLowerCase() === wanted || o.label.toLowerCase().indexOf(wanted) >= 0;
  });
  if (!option) throw new Error('No option matches ' + value);
  el.value = option.value;
  el.dispatchEvent(new Event('change', { bubbles: true }));
  return 'selected ' + value + ' in ' + selector;
}`;

export const SET_CHECKED = `function (selector, checked) {
  var el = document.querySelector(selector);
  if (!el) throw new Error('No element matches ' + selector);
  el.checked = checked;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  return (checked ? 'checked ' : 'unchecked ') + selector;
}`;
