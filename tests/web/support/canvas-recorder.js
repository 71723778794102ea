'use strict';
/*
 * Records what a page draws on its 2D canvases, for assertions on canvas content without pixels.
 *
 * An init script wraps CanvasRenderingContext2D: every text drawn, every path filled, stroked or
 * clipped (with its segments in the coordinates the page passed, i.e. before the context's
 * transform), rectangles, images (putImageData with its size and its first row of RGBA bytes),
 * transforms, resizes of the canvas (which clear it), and the style in force at each drawing
 * call (fill and stroke style with gradients described, line width and dash, alpha, font,
 * alignment, shadow, composite operation). Calls are kept per canvas, under the canvas element's
 * id ('' for canvases without one, e.g. off-screen layers).
 *
 * Use (Playwright):
 *   const { canvasRecorderScript, takeCanvas, textsOf, strokesOf, fillsOf } = require('./support/canvas-recorder.js');
 *   await page.addInitScript({ content: canvasRecorderScript({ canvases: ['specCv'] }) });
 *   ...                                             // let the page draw
 *   await page.evaluate(() => window.__canvasRecorder.clear());
 *   ...                                             // one more drawing
 *   const calls = await takeCanvas(page, 'specCv');  // and forget them in the page
 *   textsOf(calls)    -> [{ text, x, y, style }]
 *   strokesOf(calls)  -> [{ points: [[x, y], ...], segments, style }]   (fillsOf likewise)
 *
 * Options: canvases (ids to record; default all), paused (start without recording; the page
 * then calls window.__canvasRecorder.record(true)). Recording costs time: restrict it to the
 * canvases a test reads, and clear before the drawing of interest.
 */

/* Runs inside the page; must be self-contained. */
function installCanvasRecorder(options) {
  const only = options.canvases ? new Set(options.canvases) : null;
  const logs = new Map();
  const paths = new WeakMap();
  const gradients = new WeakMap();
  let recording = !options.paused;

  const proto = CanvasRenderingContext2D.prototype;
  const keyOf = (ctx) => (ctx.canvas && ctx.canvas.id) || '';
  const wanted = (ctx) => recording && (!only || only.has(keyOf(ctx)));
  const log = (ctx, record) => {
    const key = keyOf(ctx);
    if (!logs.has(key)) logs.set(key, []);
    logs.get(key).push(record);
  };

  const paint = (v) => {
    if (typeof v === 'string') return v;
    return gradients.get(v) || String(v);
  };

  const styleOf = (ctx) => ({
    fillStyle: paint(ctx.fillStyle),
    strokeStyle: paint(ctx.strokeStyle),
    lineWidth: ctx.lineWidth,
    lineDash: ctx.getLineDash(),
    globalAlpha: ctx.globalAlpha,
    font: ctx.font,
    textAlign: ctx.textAlign,
    textBaseline: ctx.textBaseline,
    shadowColor: ctx.shadowColor,
    shadowBlur: ctx.shadowBlur,
    globalCompositeOperation: ctx.globalCompositeOperation
  });

  const wrap = (name, after) => {
    const original = proto[name];
    if (typeof original !== 'function') return;
    proto[name] = function (...args) {
      const result = original.apply(this, args);
      after(this, args, result);
      return result;
    };
  };

  const numbers = (args) => args.map((a) => (typeof a === 'number' ? a : (a && a.constructor ? a.constructor.name : String(a))));

  wrap('beginPath', (ctx) => paths.set(ctx, []));
  for (const op of ['moveTo', 'lineTo', 'arc', 'arcTo', 'rect', 'roundRect', 'bezierCurveTo', 'quadraticCurveTo', 'ellipse', 'closePath']) {
    wrap(op, (ctx, args) => {
      if (!wanted(ctx)) return;
      if (!paths.has(ctx)) paths.set(ctx, []);
      paths.get(ctx).push({ op, args: numbers(args) });
    });
  }
  for (const op of ['fill', 'stroke', 'clip']) {
    wrap(op, (ctx, args) => {
      if (!wanted(ctx)) return;
      const own = args.length && typeof args[0] === 'object' ? [{ op: 'path2d' }] : (paths.get(ctx) || []).slice();
      log(ctx, { op, segments: own, style: styleOf(ctx) });
    });
  }
  for (const op of ['fillText', 'strokeText']) {
    wrap(op, (ctx, args) => {
      if (wanted(ctx)) log(ctx, { op, text: String(args[0]), x: args[1], y: args[2], style: styleOf(ctx) });
    });
  }
  for (const op of ['fillRect', 'strokeRect', 'clearRect', 'drawImage']) {
    wrap(op, (ctx, args) => {
      if (wanted(ctx)) log(ctx, { op, args: numbers(args), style: styleOf(ctx) });
    });
  }
  wrap('putImageData', (ctx, args) => {
    if (!wanted(ctx)) return;
    const image = args[0];
    log(ctx, { op: 'putImageData', args: numbers(args), width: image.width, height: image.height, row0: Array.from(image.data.subarray(0, image.width * 4)) });
  });

  // Setting a canvas's width or height resizes (and clears) its backing store.
  for (const dimension of ['width', 'height']) {
    const property = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, dimension);
    Object.defineProperty(HTMLCanvasElement.prototype, dimension, {
      configurable: true,
      enumerable: property.enumerable,
      get() { return property.get.call(this); },
      set(value) {
        property.set.call(this, value);
        const key = this.id || '';
        if (recording && (!only || only.has(key))) {
          if (!logs.has(key)) logs.set(key, []);
          logs.get(key).push({ op: 'resize', dimension, value: Number(value) });
        }
      }
    });
  }
  for (const op of ['setTransform', 'resetTransform', 'translate', 'scale', 'rotate', 'save', 'restore']) {
    wrap(op, (ctx, args) => {
      if (wanted(ctx)) log(ctx, { op, args: numbers(args) });
    });
  }

  for (const kind of ['createLinearGradient', 'createRadialGradient', 'createConicGradient']) {
    wrap(kind, (ctx, args, gradient) => {
      if (gradient) gradients.set(gradient, { gradient: kind.slice(6, -8).toLowerCase(), args: numbers(args), stops: [] });
    });
  }
  const addColorStop = CanvasGradient.prototype.addColorStop;
  CanvasGradient.prototype.addColorStop = function (offset, color) {
    addColorStop.call(this, offset, color);
    const described = gradients.get(this);
    if (described) described.stops.push([offset, String(color)]);
  };

  window.__canvasRecorder = {
    /** The calls recorded on a canvas (by id) since the last take or clear; forgets them. */
    take(key) {
      const calls = logs.get(key) || [];
      logs.delete(key);
      return calls;
    },
    peek(key) {
      return (logs.get(key) || []).slice();
    },
    clear() {
      logs.clear();
    },
    record(on) {
      recording = !!on;
    },
    keys() {
      return [...logs.keys()];
    }
  };
}

