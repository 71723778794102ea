'use strict';
// The Calden page in Debian's Chromium, served as the plug-in's provider serves it (written by the
// build, support/served-page.js), against a fake plug-in (support/calden-fake.js) on the page's
// clock. Canvas content is read from the 2D context's calls (support/canvas-recorder.js), not from
// pixels. Its last case only makes pictures for a person to look at (screenshots): it checks nothing.

const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchChromium, watchProblems, SCREENSHOT_DIR } = require('./support/chromium.js');
const { startServedPage } = require('./support/served-page.js');
const { caldenFakeScript, fixtureFrame, fixtureHistory, fixtureStream, streamFrame, SITE } = require('./support/calden-fake.js');
const { canvasRecorderScript, takeCanvas, textsOf, strokesOf, fillsOf } = require('./support/canvas-recorder.js');
const { decorationMovesScript } = require('./support/decoration-moves.js');
const { textWithoutStandIn, canvasFontHasStandIn } = require('./support/platform-fonts.js');
const { bakedShadows, SHADOW_FILLS, assertDrawnOnce, assertRisesWithCard, assertLooksAsDrawn } = require('./support/baked-shadows.js');
const { assertGroundAsDesigned } = require('./support/surface-ground.js');
const H = require('../../web/calden/ui/app.js');

const M = '\u2212';
const DOT = '\u00b7';

let browser;
let server;
const open = [];

before(async () => {
  server = await startServedPage('calden');
  browser = await launchChromium();
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

afterEach(async () => {
  while (open.length) {
    const { context, problems } = open.pop();
    await context.close();
    assert.deepEqual(problems, [], 'no console errors, failed requests or uncaught exceptions');
  }
});

// Most tests run at half scale: compositing the whole surface in software is what makes a headless
// page slow, and canvas drawings are in page pixels whatever the scale.
const SMALL = { width: 728, height: 488 };
const FULL = { width: 1448, height: 968 };

/** Replaces the display's animation frames with ones every periodMs on the page's clock. */
function animationRateScript(periodMs) {
  return `window.requestAnimationFrame = (cb) => setTimeout(() => cb(performance.now()), ${periodMs});`;
}

/**
 * Opens the served page with the fake plug-in on a paused clock. Options: ui and playing (the
 * plug-in's state), record (canvas ids for the recorder), periodMs (animation frame period),
 * viewport, motion (the reduced-motion preference), init (one more init script).
 */
async function openPage({ ui = {}, playing = true, record = null, periodMs = null, viewport = SMALL, motion = 'reduce', init = null } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1, reducedMotion: motion });
  // Waits bound a hang only: a page can take a minute to load on a small, busy machine.
  context.setDefaultTimeout(180000);
  const page = await context.newPage();
  const problems = watchProblems(page);
  open.push({ context, problems });
  await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
  await page.addInitScript({ content: caldenFakeScript({ ui, playing }) });
  if (record) await page.addInitScript({ content: canvasRecorderScript({ canvases: record }) });
  if (periodMs) await page.addInitScript({ content: animationRateScript(periodMs) });
  if (init) await page.addInitScript({ content: init });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__caldenEngine && window.__caldenFake.calls.length > 0);
  await page.clock.pauseAt(new Date('2026-01-01T01:00:00Z'));
  await page.clock.runFor(50);
  return helpers(page, context, problems);
}

function helpers(page, context, problems) {
  const h = {
    page,
    context,
    problems,
    text: (sel) => page.locator(sel).textContent(),
    attr: (sel, name) => page.locator(sel).getAttribute(name),
    run: (ms) => page.clock.runFor(ms),
    calls: (name) => page.evaluate((n) => window.__caldenFake.callsOf(n), name),
    /** Sends one frame and lets the page draw it. */
    frame: async (f) => {
      await page.evaluate((x) => window.__caldenFake.frame(x), f);
      await page.clock.runFor(34);
    },
    /** Sends the same frame at 30 Hz for ms: the history card redraws at most every 0.25 s. */
    frames: async (f, ms = 400) => {
      await page.evaluate(({ f, n }) => window.__caldenFake.stream({ hz: 30, frames: new Array(n).fill(f) }), { f, n: Math.ceil(ms / 33) });
      await page.clock.runFor(ms + 34);
    },
    stream: (hz, frames, loop = false) => page.evaluate((o) => window.__caldenFake.stream(o), { hz, frames, loop }),
    clearCanvas: () => page.evaluate(() => window.__canvasRecorder.clear()),
    canvas: (id) => takeCanvas(page, id),
    key: async (key) => {
      await page.keyboard.press(key);
      await page.clock.runFor(34);
    },
    shot: async (name) => {
      await page.evaluate(() => document.fonts.ready);
      await page.clock.runFor(50);
      await page.screenshot({ path: path.join(SCREENSHOT_DIR, name) });
    }
  };
  return h;
}

/** The analyser plot's geometry in page pixels, as the page script lays it out. */
async function plotGeometry(h, top, bottom) {
  const size = await h.page.evaluate(() => ({ w: document.getElementById('specCv').clientWidth, h: document.getElementById('specCv').clientHeight }));
  const yb = size.h - 30;
  return {
    ...size,
    x: (f) => 58 + Math.log(f / 20) / Math.log(1000) * (size.w - 92),
    db: (y) => top - (y - 26) / (yb - 26) * (top - bottom)
  };
}

/** The level a path reaches at frequency f, read between its points (x and dB are both linear in log f). */
function levelAt(points, g, f) {
  const x = g.x(f);
  for (let i = 1; i < points.length; i++) {
    const [x0, y0] = points[i - 1], [x1, y1] = points[i];
    if (x0 <= x && x <= x1) return g.db(x1 === x0 ? y0 : y0 + (y1 - y0) * (x - x0) / (x1 - x0));
  }
  return NaN;
}

const flat = (db) => new Array(320).fill(db);
// The context keeps line widths in single precision.
const width = (w) => (s) => Math.abs(s.style.lineWidth - w) < 1e-6;

// ---------------------------------------------------------------- served form

