'use strict';
const assert = require('node:assert/strict');
/*
 * The pages draw a box's blurred outer shadows once into a canvas of their own (class
 * "shadow-shade", just before the box) and keep only the box's inset shadows in CSS. These read
 * that back from a page that has settled, and compare it in pixels with the browser's own drawing
 * of the stylesheet's shadows.
 *
 *   bakedShadows(page, selector): for each box, what the stylesheet gives it (its box-shadow with
 *     the page's inline one removed), what it keeps, and its canvas shown (null when there is none;
 *     a box whose shadow follows a state has a canvas for each, the others transparent).
 *   shadowDifference(page, selector, index): the box (and a margin around it, as far as its
 *     shadow reaches) shot as the page draws it, then with its canvases removed and the stylesheet's
 *     shadows given back to the browser: { pixels compared, largest channel difference (0-255),
 *     pixels differing by more than 4 }, leaving out the box's own edge.
 *   SHADOW_FILLS: an init script counting the fills drawn into those canvases (__shadowFills).
 *   assertDrawnOnce(page, selector, count, run): count boxes, each with a drawn canvas and only
 *     inset shadows left, and no shadow drawn again while run() runs the page's frames (the page
 *     needs SHADOW_FILLS); returns what bakedShadows read.
 *   assertRisesWithCard(page, selector, index): hovered, the card rises over its neighbours
 *     (z-index 5) and its shadow's canvas with it.
 *   assertLooksAsDrawn(page, selector, index, margin, what): the shadowDifference of a box is
 *     within 4 levels for all but a thousandth of its pixels (a few by more: the blurs of the two
 *     drawings are not the same computation).
 */

async function bakedShadows(page, selector) {
  return page.evaluate((sel) => Array.from(document.querySelectorAll(sel)).map((box) => {
    const kept = getComputedStyle(box).boxShadow;
    const inline = box.style.boxShadow;
    box.style.boxShadow = '';
    const stylesheet = getComputedStyle(box).boxShadow;
    box.style.boxShadow = inline;
    // A box may have one canvas for each state of its shadows, all just before it: the one shown.
    const shades = [];
    for (let e = box.previousElementSibling; e && e.classList.contains('shadow-shade'); e = e.previousElementSibling) shades.push(e);
    const canvas = shades.find((e) => getComputedStyle(e).opacity !== '0') || null;
    const rect = (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
    return {
      stylesheet,
      kept,
      box: rect(box),
      canvas: canvas && { rect: rect(canvas), width: canvas.width, height: canvas.height, drawn: canvasDrawn(canvas) }
    };

    function canvasDrawn(c) {
      const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) return true;
      return false;
    }
  }), selector);
}

/** RGBA pixels of a PNG, decoded by the page itself. */
async function pixelsOf(page, png) {
  return page.evaluate(async (b64) => {
    const blob = await (await fetch('data:image/png;base64,' + b64)).blob();
    const bitmap = await createImageBitmap(blob);
    const c = document.createElement('canvas');
    c.width = bitmap.width;
    c.height = bitmap.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    return Array.from(ctx.getImageData(0, 0, c.width, c.height).data);
  }, png.toString('base64'));
}

