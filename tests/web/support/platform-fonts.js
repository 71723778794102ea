'use strict';
/*
 * The Linux stand-ins for the system fonts the pages' styles name, in one place for every page's
 * tests. On the desktops the pages were designed for, the brand stack resolves to the system UI
 * face and the mono stack to the system's monospace; on Debian none of those exist, and
 * "sans-serif" resolves to different faces in WebKitGTK (DejaVu Sans) and Chromium (Liberation
 * Sans), of different widths. So each stack names a Debian face of like metrics (package
 * fonts-liberation, installed by scripts/setup.sh) right before its generic family:
 *
 *   brand: -apple-system, BlinkMacSystemFont, "Segoe UI", "Liberation Sans", sans-serif
 *   mono:  ui-monospace, SFMono-Regular, Consolas, "Liberation Mono", monospace
 *
 * The application's WebKitGTK and the page tests' Chromium then draw the same files.
 *
 * Use (Playwright): assert.deepEqual(await textWithoutStandIn(page), []) checks that every element
 * showing text has a stand-in in its font stack, before any generic family.
 */

const STAND_INS = Object.freeze({ sans: 'Liberation Sans', mono: 'Liberation Mono' });
const GENERIC = ['serif', 'sans-serif', 'monospace', 'cursive', 'fantasy', 'system-ui', 'ui-sans-serif', 'ui-serif', 'ui-rounded'];

/** Runs in the page: the elements with text of their own whose stack reaches a generic family
    (or ends) before a stand-in; each as "tag#id.class: stack". */
function findTextWithoutStandIn(standIns, generic) {
  const wanted = new Set(Object.values(standIns));
  const out = [];
  for (const el of document.querySelectorAll('body *')) {
    const ownText = Array.from(el.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim());
    if (!ownText) continue;
    const families = getComputedStyle(el).fontFamily.split(',').map((f) => f.trim().replace(/^["']|["']$/g, ''));
    let ok = false;
    for (const f of families) {
      if (wanted.has(f)) { ok = true; break; }
      if (generic.includes(f)) break;
    }
    if (!ok) out.push(`${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}${el.className && typeof el.className === 'string' ? '.' + el.className.split(' ').join('.') : ''}: ${families.join(', ')}`);
  }
  return out;
}

function textWithoutStandIn(page) {
  return page.evaluate(({ fn, standIns, generic }) => (new Function('return ' + fn)())(standIns, generic),
    { fn: findTextWithoutStandIn.toString(), standIns: STAND_INS, generic: GENERIC });
}

module.exports = { STAND_INS, textWithoutStandIn };