test('the served page: scripts in order, unique ids, ASCII bytes shown as the characters they stand for', async () => {
  const h = await openPage({ viewport: FULL });
  const scripts = await h.page.evaluate(() => [...document.scripts].map((s) => s.getAttribute('src')));
  assert.deepEqual(scripts, ['ui/native-engine.js', 'ui/shadow-shades.js', 'ui/decorations.js', 'ui/app.js']);
  const ids = await h.page.evaluate(() => [...document.querySelectorAll('[id]')].map((e) => e.id));
  assert.equal(new Set(ids).size, ids.length, 'every id once');
  for (const id of ['stage', 'app', 'targets', 'moreBtn', 'moreVal', 'moreMenu', 'gearBtn', 'settings', 'version', 'slopeSeg',
    'resetBtn', 'autoResetBtn', 'tabs', 'holdTog', 'avgTog', 'rangeBtn', 'rangeVal', 'resBtn', 'resVal', 'rangeMenu', 'resMenu',
    'analyzer', 'plot', 'specCv', 'plotNote', 'readout', 'vI', 'vS', 'vM', 'vTP', 'lufsBars', 'tpBars', 'gonioCv', 'wFill', 'wKnob',
    'wVal', 'wStatus', 'cBar', 'cKnob', 'cVal', 'cStatus', 'lraVal', 'histBars', 'dStatus', 'lhWrap', 'lhCv', 'lhPin', 'lhTarget', 'toast']) {
    assert.ok(ids.includes(id), id);
  }
  assert.equal(await h.page.title(), 'Brevant Calden');
  assert.equal(await h.text('[data-target="streaming"] .tv'), M + '14 LUFS');
  assert.equal(await h.text('#lhTarget'), `Target (${M}14 LUFS)`);
  assert.equal(await h.text('#vI'), '\u2013');
  assert.equal(await h.text('#version'), 'v1.0.0');
  assert.equal(await h.text('.cta'), 'Master with Brevant \u2192');
  assert.deepEqual(await h.page.evaluate(() => ({ ...window.BrevantCaldenLayout, frozen: Object.isFrozen(window.BrevantCaldenLayout) })),
    { DESIGN_WIDTH: 1440, DESIGN_HEIGHT: 960, MIN_SCALE: 0.5, MAX_SCALE: 1.25, MARGIN: 0, CHASSIS: 4, frozen: true });
  // What the browser received is pure ASCII (the served bytes, not the stored ones).
  for (const [p, r] of server.resources) {
    if (p.endsWith('.js') || p.endsWith('.html') || p === '/') assert.ok(r.bytes.every((b) => b < 128), p);
  }
});

test('external links go to the plug-in and never navigate', async () => {
  const h = await openPage({ viewport: FULL });
  const popups = [];
  h.context.on('page', (p) => popups.push(p));
  const hrefs = await h.page.evaluate(() => [...document.querySelectorAll('a[data-ext]')].map((a) => a.getAttribute('href')));
  assert.deepEqual(hrefs, [SITE + '/', SITE + '/', SITE + '/master', SITE + '/']);
  const before = h.page.url();
  // Whether each click's navigation was cancelled, seen after the page's own handlers.
  await h.page.evaluate(() => {
    window.__cancelled = [];
    window.addEventListener('click', (e) => { if (e.target.closest('a[data-ext]')) window.__cancelled.push(e.defaultPrevented); });
  });
  for (const sel of ['.brand', '.fbrand', '.cta', '.ilink']) await h.page.click(sel);
  await h.run(50);
  assert.deepEqual(await h.calls('bc_openUrl'), hrefs.map((u) => [u]));
  assert.deepEqual(await h.page.evaluate(() => window.__cancelled), [true, true, true, true]);
  assert.equal(h.page.url(), before);
  assert.equal(popups.length, 0);
});

test('a restored slope that looks like markup stays text', async () => {
  const hostile = '<img src=x onerror="window.__pwned=1">';
  const h = await openPage({ ui: { slope: hostile }, record: ['specBuffer'] });
  await h.frame(fixtureFrame());
  await h.run(200);
  assert.equal(await h.text('#plotNote'), `Slope ${hostile} dB/oct`);
  assert.equal(await h.page.locator('#plotNote *').count(), 0);
  assert.equal(await h.page.locator('img[src="x"]').count(), 0);
  assert.equal(await h.page.evaluate(() => window.__pwned), undefined);
  // The analyser still draws, untilted.
  const edge = strokesOf(await h.canvas('specBuffer')).find(width(2.2));
  assert.equal(edge.points.length, 320);
});

test('every text, in the markup and on the canvases, names the Linux stand-in of its system font', async () => {
  const canvases = ['specBuffer', 'gonioCv', 'lhCv'];
  const h = await openPage({ record: canvases });
  await h.frame(fixtureFrame({ hist: fixtureHistory(100), histSpan: 10 }));
  await h.page.click('#gearBtn');
  assert.deepEqual(await textWithoutStandIn(h.page), []);
  const fonts = new Set();
  for (const id of canvases) for (const t of textsOf(await h.canvas(id))) fonts.add(t.style.font);
  assert.ok(fonts.size >= 2, 'the canvases draw text in both stacks: ' + [...fonts].join(' | '));
  assert.deepEqual([...fonts].filter((f) => !canvasFontHasStandIn(f)), []);
});

// ---------------------------------------------------------------- readouts

test('spotifyLoud: history axis 0 .. -24 with the target line at -11, and -11 on the more button', async () => {
  const h = await openPage({ ui: { target: 'spotifyLoud' }, record: ['lhCv'] });
  assert.equal(await h.text('#moreVal'), M + '11');
  assert.equal(await h.page.locator('#moreBtn.active').count(), 1);
  assert.equal(await h.text('#lhTarget'), `Target (${M}11 LUFS)`);
  await h.frame(fixtureFrame({ hist: fixtureHistory(100), histSpan: 10 }));
  const calls = await h.canvas('lhCv');
  const levels = textsOf(calls).filter((t) => t.x === 30).map((t) => t.text);
  assert.deepEqual(levels, ['0', M + '6', M + '12', M + '18', M + '24']);
  const height = await h.page.evaluate(() => document.getElementById('lhCv').clientHeight);
  const target = strokesOf(calls).find((s) => s.style.lineDash.join() === '6,5');
  assert.ok(width(1.5)(target));
  const y = 8 + (0 - -11) / 24 * (height - 30);
  assert.ok(Math.abs(target.points[0][1] - y) < 1e-9 && Math.abs(target.points[1][1] - y) < 1e-9);
});