/** The init script that installs the recorder with these options. */
function canvasRecorderScript(options = {}) {
  return `(${installCanvasRecorder.toString()})(${JSON.stringify(options)});`;
}

/** Takes (and forgets in the page) the calls recorded on the canvas with this id. */
function takeCanvas(page, id) {
  return page.evaluate((key) => window.__canvasRecorder.take(key), id);
}

/** Texts drawn, in drawing order. */
function textsOf(calls) {
  return calls.filter((c) => c.op === 'fillText' || c.op === 'strokeText')
    .map((c) => ({ text: c.text, x: c.x, y: c.y, style: c.style }));
}

/** The end point of every segment, in order: the points a path passes through. */
function pointsOf(segments) {
  const points = [];
  for (const s of segments) {
    const a = s.args;
    if (s.op === 'moveTo' || s.op === 'lineTo') points.push([a[0], a[1]]);
    else if (s.op === 'bezierCurveTo') points.push([a[4], a[5]]);
    else if (s.op === 'quadraticCurveTo' || s.op === 'arcTo') points.push([a[2], a[3]]);
    else if (s.op === 'rect' || s.op === 'roundRect') points.push([a[0], a[1]]);
    else if (s.op === 'arc' || s.op === 'ellipse') points.push([a[0], a[1]]);
  }
  return points;
}

function pathsDrawn(calls, op) {
  return calls.filter((c) => c.op === op).map((c) => ({ points: pointsOf(c.segments), segments: c.segments, style: c.style }));
}

const strokesOf = (calls) => pathsDrawn(calls, 'stroke');
const fillsOf = (calls) => pathsDrawn(calls, 'fill');

module.exports = { canvasRecorderScript, takeCanvas, textsOf, strokesOf, fillsOf, pointsOf };
