'use strict';
// The globe's light values: raw measures of a frame and their easing, loaded as a module.

const test = require('node:test');
const assert = require('node:assert/strict');
const { GlobeReactive, measure, RATES } = require('../../../web/tandrel/ui/globe-reactive.js');

const close = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual} vs ${expected}`);

/** A 512-value frame at 48 kHz, every bin at db unless set apart. */
function frameAt(db, fields = {}, set = {}) {
  const fft = new Array(512).fill(db);
  for (const [bin, value] of Object.entries(set)) fft[bin] = value;
  return Object.assign({ fft, binHz: 46.875, peakL: 0.5, peakR: 0.5, width: 50, silent: false }, fields);
}

test('rates are the published attack and release pairs', () => {
  assert.deepEqual(JSON.parse(JSON.stringify(RATES)), {
    low: [0.07, 0.025], energy: [0.05, 0.02], transient: [0.22, 0.035], balance: [0.04, 0.04], width: [0.03, 0.03], amount: [0.05, 0.02]
  });
});

test('without a usable frame every value eases to zero at its release rate', () => {
  for (const [what, frame, active] of [['no frame', null, true], ['host stopped', frameAt(-30), false], ['silent', frameAt(-30, { silent: true }), true]]) {
    const g = new GlobeReactive();
    Object.assign(g, { amount: 1, transient: 1, low: 1, energy: 1, balance: -1, width: 1 });
    const v = g.update(frame, active);
    close(v.amount, 0.98, what + ' amount');
    close(v.transient, 0.965, what + ' transient');
    close(v.low, 0.975, what + ' low');
    close(v.balance, -0.96, what + ' balance');
  }
});

test('a steady signal at -47.5 dB: energy target 0.5, a transient of 1 on the first call only', () => {
  const frame = frameAt(-47.5);
  close(measure(frame).energy, 0.5, 'energy');
  const g = new GlobeReactive();
  let v = g.update(frame, true);
  close(v.energy, 0.5 * 0.05, 'energy after one attack');
  close(v.transient, 1 * 0.22, 'first transient');
  close(v.amount, 0.05, 'amount');
  v = g.update(frame, true);
  close(v.transient, 0.22 - 0.22 * 0.035, 'no rise, transient releases');
  // A stop resets the rise: the next frame counts as a fresh onset again.
  g.update(null, true);
  const before = g.transient;
  v = g.update(frame, true);
  close(v.transient, before + (1 - before) * 0.22, 'onset after a gap');
});

test('balance and width from peaks and the width figure', () => {
  const cases = [
    ['left only', { peakL: 0.8, peakR: 0 }, -1],
    ['right only', { peakL: 0, peakR: 0.3 }, 1],
    ['equal', { peakL: 0.4, peakR: 0.4 }, 0],
    ['both zero', { peakL: 0, peakR: 0 }, 0],
    ['one third', { peakL: 0.2, peakR: 0.4 }, 1 / 3]
  ];
  for (const [what, peaks, balance] of cases) close(measure(frameAt(-40, peaks)).balance, balance, what);
  close(measure(frameAt(-40, { width: 100 })).width, 1, 'width 100');
  close(measure(frameAt(-40, { width: undefined })).width, 0, 'width missing');
  close(measure(frameAt(-40, { width: 250 })).width, 1, 'width clamped');
});

test('band edges at 46.875 Hz per value: low takes bins 1-2, energy bins 1-256', () => {
  // Loud bins just outside each range would move the mean if they were counted.
  const low = measure(frameAt(-110, {}, { 0: 0, 1: -42, 2: -42, 3: 0 })).low;
  close(low, 0.5, 'low from bins 1 and 2 only');
  const set = { 0: 0, 257: 0 };
  const fft = frameAt(-47.5, {}, set);
  close(measure(fft).energy, 0.5, 'energy from bins 1 to 256 only');
  close(measure(frameAt(-22)).low, 1, '-22 dB is the top of the low scale');
  close(measure(frameAt(-62)).low, 0, '-62 dB is its bottom');
});

test('at 187.5 Hz per value no bin lies in 30-120 Hz: low measures 0', () => {
  const m = measure(frameAt(0, { binHz: 187.5 }));
  assert.equal(m.low, 0);
  assert.equal(m.energy, 1);
});