test('true peak against the broadcast ceiling: -0.5 warns, -1.0 does not', async () => {
  const h = await openPage({ ui: { target: 'broadcast' } });
  await h.frame(fixtureFrame({ tpMax: -0.5 }));
  assert.equal(await h.text('#vTP'), M + '0.5');
  assert.equal(await h.page.locator('#vTP.warn').count(), 1);
  await h.frame(fixtureFrame({ tpMax: -1.0 }));
  assert.equal(await h.text('#vTP'), M + '1.0');
  assert.equal(await h.page.locator('#vTP.warn').count(), 0);
  await h.frame(fixtureFrame({ tpMax: null }));
  assert.equal(await h.text('#vTP'), '\u2013');
});

for (const [rate, periodMs] of [['60 Hz', 17], ['144 Hz', 7]]) {
  test(`a hold at -10 stays 2 s of real time, then falls 10 dB/s (30 Hz frames, ${rate} display)`, async () => {
    const h = await openPage({ periodMs });
    const frames = [fixtureFrame({ S: -10 })];
    for (let i = 0; i < 120; i++) frames.push(fixtureFrame({ S: -40 }));
    const holdLevel = () => h.page.evaluate(() => {
      const bar = document.querySelectorAll('#lufsBars .mbar')[1];
      const mark = bar.querySelector('.mhold');
      const hgt = bar.clientHeight - 6;
      return mark.style.display === 'none' ? null : ((parseFloat(mark.style.bottom) + 1 - 3) / hgt) * 60 - 60;
    });
    await h.stream(30, frames);
    await h.run(33 + 1900);
    assert.ok(Math.abs(await holdLevel() - -10) < 0.05, `still held at 1.9 s: ${await holdLevel()}`);
    await h.run(600); // 2.5 s: half a second of falling
    const at25 = await holdLevel();
    assert.ok(Math.abs(at25 - -15) < 0.7, `2.5 s: ${at25}`);
    await h.run(1000); // 3.5 s
    const at35 = await holdLevel();
    assert.ok(Math.abs(at35 - -25) < 0.7, `3.5 s: ${at35}`);
  });
}

test('dynamics: 29 history points measure, the 30th shows the range; not playing asks to play', async () => {
  const h = await openPage();
  await h.frame(fixtureFrame({ hist: fixtureHistory(29), histSpan: 2.9, lra: 6.4 }));
  assert.equal(await h.text('#lraVal'), '\u2013');
  assert.equal(await h.text('#dStatus'), 'Measuring\u2026');
  assert.equal(await h.attr('#dStatus', 'data-kind'), 'idle');
  await h.frame(fixtureFrame({ lra: 6.4, playing: false }));
  assert.equal(await h.text('#dStatus'), 'Play to measure');
  await h.frame(fixtureFrame({ hist: fixtureHistory(30), histSpan: 3, lra: 6.4, playing: true }));
  assert.equal(await h.text('#lraVal'), '6.4');
  assert.equal(await h.text('#dStatus'), 'Well balanced');
  assert.equal(await h.page.locator('#dStatus em').textContent(), 'Well balanced');
  assert.equal(await h.attr('#dStatus', 'data-kind'), 'ok');
});

test('stereo width: 0.85 warns, 0.03 reads Mono, silence is no signal', async () => {
  const h = await openPage();
  await h.frame(fixtureFrame({ width: 0.85 }));
  assert.equal(await h.text('#wVal'), '0.85');
  assert.equal(await h.attr('#wStatus', 'data-kind'), 'warn');
  assert.equal(await h.page.locator('#wStatus span').innerHTML(), '<em>Very wide</em>, check mono');
  assert.equal(await h.page.evaluate(() => document.getElementById('wFill').style.width), '85%');
  await h.frame(fixtureFrame({ width: 0.03 }));
  assert.equal(await h.page.locator('#wStatus span').innerHTML(), '<em>Mono</em>');
  assert.equal(await h.attr('#wStatus', 'data-kind'), 'ok');
  await h.frame(fixtureFrame({ silent: true }));
  assert.equal(await h.text('#wVal'), '\u2013');
  assert.equal(await h.text('#wStatus'), 'No signal');
  assert.equal(await h.page.locator('#plot.silent').count(), 1);
});

test('correlation settles on exactly 0.1 (no phase issues) and exactly -0.2 (check mono)', async () => {
  const h = await openPage();
  // Frames 300 ms apart: every step is the longest (0.25 s), so the smoothing lands exactly.
  await h.stream(1000 / 300, new Array(60).fill(fixtureFrame({ corr: 0.1 })));
  await h.run(60 * 300 + 50);
  assert.equal(await h.text('#cVal'), '+0.10');
  assert.equal(await h.text('#cStatus'), 'No phase issues');
  assert.equal(await h.page.evaluate(() => document.getElementById('cKnob').style.left), '55%');
  await h.stream(1000 / 300, new Array(60).fill(fixtureFrame({ corr: -0.2 })));
  await h.run(60 * 300 + 50);
  assert.equal(await h.text('#cVal'), M + '0.20');
  assert.equal(await h.page.locator('#cStatus span').innerHTML(), 'Very wide, <em>check mono</em>');
});

test('without a signal the correlation bar stays and only its knob hides; the plot says it waits', async () => {
  const h = await openPage();
  // Transitions run on the compositor's time, not the page clock: finish them before reading.
  const look = () => h.page.evaluate(() => {
    for (const a of document.getAnimations()) if (a instanceof CSSTransition) a.finish();
    const css = (id) => getComputedStyle(document.getElementById(id));
    const label = getComputedStyle(document.querySelector('#plot .idle'));
    return { bar: css('cBar').opacity, barHeight: document.getElementById('cBar').offsetHeight,
      knob: css('cKnob').display, waiting: label.opacity };
  });
  const idle = { bar: '1', barHeight: 22, knob: 'none', waiting: '1' };
  // Before the first frame the plot is not marked silent yet: the label waits for that.
  assert.deepEqual(await look(), { ...idle, waiting: '0' }, 'before the first frame');
  await h.frame(fixtureFrame({ corr: 0.5 }));
  assert.deepEqual(await look(), { bar: '1', barHeight: 22, knob: 'block', waiting: '0' }, 'live');
  await h.frame(fixtureFrame({ silent: true }));
  assert.deepEqual(await look(), idle, 'silent');
});