async function shadowDifference(page, selector, index = 0, margin = 80) {
  const { clip, shape } = await page.evaluate(([sel, i, m]) => {
    const box = document.querySelectorAll(sel)[i];
    const r = box.getBoundingClientRect();
    const x = Math.max(0, Math.floor(r.x - m));
    const y = Math.max(0, Math.floor(r.y - m));
    const radius = getComputedStyle(box).borderTopLeftRadius;
    const scale = r.width / box.offsetWidth;
    const round = Math.min(r.width / 2, r.height / 2, /%$/.test(radius) ? parseFloat(radius) / 100 * r.width : parseFloat(radius) * scale);
    return {
      clip: { x, y, width: Math.min(innerWidth, Math.ceil(r.right + m)) - x, height: Math.min(innerHeight, Math.ceil(r.bottom + m)) - y },
      shape: { x: r.x - x, y: r.y - y, width: r.width, height: r.height, round }
    };
  }, [selector, index, margin]);
  const baked = await pixelsOf(page, await page.screenshot({ clip }));
  await page.evaluate(([sel, i]) => {
    const box = document.querySelectorAll(sel)[i];
    while (box.previousElementSibling && box.previousElementSibling.classList.contains('shadow-shade')) box.previousElementSibling.remove();
    box.style.boxShadow = '';
  }, [selector, index]);
  const browsers = await pixelsOf(page, await page.screenshot({ clip }));
  let largest = 0;
  let over = 0;
  for (let p = 0; p < baked.length; p += 4) {
    // The box's own smoothed edge is drawn over the shadow, by each renderer its own way: the
    // pixels within 1.5 px of it are left out.
    if (Math.abs(edgeDistance(shape, (p / 4) % clip.width + 0.5, Math.floor(p / 4 / clip.width) + 0.5)) < 1.5) continue;
    let d = 0;
    for (let c = 0; c < 3; c++) d = Math.max(d, Math.abs(baked[p + c] - browsers[p + c]));
    largest = Math.max(largest, d);
    if (d > 4) over++;
  }
  return { pixels: baked.length / 4, largest, over };
}

/** Signed distance of a point from the edge of a rounded rectangle (negative inside). */
function edgeDistance(r, px, py) {
  const hx = r.width / 2 - r.round;
  const hy = r.height / 2 - r.round;
  const dx = Math.abs(px - (r.x + r.width / 2)) - hx;
  const dy = Math.abs(py - (r.y + r.height / 2)) - hy;
  return Math.hypot(Math.max(dx, 0), Math.max(dy, 0)) + Math.min(Math.max(dx, dy), 0) - r.round;
}

/** An init script counting the fills drawn into shadow canvases (window.__shadowFills). */
const SHADOW_FILLS = `(() => {
  window.__shadowFills = 0;
  const fill = CanvasRenderingContext2D.prototype.fill;
  CanvasRenderingContext2D.prototype.fill = function (...args) {
    if (this.canvas.classList && this.canvas.classList.contains('shadow-shade')) window.__shadowFills++;
    return fill.apply(this, args);
  };
})();`;

async function assertDrawnOnce(page, selector, count, run) {
  const baked = await bakedShadows(page, selector);
  assert.equal(baked.length, count);
  for (const b of baked) {
    assert.ok(b.canvas && b.canvas.drawn, `a drawn canvas for ${b.stylesheet}`);
    assert.ok(b.kept === 'none' || b.kept.split(/,(?![^(]*\))/).every((sh) => /inset/.test(sh)), `only inset shadows left to the browser: ${b.kept}`);
  }
  const fills = () => page.evaluate(() => window.__shadowFills);
  const drawn = await fills();
  await run();
  assert.equal(await fills(), drawn, 'frames draw no shadow again');
  return baked;
}

async function assertLooksAsDrawn(page, selector, index, margin, what) {
  const d = await shadowDifference(page, selector, index, margin);
  assert.ok(d.largest <= 48 && d.over <= d.pixels / 1000, `${what}: ${JSON.stringify(d)}`);
}

async function assertRisesWithCard(page, selector, index) {
  await page.hover(`${selector} >> nth=${index}`);
  assert.deepEqual(await page.evaluate(([sel, i]) => {
    const card = document.querySelectorAll(sel)[i];
    return [getComputedStyle(card).zIndex, getComputedStyle(card.previousElementSibling).zIndex];
  }, [selector, index]), ['5', '5'], 'the hovered card and its shadow\'s canvas');
  await page.mouse.move(0, 0);
}

module.exports = { bakedShadows, shadowDifference, SHADOW_FILLS, assertDrawnOnce, assertRisesWithCard, assertLooksAsDrawn };
