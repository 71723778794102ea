'use strict';
/*
 * Records every move of a page's held CSS animations (each set of an Animation's currentTime), with
 * the display frame it happened in and whether a canvas was drawn in that frame: a page host without
 * compositing paints a decoration's move and a canvas drawing in one frame as one box around both.
 * Also records, for each display frame that drew, the ids of the canvases in the page drawn in it
 * (a canvas off the page is painted nowhere).
 *
 * Use (Playwright):
 *   await page.addInitScript({ content: decorationMovesScript });
 *   ...
 *   await page.evaluate(() => { window.__decorationMoves.length = 0; });
 *   ...                                           // let the page run
 *   const moves = await page.evaluate(() => window.__decorationMoves);
 *   // -> [{ name: animationName, time: the currentTime set, frame: the frame's timestamp, drew,
 *   //       canvases: ids of the page's canvases drawn in that frame so far }]
 *   await page.evaluate(() => window.__framesDrawn)
 *   // -> [{ frame: the frame's timestamp, canvases: ids of the page's canvases drawn in it }]
 */

const decorationMovesScript = `(() => {
  const moves = window.__decorationMoves = [];
  const drawn = window.__framesDrawn = [];
  let frameTime = null, drewInFrame = null;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((ts) => {
    if (ts !== frameTime) { frameTime = ts; drewInFrame = null; }
    cb(ts);
  });
  const c2d = CanvasRenderingContext2D.prototype;
  for (const m of ['fillRect', 'clearRect', 'drawImage', 'fill', 'stroke', 'putImageData', 'fillText']) {
    const f = c2d[m];
    c2d[m] = function (...args) {
      if (!drewInFrame) drawn.push(drewInFrame = { frame: frameTime, canvases: [] });
      const id = this.canvas.id || '(unnamed)';
      if (this.canvas.isConnected && !drewInFrame.canvases.includes(id)) drewInFrame.canvases.push(id);
      return f.apply(this, args);
    };
  }
  const d = Object.getOwnPropertyDescriptor(Animation.prototype, 'currentTime');
  Object.defineProperty(Animation.prototype, 'currentTime', { configurable: true, get: d.get,
    set(v) {
      moves.push({ name: this.animationName, time: v, frame: frameTime, drew: !!drewInFrame, canvases: drewInFrame ? drewInFrame.canvases.slice() : [] });
      d.set.call(this, v);
    } });
})();`;

module.exports = { decorationMovesScript };