test('histogram with 4 points: twelve 4 % bars; a 90 s history labels every 30 s', async () => {
  const h = await openPage({ record: ['lhCv'] });
  await h.frames(fixtureFrame({ hist: [-14, -15, -16, -13, -90], histSpan: 0.5 }));
  const heights = await h.page.evaluate(() => [...document.querySelectorAll('#histBars span')].map((s) => s.style.height));
  assert.deepEqual(heights, new Array(12).fill('4%'));
  await h.clearCanvas();
  await h.frames(fixtureFrame({ hist: fixtureHistory(600), histSpan: 90 }));
  const times = textsOf(await h.canvas('lhCv')).map((t) => t.text).filter((t) => t.includes(':'));
  assert.deepEqual([...new Set(times)], ['0:00', '0:30', '1:00', '1:30']);
});

test('the integrated pin names the measured time, also past the three hours the graph keeps', async () => {
  const h = await openPage({ record: ['lhCv'] });
  await h.frames(fixtureFrame({ hist: fixtureHistory(600), histSpan: 10800, measured: 18000.4, I: -23.4 }));
  assert.equal(await h.text('#lhPin small'), 'Integrated ' + '\u00b7' + ' 5:00:00');
});

test('reset: the plug-in restarts, holds and history clear, the toast shows for 2200 ms', async () => {
  const h = await openPage({ record: ['lhCv'] });
  await h.frame(fixtureFrame({ hist: fixtureHistory(100), histSpan: 10 }));
  await h.page.click('#gearBtn');
  await h.page.click('#resetBtn');
  assert.deepEqual(await h.calls('bc_reset'), [[]]);
  assert.equal(await h.text('#toast'), 'Measurement reset');
  await h.clearCanvas();
  await h.frame(fixtureFrame());
  assert.equal(await h.page.locator('#lhPin').isHidden(), true, 'history emptied');
  await h.run(2200 - 34 - 10);
  assert.equal(await h.page.locator('#toast.show').count(), 1);
  await h.run(20);
  assert.equal(await h.page.locator('#toast.show').count(), 0);
  await h.key('Escape'); // the settings popover covers the meter heads
  await h.page.click('[data-reset] >> nth=3'); // the true-peak head
  assert.equal((await h.calls('bc_reset')).length, 2);
});

// ---------------------------------------------------------------- analyser

test('slope 4.5 tilts spectrum, hold and readout around 1 kHz, not the RMS bars or the EQ curve', async () => {
  const h = await openPage({ ui: { slope: 4.5, average: false }, record: ['specBuffer'], viewport: FULL });
  const g = await plotGeometry(h, 12, -96);
  const frame = fixtureFrame({ spec: flat(-40), avg: flat(-40), bands: new Array(31).fill(-40) });
  await h.frame(frame);
  await h.clearCanvas();
  const box = await h.page.locator('#specCv').boundingBox();
  await h.page.evaluate(({ x, y }) => document.getElementById('plot').dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y, bubbles: true })),
    { x: box.x + g.x(10000), y: box.y + 200 });
  await h.frame(frame);
  const strokes = strokesOf(await h.canvas('specBuffer'));
  const edge = strokes.find(width(2.2));
  const hold = strokes.find((s) => s.style.lineDash.join() === '3,3');
  for (const [name, s] of [['spectrum', edge], ['hold', hold]]) {
    assert.ok(Math.abs(levelAt(s.points, g, 10000) - -25.05) < 0.01, `${name} at 10 kHz: ${levelAt(s.points, g, 10000)}`);
    assert.ok(Math.abs(g.db(s.points[0][1]) - -65.4) < 0.01, `${name} at 20 Hz`);
    assert.ok(Math.abs(levelAt(s.points, g, 1000) - -40) < 0.01, `${name} at 1 kHz`);
  }
  const i = Math.round(Math.log(10000 / 20) / Math.log(1000) * 319);
  assert.equal(await h.text('#readout'), `10.0 kHz ${DOT} D\u266f9 ${DOT} ${H.fmt(-40 + 4.5 * Math.log2(H.FREQ[i] / 1000))} dB`);
  assert.equal(await h.text('#plotNote'), 'Slope 4.5 dB/oct');

  await h.key('3');
  await h.clearCanvas();
  await h.frame(frame);
  const bars = fillsOf(await h.canvas('specBuffer')).filter((f) => f.style.fillStyle.gradient === 'linear' && f.points.length >= 4);
  assert.equal(bars.length, 31);
  for (const b of bars) assert.ok(Math.abs(g.db(Math.min(...b.points.map((p) => p[1]))) - -40) < 0.01);

  const eqCurve = async () => {
    await h.clearCanvas();
    await h.frame(frame);
    return strokesOf(await h.canvas('specBuffer')).find(width(3)).points;
  };
  await h.key('2');
  const tilted = await eqCurve();
  await h.page.evaluate(() => window.__caldenEngine.set('slope', 0));
  assert.deepEqual(await eqCurve(), tilted);
});

test('the pointer reads frequency, note and level: 1.00 kHz is B5, 440 Hz is A4', async () => {
  const h = await openPage({ ui: { average: false }, viewport: FULL });
  const g = await plotGeometry(h, 12, -96);
  const box = await h.page.locator('#specCv').boundingBox();
  await h.frame(fixtureFrame({ spec: flat(-23.4), avg: flat(-50) }));
  const point = async (f) => {
    await h.page.evaluate(({ x, y }) => document.getElementById('plot').dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y, bubbles: true })),
      { x: box.x + g.x(f), y: box.y + 150 });
    await h.run(34);
    return h.text('#readout');
  };
  assert.equal(await point(1000), `1.00 kHz ${DOT} B5 ${DOT} ${M}23.4 dB`);
  assert.equal(await point(440), `440 Hz ${DOT} A4 ${DOT} ${M}23.4 dB`);
  assert.equal(await h.page.locator('#readout.show').count(), 1);
  await h.page.evaluate(() => document.getElementById('plot').dispatchEvent(new PointerEvent('pointerleave')));
  await h.run(34);
  assert.equal(await h.page.locator('#readout.show').count(), 0);
});

