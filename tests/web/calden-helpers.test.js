'use strict';
// The Calden page script's pure helpers: number and time texts, note names, the history axis and
// its label steps, the histogram, the status rules at their boundaries, the EQ curve, the
// waterfall's colours and the design-surface scale.

const test = require('node:test');
const assert = require('node:assert/strict');
const H = require('../../web/calden/ui/app.js');

const M = '\u2212';
const DASH = '\u2013';

test('formatters: U+2212 minus, U+2013 for no value, kHz and Hz, times', () => {
  const cases = [
    [H.fmt(-14.25), M + '14.3'], [H.fmt(0, 0), '0'], [H.fmt(3.14159, 2), '3.14'], [H.fmt(null), DASH],
    [H.fmt(-Infinity), DASH], [H.fmt(NaN), DASH], [H.fmt(undefined), DASH],
    [H.fmtSigned(0.1), '+0.10'], [H.fmtSigned(-0.2), M + '0.20'], [H.fmtSigned(null), DASH],
    [H.fmtHz(1000), '1.00 kHz'], [H.fmtHz(12345), '12.3 kHz'], [H.fmtHz(439.6), '440 Hz'], [H.fmtHz(20), '20 Hz'],
    [H.fmtTime(65), '1:05'], [H.fmtTime(3723), '1:02:03'], [H.fmtTime(59.9), '0:59'], [H.fmtTime(-3), '0:00'],
    [H.noteOf(1000), 'B5'], [H.noteOf(440), 'A4'], [H.noteOf(261.63), 'C4'], [H.noteOf(20), 'D\u266f0']
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('history axis per target and its label step', () => {
  const axes = { streaming: [-6, -30], youtube: [-6, -30], apple: [-6, -30], podcast: [-6, -30], broadcast: [-12, -36], spotifyLoud: [0, -24], atsc: [-18, -42] };
  for (const [id, [top, bottom]] of Object.entries(axes)) {
    const a = H.historyAxis(H.TARGETS[id].lufs);
    assert.deepEqual([a.top, a.bottom], [top, bottom], id);
    assert.ok(!Object.is(a.top, -0), `${id}: no negative zero`);
  }
  const steps = [[60, 15], [55, 10], [90, 30], [165, 30], [166, 60], [600, 120], [9900, 1800], [9901, 3600], [3 * 3600, 3600]];
  for (const [span, step] of steps) assert.equal(H.historyLabelStep(span), step, `${span} s`);
});

test('histogram: fewer than 5 points above -70 give twelve 4 % bars; the spread is 2 LU bars under the loudest', () => {
  const flat = H.histogram([-14, -15, -16, -80, -90, -13]);
  assert.deepEqual(flat.heights, Array(12).fill(4));
  assert.deepEqual(flat.highlighted, Array(12).fill(false));

  // hi = ceil(-10.2) = -10, lo = -34: -10.2 and -11.9 count in bar 11, -13 and -13.5 in bar 10,
  // -20 in bar 7, -20.4 in bar 6.
  const h = H.histogram([-10.2, -11.9, -13, -13.5, -20, -20.4, -75]);
  assert.deepEqual(h.heights, [4, 4, 4, 4, 4, 4, 52, 52, 4, 4, 100, 100]);
  // p10 = sorted[round(0.1 * 5)] = sorted[1] = -20; p95 = sorted[5] = -10.2.
  assert.deepEqual(h.highlighted.map((x, i) => (x ? i : -1)).filter((i) => i >= 0), [7, 8, 9, 10, 11]);
});

test('status rules at their boundaries', () => {
  const w = (silent, stereo, width) => H.widthStatus(silent, stereo, width)[1];
  assert.equal(w(false, true, 0.85), '<em>Very wide</em>, check mono');
  assert.equal(w(false, true, 0.8499), '<em>Wide</em> and natural');
  assert.equal(w(false, true, 0.03), '<em>Mono</em>');
  assert.equal(w(false, false, 0.5), '<em>Mono</em>');
  assert.equal(w(false, true, 0.04), '<em>Narrow</em> and focused');
  assert.equal(w(true, true, 0.5), 'No signal');
  assert.equal(H.widthStatus(false, true, 0.85)[0], 'warn');

  const c = (v) => H.corrStatus(false, v);
  assert.deepEqual(c(0.1), ['ok', 'No phase issues']);
  assert.deepEqual(c(-0.2), ['warn', 'Very wide, <em>check mono</em>']);
  assert.deepEqual(c(-0.2000001), ['warn', '<em>Phase issues</em>, check mono']);
  assert.deepEqual(H.corrStatus(true, -1), ['idle', 'No signal']);

  const d = (enough, playing, lra) => H.dynamicsStatus(enough, playing, lra)[1];
  assert.equal(d(false, false, 8), 'Play to measure');
  assert.equal(d(false, true, 8), 'Measuring\u2026');
  assert.equal(d(true, true, 2.99), '<em>Very compressed</em>');
  assert.equal(d(true, true, 3), '<em>Tight</em> and controlled');
  assert.equal(d(true, true, 12), '<em>Well balanced</em>');
  assert.equal(d(true, false, 12.01), '<em>Very dynamic</em>');
});

test('EQ curve: a flat average reads as the +4.5 dB/oct tilt centred between 60 Hz and 8 kHz; silence is no value', () => {
  const out = new Float64Array(320);
  H.computeEqCurve(new Array(320).fill(-40), false, out);
  const at = (f) => out[H.FREQ.findIndex((x) => x >= f)];
  // The smoothing keeps a straight line straight away from the ends.
  assert.ok(Math.abs(at(2000) - at(1000) - 4.5) < 0.05);
  let mean = 0, n = 0;
  H.FREQ.forEach((f, i) => { if (f >= 60 && f <= 8000) { mean += out[i]; n++; } });
  assert.ok(Math.abs(mean / n) < 1e-9);
  H.computeEqCurve(new Array(320).fill(-40), true, out);
  assert.ok(out.every(Number.isNaN));
});

test('waterfall colours and the 48 dB range: -36 is the darkest, -30 and above the brightest', () => {
  const table = H.waterfallColours();
  assert.deepEqual([...table.slice(0, 4)], [14, 14, 25, 0]);
  assert.deepEqual([...table.slice(255 * 4)], [248, 243, 255, 255]);
  assert.deepEqual([...table.slice(51 * 4, 52 * 4)], [35, 27, 77, 120]); // t = 0.2 between the first two stops
  const detail = H.RANGES.detail;
  assert.equal(H.waterfallPosition(-36, detail), 0);
  assert.equal(H.waterfallPosition(-40, detail), 0);
  assert.equal(H.waterfallPosition(-30, detail), 1);
  assert.equal(H.waterfallPosition(-33, detail), 0.5);
  assert.equal(H.waterfallPosition(-72, H.RANGES.full), 0); // 66 dB of the full range
  assert.equal(H.waterfallPosition(-6, H.RANGES.full), 1);
});

test('design surface scale for the editor sizes', () => {
  const cases = [[1448, 968, 1], [1160, 776, 0.8], [2896, 1936, 1.25], [600, 400, 0.5], [2000, 968, 1]];
  for (const [w, h, s] of cases) assert.equal(H.layoutScale(w, h), s, `${w} x ${h}`);
  assert.deepEqual(H.bodyMinSize(1), { width: 1448, height: 968 });
  assert.deepEqual(H.bodyMinSize(0.8), { width: 1158, height: 774 });
  assert.ok(Object.isFrozen(H.LAYOUT));
  assert.deepEqual({ ...H.LAYOUT }, { DESIGN_WIDTH: 1440, DESIGN_HEIGHT: 960, MIN_SCALE: 0.5, MAX_SCALE: 1.25, MARGIN: 0, CHASSIS: 4 });
});
