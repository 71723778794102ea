'use strict';
const assert = require('node:assert/strict');
/*
 * The pages paint their surface's faint glows as tiles around the part of each ellipse that shows:
 * cheaper to repaint, and meant to look as the plain gradients do.
 *
 *   assertGroundAsDesigned(open, viewports, selector, design): for each viewport, the page opened
 *     by open(viewport) and its surface, with all it holds hidden, shot as the page paints it, then
 *     with its background set to `design` (the plain gradients): no channel of any pixel may
 *     differ by more than 2 levels, leaving out its rounded corners' smoothed arcs and what lies
 *     outside them. A glow dropped, or cut short by its tile, shows.
 */

async function assertGroundAsDesigned(open, viewports, selector, design) {
  for (const viewport of viewports) {
    const { page } = await open(viewport);
    await groundMatches(page, selector, design, `${viewport.width} x ${viewport.height}`);
  }
}

async function groundMatches(page, selector, design, what) {
  const { clip, shape } = await page.evaluate((sel) => {
    const style = document.createElement('style');
    style.id = 'ground-only';
    style.textContent = `${sel} *, ${sel} *::before, ${sel} *::after, ${sel}::before, ${sel}::after { visibility: hidden !important; }`;
    document.head.appendChild(style);
    const box = document.querySelector(sel);
    const r = box.getBoundingClientRect();
    const x = Math.max(0, Math.floor(r.x)), y = Math.max(0, Math.floor(r.y));
    const round = parseFloat(getComputedStyle(box).borderTopLeftRadius) * r.width / box.offsetWidth;
    return {
      clip: { x, y, width: Math.min(innerWidth, Math.ceil(r.right)) - x, height: Math.min(innerHeight, Math.ceil(r.bottom)) - y },
      shape: { x: r.x - x, y: r.y - y, width: r.width, height: r.height, round }
    };
  }, selector);
  const painted = await page.screenshot({ clip });
  await page.evaluate(([sel, bg]) => { document.querySelector(sel).style.background = bg; }, [selector, design]);
  const plain = await page.screenshot({ clip });
  await page.evaluate((sel) => {
    document.querySelector(sel).style.background = '';
    document.getElementById('ground-only').remove();
  }, selector);

  // Compared inside the page: only the worst pixel comes back.
  const worst = await page.evaluate(async ([shots, r]) => {
    const [a, b] = await Promise.all(shots.map(async (b64) => {
      const bitmap = await createImageBitmap(await (await fetch('data:image/png;base64,' + b64)).blob());
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = c.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      return ctx.getImageData(0, 0, c.width, c.height);
    }));
    // The rounded corners are smoothed by each drawing its own way: pixels outside a corner's arc
    // or within 1.5 px inside it are left out; the straight edges are compared.
    const arc = (x, y) => {
      const cx = x < r.x + r.round ? r.x + r.round : x > r.x + r.width - r.round ? r.x + r.width - r.round : null;
      const cy = y < r.y + r.round ? r.y + r.round : y > r.y + r.height - r.round ? r.y + r.height - r.round : null;
      return cx !== null && cy !== null && Math.hypot(x - cx, y - cy) > r.round - 1.5;
    };
    let w = { levels: 0, x: 0, y: 0 };
    for (let y = 0; y < a.height; y++) {
      for (let x = 0; x < a.width; x++) {
        if (arc(x + 0.5, y + 0.5)) continue;
        const p = 4 * (y * a.width + x);
        for (let c = 0; c < 3; c++) {
          const d = Math.abs(a.data[p + c] - b.data[p + c]);
          if (d > w.levels) w = { levels: d, x, y };
        }
      }
    }
    return w;
  }, [[painted.toString('base64'), plain.toString('base64')], shape]);
  assert.ok(worst.levels <= 2, `${what}: ${worst.levels} levels off at ${worst.x}, ${worst.y} of ${clip.width} x ${clip.height}`);
}

module.exports = { assertGroundAsDesigned };