test('waterfall with the 48 dB range: -36 is the darkest colour and -30 the brightest; a range change starts it over', async () => {
  const h = await openPage({ ui: { view: 'waterfall', range: 'detail' }, record: ['specBuffer', ''] });
  const spec = new Array(320).fill(-36).fill(-30, 160);
  await h.frame(fixtureFrame({ spec }));
  await h.clearCanvas();
  await h.frame(fixtureFrame({ spec }));
  let buffer = await h.canvas('');
  const row = buffer.find((c) => c.op === 'putImageData');
  assert.deepEqual(row.row0.slice(0, 4), [14, 14, 25, 0]);
  assert.deepEqual(row.row0.slice(-4), [248, 243, 255, 255]);
  assert.ok(!buffer.some((c) => c.op === 'resize'), 'rows add up while nothing changes');
  assert.deepEqual(textsOf(await h.canvas('specBuffer')).map((t) => t.text).filter((t) => /s$|now/.test(t)), ['now', M + '5 s']);

  await h.page.evaluate(() => window.__caldenEngine.set('range', 'mix'));
  await h.clearCanvas();
  await h.frame(fixtureFrame({ spec }));
  buffer = await h.canvas('');
  assert.ok(buffer.findIndex((c) => c.op === 'resize') >= 0, 'the buffer is cleared');
  assert.ok(buffer.findIndex((c) => c.op === 'resize') < buffer.findIndex((c) => c.op === 'putImageData'));
});

test('a view change clears the hold curves', async () => {
  const h = await openPage({ ui: { average: false }, record: ['specBuffer'] });
  const g = await plotGeometry(h, 12, -96);
  const holdAt1k = async () => {
    await h.clearCanvas();
    await h.frame(fixtureFrame({ spec: flat(-60), avg: flat(-60) }));
    const hold = strokesOf(await h.canvas('specBuffer')).find((s) => s.style.lineDash.join() === '3,3');
    return Math.round(levelAt(hold.points, g, 1000));
  };
  await h.frame(fixtureFrame({ spec: flat(-20), avg: flat(-20) }));
  assert.equal(await holdAt1k(), -20);
  await h.key('2');
  await h.key('1');
  assert.equal(await holdAt1k(), -60);
});

test('a silent frame in the EQ view draws only the grid, and the readout has no level', async () => {
  const h = await openPage({ ui: { view: 'eq' }, record: ['specBuffer'], viewport: FULL });
  const g = await plotGeometry(h, 18, -18);
  const box = await h.page.locator('#specCv').boundingBox();
  await h.page.evaluate(({ x, y }) => document.getElementById('plot').dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y, bubbles: true })),
    { x: box.x + g.x(1000), y: box.y + 150 });
  await h.frame(fixtureFrame({ silent: true }));
  await h.clearCanvas();
  await h.frame(fixtureFrame({ silent: true }));
  const calls = await h.canvas('specBuffer');
  assert.equal(fillsOf(calls).length, 0);
  const strokes = strokesOf(calls);
  // 28 frequency lines, 7 level lines (+18 .. -18 every 6), and the pointer line.
  assert.equal(strokes.length, 28 + 7 + 1);
  assert.ok(strokes.every((s) => width(1)(s) && s.points.length === 2));
  assert.deepEqual(textsOf(calls).filter((t) => t.x === 44).map((t) => t.text), ['+18', '+12', '+6', '0', M + '6', M + '12', M + '18', 'dB']);
  assert.equal(await h.text('#readout'), `1.00 kHz ${DOT} B5`);
  assert.equal(await h.text('#plotNote'), `Tonal balance vs. ${M}4.5 dB/oct`);
});

// One frame the drawings cannot use (a key missing, a curve too short) is skipped; the drawing
// loop goes on and the next frame is drawn and read out as always.
for (const [view, bad, ui] of [
  ['spectrum', { spec: undefined }],
  ['spectrum', { spec: null }],
  ['rms', { bands: undefined }, { average: false }],
  ['eq', { avg: undefined }],
  ['waterfall', { spec: undefined }]
]) {
  const what = Object.entries(bad).map(([k, v]) => `${k} ${v === undefined ? 'missing' : JSON.stringify(v)}`).join(', ');
  test(`${view}: a frame with ${what} leaves the drawing loop alive for the next frame`, async () => {
    const h = await openPage({ ui: { view, ...ui }, record: ['specBuffer', ''] });
    await h.frame(fixtureFrame({ I: -18.2 }));
    await h.frame(fixtureFrame({ I: -19.4, ...bad }));
    await h.run(100);
    await h.clearCanvas();
    await h.frame(fixtureFrame({ I: -21.6 }));
    assert.equal(await h.text('#vI'), M + '21.6');
    const calls = await h.canvas('specBuffer');
    if (view === 'waterfall') assert.ok((await h.canvas('')).some((c) => c.op === 'putImageData'), 'the good frame adds a waterfall row');
    else assert.ok(fillsOf(calls).length > 0, 'the good frame is drawn');
  });
}

test('a stopped host: the same frame over and over leaves the plot, goniometer and history as drawn; a new frame draws again', async () => {
  const h = await openPage({ record: ['specCv', 'specBuffer', 'gonioCv', 'gonioBuffer', 'lhCv'] });
  const still = (overrides) => fixtureFrame({ playing: false, hist: fixtureHistory(40), histSpan: 40, ...overrides });
  await h.frames(still(), 1500);
  await h.clearCanvas();
  await h.frames(still(), 1000);
  assert.deepEqual(await h.canvas('specBuffer'), [], 'no plot drawing for unchanged frames');
  assert.deepEqual(await h.canvas('specCv'), [], 'nothing copied to the plot for unchanged frames');
  assert.deepEqual(await h.canvas('gonioBuffer'), [], 'no goniometer drawing for unchanged frames');
  assert.deepEqual(await h.canvas('gonioCv'), [], 'nothing copied to the goniometer for unchanged frames');
  assert.deepEqual(await h.canvas('lhCv'), [], 'no history drawing for unchanged frames');
  await h.frame(still({ spec: flat(-30) }));
  assert.ok(fillsOf(await h.canvas('specBuffer')).length > 0, 'a changed frame is drawn');
  await h.run(34); // the goniometer follows a display frame after the plot
  assert.ok((await h.canvas('gonioBuffer')).length > 0, 'the changed frame draws the goniometer');
  // Each of what the history card shows draws it again within its quarter second.
  for (const [what, changed] of [['a new point', { hist: fixtureHistory(41), histSpan: 41 }], ['another integrated level', { I: -15.2 }],
    ['more measured time', { measured: 43.3 }]]) {
    await h.frames(still(), 500);
    await h.clearCanvas();
    await h.frames(still(changed), 400);
    assert.ok(strokesOf(await h.canvas('lhCv')).length > 0, `${what} draws the history`);
  }
});

// The plot is drawn off screen and only the box of pixels that changed is copied to the page. After
// frames that each move a part of the plot, and the pointer's readout coming and going, the page's
// plot holds exactly what drawing it whole gives (a resize draws and copies it whole); and some copy
// is smaller than the plot, or nothing here would show a box too small.
for (const [view, ui] of [['spectrum', { hold: true, average: true }], ['spectrum', { hold: false, average: false }],
  ['eq', {}], ['rms', { hold: true, average: false }], ['waterfall', {}]]) {
  test(`${view} ${JSON.stringify(ui)}: the plot copied change by change is the plot drawn whole`, async () => {
    const h = await openPage({ ui: { view, ...ui }, record: ['specCv'] });
    const base = fixtureFrame();
    const bump = (from, to, db) => fixtureFrame({
      spec: base.spec.map((v, i) => (i >= from && i < to ? v + db : v)),
      avg: base.avg.map((v, i) => (i >= from && i < to ? v + db : v)),
      bands: base.bands.map((v, b) => (b >= Math.floor(from * 31 / 320) && b < Math.ceil(to * 31 / 320) ? v + db : v))
    });
    const shown = () => h.page.evaluate(() => document.getElementById('specCv').toDataURL());
    await h.frame(base);
    await h.run(100);
    await h.clearCanvas();
    await h.frame(bump(40, 60, 9));
    await h.frame(bump(200, 230, -12));
    const g = await plotGeometry(h, 12, -96);
    const box = await h.page.locator('#specCv').boundingBox();
    await h.page.mouse.move(box.x + g.x(1000), box.y + g.h / 2);
    await h.frame(bump(100, 110, 20));
    await h.page.mouse.move(1, 1);
    await h.frame(bump(100, 130, 20));
    await h.run(100);
    const copied = await shown();
    const copies = (await h.canvas('specCv')).filter((c) => c.op === 'drawImage');
    const size = await h.page.evaluate(() => { const c = document.getElementById('specCv'); return c.width * c.height; });
    assert.ok(copies.length >= 4, `each changed frame is copied (${copies.length} copies)`);
    assert.ok(copies.some((c) => c.args[3] * c.args[4] < size), 'some copy is smaller than the plot');
    await h.page.evaluate(() => window.dispatchEvent(new Event('resize')));
    await h.run(100);
    assert.ok((await h.canvas('specCv')).some((c) => c.op === 'drawImage' && c.args[3] * c.args[4] === size), 'drawn and copied whole');
    assert.ok((await shown()) === copied, 'the plot copied change by change is the plot drawn whole');
  });
}

// The footer's drift, orbit and sweep are paused CSS animations the drawing loop moves on. Every
// time it sets, counted by the display frame it sets it in: one step per drawn frame (30 Hz, never
// the display's 60), one every 40 ms without frames, and each step moves all three, each on by the
// time since its last step, as if running freely. No step lands in a display frame in which the
// plot or the history was drawn: a page host without compositing paints both changes as one box.
// (The goniometer may share their frame: see the next case.)
test('the footer decorations step between the drawn frames, or 40 ms apart without frames, and never run on their own', async () => {
  const h = await openPage({ motion: 'no-preference', init: decorationMovesScript });
  const decorations = () => h.page.evaluate(() => document.getAnimations()
    .filter((a) => ['drift', 'orbit', 'sweep'].includes(a.animationName)).map((a) => a.animationName + ' ' + a.playState).sort());
  const stepsDuring = async (run) => {
    await h.page.evaluate(() => { window.__decorationMoves.length = 0; });
    await run();
    const steps = await h.page.evaluate(() => window.__decorationMoves);
    const frames = new Map();
    for (const { name, frame } of steps) frames.set(frame, (frames.get(frame) || []).concat(name));
    assert.deepEqual(steps.filter((s) => s.canvases.some((id) => id !== 'gonioCv')).map((s) => `${s.name} at ${s.frame} ms (${s.canvases})`), [],
      'steps in a frame that drew the plot or the history');
    for (const [frame, names] of frames) assert.deepEqual(names.sort(), ['drift', 'orbit', 'sweep'], `all three in the frame at ${frame} ms`);
    for (const name of ['drift', 'orbit', 'sweep']) {
      const own = steps.filter((s) => s.name === name);
      const jumps = own.filter((s, i) => i > 0 && Math.abs((s.time - own[i - 1].time) - (s.frame - own[i - 1].frame)) > 1e-6);
      assert.deepEqual(jumps.map((s) => `${s.time} ms at ${s.frame} ms`), [], `${name} goes on by the time between its steps`);
    }
    return [...frames.keys()];
  };

  await h.frames(fixtureFrame(), 300);
  assert.deepEqual(await decorations(), ['drift paused', 'orbit paused', 'sweep paused']);
  const withFrames = await stepsDuring(() => h.frames(fixtureFrame(), 1000));
  assert.ok(withFrames.length >= 25 && withFrames.length <= 32, `${withFrames.length} steps in a second of 30 Hz frames`);
  const alone = await stepsDuring(() => h.run(1000));
  assert.ok(alone.length >= 20 && alone.length <= 26, `${alone.length} steps in a second without frames`);
  assert.ok(alone.every((t, i) => i === 0 || t - alone[i - 1] >= 40), 'at least 40 ms apart');
});

// The goniometer of each drawn frame is drawn once (its trail fades by one step per drawing), in the
// display frame after the plot's and never with it: the plot's row and the card row below it would
// be painted as one box.
test('music playing: each frame draws the plot, then its goniometer in the next display frame, never both in one', async () => {
  const h = await openPage({ motion: 'no-preference', init: decorationMovesScript });
  const frames = [0, 1, 2, 3, 4, 5].map((k) => streamFrame(k / 30));
  // Frames at 20 Hz: display frames with nothing to draw come between them.
  await h.stream(20, frames, true);
  await h.run(300);
  await h.page.evaluate(() => { window.__framesDrawn.length = 0; });
  await h.run(1000);
  const drawn = await h.page.evaluate(() => window.__framesDrawn);
  const withPlot = drawn.filter((d) => d.canvases.includes('specCv'));
  const withGonio = drawn.filter((d) => d.canvases.includes('gonioCv'));
  assert.ok(withPlot.length >= 15, `${withPlot.length} plot drawings in a second`);
  assert.deepEqual(drawn.filter((d) => d.canvases.includes('specCv') && d.canvases.includes('gonioCv')).map((d) => d.frame), [],
    'display frames that drew both');
  assert.ok(Math.abs(withGonio.length - withPlot.length) <= 1, `${withGonio.length} goniometer drawings for ${withPlot.length} plot drawings`);
  for (const g of withGonio) {
    const before = drawn.filter((d) => d.frame < g.frame);
    assert.ok(before.length === 0 || before[before.length - 1].canvases.includes('specCv'), `the goniometer at ${g.frame} ms follows a plot drawing`);
  }
});

// The goniometer too is drawn off screen and only the box of pixels that changed is copied: after
// frames of music, each fading the trail and adding its cloud, the page's goniometer holds exactly
// what was drawn, and some copy is smaller than the canvas.
test('music playing: the goniometer copied change by change is the goniometer drawn', async () => {
  const made = `(() => {
    const create = document.createElement.bind(document);
    window.__canvases = [];
    document.createElement = (name, ...rest) => { const el = create(name, ...rest); if (/^canvas$/i.test(name)) window.__canvases.push(el); return el; };
  })();`;
  const h = await openPage({ init: made, record: ['gonioCv'] });
  await h.frame(streamFrame(0));
  await h.run(100);
  await h.clearCanvas();
  for (let k = 1; k <= 6; k++) await h.frame(streamFrame(k / 30));
  await h.run(100);
  const copies = (await h.canvas('gonioCv')).filter((c) => c.op === 'drawImage');
  const size = await h.page.evaluate(() => { const c = document.getElementById('gonioCv'); return c.width * c.height; });
  assert.ok(copies.length >= 5, `each changed frame is copied (${copies.length} copies)`);
  assert.ok(copies.some((c) => c.args[3] * c.args[4] < size), 'some copy is smaller than the canvas');
  const same = await h.page.evaluate(() => {
    const drawn = window.__canvases.find((c) => c.id === 'gonioBuffer');
    return drawn.toDataURL() === document.getElementById('gonioCv').toDataURL();
  });
  assert.ok(same, 'the goniometer copied change by change is the goniometer drawn');
});

// ---------------------------------------------------------------- keys and controls

test('keys 1-4, H, A, R and Escape do what they say; settings go to the plug-in', async () => {
  const h = await openPage();
  const selected = () => h.page.evaluate(() => document.querySelector('#tabs [aria-selected="true"]').dataset.view);
  for (const [key, view] of [['2', 'eq'], ['3', 'rms'], ['4', 'waterfall'], ['1', 'spectrum']]) {
    await h.key(key);
    assert.equal(await selected(), view);
  }
  await h.key('h');
  await h.key('A');
  assert.equal(await h.attr('#holdTog', 'aria-pressed'), 'false');
  assert.equal(await h.attr('#avgTog', 'aria-pressed'), 'false');
  await h.key('r');
  assert.equal(await h.text('#toast'), 'Measurement reset');
  await h.page.click('#gearBtn');
  assert.equal(await h.page.locator('#settings.open').count(), 1);
  assert.equal(await h.page.locator('#gearBtn.active').count(), 1);
  await h.key('Escape');
  assert.equal(await h.page.locator('#settings.open').count(), 0);
  // A click on the plot clears the holds while they are on; the toast says so.
  await h.key('h');
  await h.page.click('#plot');
  assert.equal(await h.text('#toast'), 'Peak hold cleared');
  assert.deepEqual(await h.calls('bc_set'), [['view', 'eq'], ['view', 'rms'], ['view', 'waterfall'], ['view', 'spectrum'], ['hold', false], ['average', false], ['hold', true]]);
  assert.deepEqual(await h.calls('bc_reset'), [[]]);
  // Shortcuts with modifiers are the browser's, not ours.
  await h.key('Control+a');
  assert.equal((await h.calls('bc_set')).length, 7);
});

// A menu fades out after it closes; meanwhile it must not take the clicks meant for what lies under it.
test('menus still fading out let clicks through to what lies under them', async () => {
  const h = await openPage({ viewport: FULL });
  // A closing menu takes a minute to fade out.
  await h.page.addStyleTag({ content: '.menu:not(.open), .settings:not(.open) { transition-duration: 60s !important; transition-delay: 0s !important; }' });
  for (const [button, menu] of [['#moreBtn', '#moreMenu'], ['#rangeBtn', '#rangeMenu'], ['#gearBtn', '#settings']]) {
    await h.page.click(button);
    // Read back, so that the open menu has been styled before it closes: that starts its fade.
    assert.equal(await h.page.evaluate((sel) => getComputedStyle(document.querySelector(sel)).visibility, menu), 'visible', menu + ' opened');
    await h.key('Escape');
    const seen = await h.page.evaluate((sel) => {
      const m = document.querySelector(sel);
      const r = m.getBoundingClientRect();
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return { open: m.classList.contains('open'), fading: getComputedStyle(m).visibility === 'visible', catches: m.contains(hit) };
    }, menu);
    assert.deepEqual(seen, { open: false, fading: true, catches: false }, menu);
  }
});

test('menus: more targets, range and resolution set their keys and close; a click outside closes them', async () => {
  const h = await openPage({ viewport: FULL });
  await h.page.click('#moreBtn');
  const items = await h.page.locator('#moreMenu button').allTextContents();
  assert.deepEqual(items, [`YouTube${M}14 LUFS ${DOT} ${M}1 dBTP`, `Spotify Loud${M}11 LUFS ${DOT} ${M}2 dBTP`,
    `Podcast${M}16 LUFS ${DOT} ${M}1 dBTP`, `ATSC A/85${M}24 LUFS ${DOT} ${M}2 dBTP`]);
  await h.page.click('#moreMenu [data-target="atsc"]');
  assert.equal(await h.text('#moreVal'), M + '24');
  assert.equal(await h.page.locator('#moreMenu.open').count(), 0);
  await h.page.click('#rangeBtn');
  assert.deepEqual(await h.page.locator('#rangeMenu small').allTextContents(), ['+12 \u2026 -96 dB', '0 \u2026 -72 dB', '-12 \u2026 -60 dB']);
  await h.page.click('#rangeMenu [data-range="detail"]');
  assert.equal(await h.text('#rangeVal'), '48 dB');
  await h.page.click('#resBtn');
  assert.deepEqual(await h.page.locator('#resMenu small').allTextContents(), ['raw bins', 'smoothing', 'smoothing', 'smoothing', 'smoothing']);
  await h.page.click('#stage', { position: { x: 700, y: 600 } });
  assert.equal(await h.page.locator('#resMenu.open').count(), 0);
  await h.page.click('#gearBtn');
  await h.page.click('#slopeSeg [data-slope="4.5"]');
  await h.page.click('#autoResetBtn');
  assert.equal(await h.text('#autoResetBtn'), 'Off');
  assert.deepEqual(await h.calls('bc_set'), [['target', 'atsc'], ['range', 'detail'], ['slope', 4.5], ['autoReset', false]]);
});

// ---------------------------------------------------------------- layout

test('the surface\'s glows, painted as tiles, look as the plain gradients', async () => {
  const design = 'radial-gradient(620px 420px at 50% 46%, rgba(255,255,255,.5), rgba(255,255,255,0) 70%), '
    + 'radial-gradient(560px 380px at 4% 96%, rgba(157,94,255,.08), rgba(157,94,255,0) 70%), '
    + 'radial-gradient(560px 380px at 96% 96%, rgba(91,164,255,.08), rgba(91,164,255,0) 70%), '
    + 'linear-gradient(180deg, #f1eee8, #ece8e1 55%, #e6e1d9)';
  await assertGroundAsDesigned((viewport) => openPage({ viewport }), [FULL, SMALL], '.app', design);
});

// The blurred outer shadows of the boxes around what moves are drawn once, into canvases of their
// own, and must look as the browser draws the stylesheet's shadows.
test('the boxes\' blurred shadows are drawn once, into canvases that look as the browser draws them', async () => {
  const boxes = '.analyzer, .card, .foot-cta, .cta';
  const h = await openPage({ viewport: FULL, init: SHADOW_FILLS });
  const baked = await assertDrawnOnce(h.page, boxes, 7, () => h.run(2000));
  // A hovered card rises over its neighbours, and its shadow with it.
  await assertRisesWithCard(h.page, '.card', 1);

  // As the browser draws them, at full size and at a smaller scale.
  await assertLooksAsDrawn(h.page, '.analyzer', 0, 80, 'the analyser');
  await assertLooksAsDrawn(h.page, '.cta', 0, 80, 'the button');
  const h2 = await openPage({ viewport: SMALL });
  const small = await bakedShadows(h2.page, '.card');
  small.forEach((b, i) => {
    const full = baked[1 + i];
    assert.ok(Math.abs(b.canvas.width / full.canvas.width - 0.5) < 0.02, `canvas ${b.canvas.width} px for ${full.canvas.width} at full size`);
  });
  await assertLooksAsDrawn(h2.page, '.card', 1, 40, 'a card at half scale');
});

test('the design surface fits the editor: 1 at the opening size, 0.8 at the minimum, 1.25 centred at the maximum', async () => {
  const h = await openPage({ viewport: FULL });
  const cases = [[1448, 968, '1.000', 1440], [1160, 776, '0.800', 1152], [2896, 1936, '1.250', 1800]];
  for (const [width, height, scale, stageWidth] of cases) {
    await h.page.setViewportSize({ width, height });
    // The resize event comes with the browser's next rendering, in real time.
    await h.page.waitForFunction((s) => document.getElementById('stage').dataset.scale === s, scale, { timeout: 120000 });
    await h.run(50);
    const box = await h.page.locator('#stage').boundingBox();
    assert.ok(Math.abs(box.width - stageWidth) < 0.5, `${width} x ${height}: ${box.width}`);
    assert.ok(Math.abs(box.x + box.width / 2 - width / 2) < 0.5 && Math.abs(box.y + box.height / 2 - height / 2) < 0.5, 'centred');
    const scrolls = await h.page.evaluate(() => document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight);
    assert.equal(scrolls, false, `${width} x ${height} scrolls`);
    // Bringing something into view (assistive technology, find in page, a test's click) must not
    // scroll the surface inside its clipped frame.
    await h.page.evaluate(() => document.querySelector('.cta').scrollIntoView({ block: 'center' }));
    assert.deepEqual(await h.page.evaluate(() => [document.getElementById('app').scrollTop, scrollY]), [0, 0]);
    const backing = await h.page.evaluate(() => { const c = document.getElementById('specCv'); return [c.width, c.clientWidth, c.height, c.clientHeight]; });
    assert.equal(backing[0], Math.round(backing[1] * Number(scale)));
    assert.equal(backing[2], Math.round(backing[3] * Number(scale)));
  }
});

// ---------------------------------------------------------------- pictures for a person
// Not a test of behaviour: it checks nothing the pictures show. It makes them for a person to look
// at, and fails only when the page cannot be driven to them.

test('picture maker (checks nothing it draws): before the first frame, live, each view, spotifyLoud, the readout, smallest and largest', async () => {
  const h = await openPage({ viewport: FULL });
  await h.shot('calden-before-first-frame.png');
  await h.stream(30, fixtureStream(4), true);
  await h.run(3000);
  await h.shot('calden-live.png');
  for (const [key, view] of [['1', 'spectrum'], ['2', 'eq'], ['3', 'rms'], ['4', 'waterfall']]) {
    await h.key(key);
    await h.run(900);
    await h.shot(`calden-view-${view}.png`);
  }
  await h.key('1');
  await h.page.click('#moreBtn');
  await h.page.click('#moreMenu [data-target="spotifyLoud"]');
  await h.run(300);
  await h.shot('calden-spotify-loud.png');
  const g = await plotGeometry(h, 12, -96);
  const box = await h.page.locator('#specCv').boundingBox();
  await h.page.mouse.move(box.x + g.x(1000), box.y + 170);
  await h.run(100);
  await h.shot('calden-readout-1khz.png');
  await h.page.mouse.move(10, 10);
  for (const [width, height, scale] of [[1160, 776, '0.800'], [2896, 1936, '1.250']]) {
    await h.page.setViewportSize({ width, height });
    await h.page.waitForFunction((s) => document.getElementById('stage').dataset.scale === s, scale, { timeout: 120000 });
    await h.run(300);
    await h.shot(`calden-${width}x${height}.png`);
  }
});
