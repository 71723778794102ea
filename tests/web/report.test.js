'use strict';
// Report interpretation: every card's thresholds and wording, the Release Score, targets,
// playback gain and number formatting, as tables of cases.

const test = require('node:test');
const assert = require('node:assert/strict');
const R = require('../../web/sorlin/ui/report.js');
const { makeReport, silentReport, seeded, CENTERS } = require('./support/reports.js');

const M = '\u2212';

function near(actual, expected, eps = 1e-4, what = '') {
  assert.ok(Math.abs(actual - expected) <= eps, `${what} expected ${expected}, got ${actual}`);
}

function cardOf(report, key, target = -14) {
  return R.interpret(report, { targetLufs: target }).cards.find((c) => c.key === key);
}

function checkCases(cases, build) {
  for (const c of cases) {
    const card = build(c);
    const label = JSON.stringify(c.in);
    if (c.status !== undefined) assert.equal(card.status, c.status, `status for ${label}`);
    if (c.title !== undefined) assert.equal(card.title, c.title, `title for ${label}`);
    if (c.detail !== undefined) assert.equal(card.detail, c.detail, `detail for ${label}`);
    if (c.value !== undefined) assert.equal(card.value, c.value, `value for ${label}`);
    if (c.score !== undefined) near(card.score, c.score, 1e-4, `score for ${label}`);
  }
}

const NA = { status: 'na', title: '\u2014', detail: 'Not enough signal to judge', value: '\u2014', score: 1 };

test('worked example at the streaming target scores 88', () => {
  const report = makeReport({ lufs: -9.0, truePeakDb: -0.5, clipEvents: 0, plr: 8.5, lowShareDb: -3, correlation: 0.5,
    width: 40, monoLossDb: -1, channels: 2, tilt: -2, maxBumpDb: 3 });
  const it = R.interpret(report, { targetLufs: -14 });
  const byKey = Object.fromEntries(it.cards.map((c) => [c.key, c]));
  assert.deepEqual(it.cards.map((c) => c.key), ['loudness', 'truePeak', 'dynamics', 'lowEnd', 'stereo', 'spectral']);
  assert.equal(byKey.loudness.status, 'good');
  assert.equal(byKey.loudness.detail, 'Loud master, platforms lower it 5.0 dB');
  near(byKey.loudness.score, 0.5882);
  assert.equal(byKey.truePeak.status, 'warn');
  assert.equal(byKey.truePeak.detail, 'Tight, may clip after encoding');
  near(byKey.truePeak.score, 0.7375);
  for (const k of ['dynamics', 'lowEnd', 'stereo', 'spectral']) assert.equal(byKey[k].score, 1, k);
  near(it.parts.aspects[0], 1, 1e-12, 'release level');
  near(it.parts.mean, 0.95253);
  near(it.parts.weakest, 0.7375);
  near(it.parts.cap, 0.895);
  near(it.parts.quality, 0.895);
  near(it.parts.targetFit, 0.5882);
  assert.equal(it.score, 88);
  assert.equal(it.label, 'Almost ready to release');
  assert.equal(it.gainDb, -5);
  assert.equal(it.silent, false);
  // Without options the streaming target applies.
  assert.equal(R.interpret(report).score, 88);
});

test('loudness card against its target', () => {
  checkCases([
    { in: [-15, -14], status: 'good', detail: 'Good for streaming', title: M + '15.0 LUFS', value: M + '15.0 LUFS' },
    { in: [-15.5, -14], status: 'good', detail: 'Good for streaming' },
    { in: [-15, -16], status: 'good', detail: 'Right on target' },
    { in: [-22.5, -23], status: 'good', detail: 'On target, quieter than most music' },
    { in: [-9, -14], status: 'good', detail: 'Loud master, platforms lower it 5.0 dB', score: 0.5882 },
    { in: [-8, -14], status: 'good', detail: 'Loud master, platforms lower it 6.0 dB' },
    { in: [-7.9, -14], status: 'warn', detail: 'Very loud, 6.1 dB gets turned down' },
    { in: [-18, -14], status: 'good', detail: 'A little quiet next to other releases' },
    { in: [-18.1, -14], status: 'warn', detail: 'Quiet, plays softer than other tracks' },
    { in: [-30, -14], status: 'warn', detail: 'Quiet, plays softer than other tracks', score: 0 },
    { in: [-14, -14], status: 'good', score: 1 },
    { in: [null, -14], ...NA }
  ], (c) => cardOf(makeReport({ lufs: c.in[0] }), 'loudness', c.in[1]));
});

test('true peak card with headroom, tolerance and clipping', () => {
  const dot = ' \u00b7 clipping in ';
  checkCases([
    { in: [-0.95, 0], status: 'good', detail: 'Safe headroom', score: 1, title: M + '0.9 dBTP' },
    { in: [-6, 0], status: 'good', detail: 'Safe headroom', score: 1 },
    { in: [-0.95, 1], status: 'warn', detail: 'Headroom OK' + dot + '1 spot', score: 0.895 },
    { in: [-3, 3], status: 'warn', detail: 'Headroom OK' + dot + '3 spots', score: 0.885 },
    { in: [-0.94, 0], status: 'warn', detail: 'Tight, may clip after encoding', score: 0.8365 },
    { in: [-0.5, 0], status: 'warn', detail: 'Tight, may clip after encoding', score: 0.7375 },
    { in: [0, 2], status: 'warn', detail: 'Tight, may clip after encoding' + dot + '2 spots', score: 0.625 - 0.11 },
    { in: [0.3, 0], status: 'warn', detail: 'Above 0 dBTP, will distort on playback', score: 0.5575 },
    { in: [0.3, 60], status: 'warn', detail: 'Above 0 dBTP, will distort on playback' + dot + '60 spots', score: 0.2075 },
    { in: [5, 500], status: 'warn', score: 0.05 },
    { in: [null, 0], ...NA }
  ], (c) => cardOf(makeReport({ truePeakDb: c.in[0], clipEvents: c.in[1] }), 'truePeak'));

  const noClipping = makeReport({ truePeakDb: -0.5 });
  delete noClipping.clipping;
  assert.equal(cardOf(noClipping, 'truePeak').detail, 'Tight, may clip after encoding');
});

test('dynamics card by peak to loudness ratio', () => {
  checkCases([
    { in: 5.49, status: 'warn', title: 'Squashed', detail: 'Heavily compressed, transients flattened', score: 0.637444 },
    { in: 5.5, status: 'warn', title: 'Compressed', detail: 'Dense, little room for punch' },
    { in: 7, status: 'good', title: 'Punchy', detail: 'Dense and loud, still breathing', score: 0.855556 },
    { in: 8, status: 'good', title: 'Good', detail: 'Well balanced', score: 1, value: 'PLR 8.0 dB' },
    { in: 14, status: 'good', title: 'Good', score: 1 },
    { in: 14.5, status: 'good', title: 'Open', detail: 'Dynamic and natural', score: 0.975 },
    { in: 18, status: 'good', title: 'Open', score: 0.8 },
    { in: 18.01, status: 'warn', title: 'Very dynamic', detail: 'May sound quiet next to other releases' },
    { in: 30, status: 'warn', score: 0.6 },
    { in: 1, status: 'warn', title: 'Squashed', score: 0.35 }
  ], (c) => cardOf(makeReport({ plr: c.in }), 'dynamics'));
  checkCases([{ in: 'no lufs', ...NA }], () => cardOf(makeReport({ lufs: null }), 'dynamics'));
  checkCases([{ in: 'no true peak', ...NA }], () => cardOf(makeReport({ truePeakDb: null }), 'dynamics'));
});

test('low end card by the share below 150 Hz', () => {
  checkCases([
    { in: -7.5, status: 'warn', title: 'Weak', detail: 'Thin, the bass lacks weight', score: 0.525 },
    { in: -13, status: 'warn', title: 'Weak', score: 0.3 },
    { in: -6, status: 'warn', title: 'A bit weak', detail: 'Could use more presence', score: 0.7 },
    { in: -5, status: 'good', title: 'Good', detail: 'Solid and controlled', score: 1 },
    { in: -3, status: 'good', title: 'Good', value: M + '3.0 dB below 150 Hz' },
    { in: -1.5, status: 'good', title: 'Good' },
    { in: -1, status: 'warn', title: 'A bit heavy', detail: 'Low end may mask the mids', score: 0.82 },
    { in: -0.7, status: 'warn', title: 'A bit heavy' },
    { in: -0.5, status: 'warn', title: 'Heavy', detail: 'Low end dominates the mix', score: 0.6 },
    { in: null, ...NA }
  ], (c) => cardOf(makeReport({ lowShareDb: c.in }), 'lowEnd'));

  const invalid = makeReport();
  invalid.spectrum.valid = false;
  assert.equal(cardOf(invalid, 'lowEnd').status, 'na');
  const none = makeReport();
  delete none.spectrum;
  assert.equal(cardOf(none, 'lowEnd').status, 'na');
  assert.equal(cardOf(none, 'spectral').status, 'na');
});

test('stereo card by mono, phase, mono loss and width', () => {
  const stereo = (s, extra = {}) => Object.assign(makeReport(extra), {
    stereo: Object.assign({ correlation: 0.5, width: 40, monoLossDb: -1, isMono: false }, s)
  });
  checkCases([
    { in: [{ correlation: -0.5 }, { channels: 1 }], status: 'good', title: 'Mono', detail: 'Centered, plays the same everywhere', score: 0.9 },
    { in: [{ isMono: true, correlation: -0.5 }, {}], status: 'good', title: 'Mono' },
    { in: [{ correlation: -0.12 }, {}], status: 'warn', title: 'Phase issues', detail: 'Parts cancel when played in mono', score: 0.35, value: 'Correlation ' + M + '0.12' },
    { in: [{ monoLossDb: -5 }, {}], status: 'warn', title: 'Check mono', detail: 'Some elements weaken in mono', score: 0.6 },
    { in: [{ width: 85 }, {}], status: 'warn', title: 'Very wide', detail: 'Wide image, check it on phones and clubs', score: 0.75 },
    { in: [{ correlation: 0.1 }, {}], status: 'warn', title: 'Very wide' },
    { in: [{ width: 10 }, {}], status: 'good', title: 'Narrow', detail: 'Focused, mostly centered image', score: 0.85 },
    // The boundaries: each threshold itself still passes.
    { in: [{ width: 11.99 }, {}], title: 'Narrow' },
    { in: [{ width: 12 }, {}], status: 'good', title: 'Good', score: 1 },
    { in: [{ width: 80 }, {}], status: 'good', title: 'Good', score: 1 },
    { in: [{ width: 80.01 }, {}], title: 'Very wide' },
    { in: [{ monoLossDb: -4.5 }, {}], title: 'Good' },
    { in: [{ monoLossDb: -4.51 }, {}], title: 'Check mono' },
    { in: [{ correlation: 0.2 }, {}], title: 'Good' },
    { in: [{ correlation: 0 }, {}], title: 'Very wide' },
    { in: [{}, {}], status: 'good', title: 'Good', detail: 'Wide and balanced', score: 1, value: 'Correlation 0.50' },
    // A figure that could not be measured (null) gives no verdict, not one read from null as 0.
    { in: [{ correlation: null }, {}], status: 'na', title: '\u2014', detail: 'Could not be measured', value: '\u2014', score: 1 },
    { in: [{ width: null }, {}], status: 'na', detail: 'Could not be measured', score: 1 },
    { in: [{ monoLossDb: null }, {}], status: 'na', detail: 'Could not be measured', score: 1 },
    { in: [{ width: null, correlation: -0.5 }, {}], status: 'na' },
    // A mono file needs none of them.
    { in: [{ width: null, correlation: null }, { channels: 1 }], status: 'good', title: 'Mono' }
  ], (c) => cardOf(stereo(c.in[0], c.in[1]), 'stereo'));

  const noStereo = makeReport();
  delete noStereo.stereo;
  assert.equal(cardOf(noStereo, 'stereo').status, 'na');
});

test('spectral card by tilt, and uneven spectra name their worst octave', () => {
  checkCases([
    { in: -5, status: 'warn', title: 'Dark', detail: 'Soft top end, could use more air', score: 0.65, value: 'Tilt ' + M + '5.0 dB/oct' },
    { in: -4.2, status: 'good', title: 'Warm', detail: 'Rounded, slightly soft top', score: 0.88 },
    { in: -3.2, status: 'good', title: 'Good', detail: 'Natural and clear', score: 1 },
    { in: -0.3, status: 'good', title: 'Good' },
    { in: 0, status: 'good', title: 'Bright', detail: 'Forward top end, crisp', score: 0.88 },
    { in: 0.8, status: 'good', title: 'Bright' },
    { in: 0.9, status: 'warn', title: 'Harsh', detail: 'Top end is very forward', score: 0.65 },
    { in: null, ...NA }
  ], (c) => cardOf(makeReport({ tilt: c.in }), 'spectral'));

  // A flat spectrum with three thirds raised or lowered by 8 dB around one octave's centre.
  const shaped = (changes, maxBumpDb) => {
    const r = makeReport({ tilt: 0 });
    r.spectrum.third = new Array(29).fill(0);
    for (const [octave, db] of changes) for (const b of [3 + 3 * octave, 4 + 3 * octave, 5 + 3 * octave]) r.spectrum.third[b] = db;
    r.spectrum.maxBumpDb = maxBumpDb;
    return r;
  };
  checkCases([
    { in: [[[2, 8]], 8], status: 'warn', title: 'Uneven', detail: 'Build-up around 250 Hz', score: 0.65, value: 'Tilt 0.0 dB/oct' },
    { in: [[[4, -8]], 6], status: 'warn', title: 'Uneven', detail: 'Dip around 1 kHz', score: 0.75 },
    // Equal deviations: the first octave wins.
    { in: [[[1, 5], [6, 5]], 12], detail: 'Build-up around 125 Hz', score: 0.45 },
    { in: [[[7, 9]], 20], detail: 'Build-up around 8 kHz', score: 0.45 },
    { in: [[[2, 8]], 5.99], title: 'Bright' }
  ], (c) => cardOf(shaped(c.in[0], c.in[1]), 'spectral'));
});

test('octave levels sum three thirds each; null counts as 0 dB; the floor is -120 dB', () => {
  const flat = R.octaves({ third: new Array(29).fill(0) });
  assert.equal(flat.length, 8);
  for (const v of flat) near(v, 10 * Math.log10(3), 1e-9);
  const withNull = new Array(29).fill(0);
  withNull[4] = null;
  near(R.octaves({ third: withNull })[0], 10 * Math.log10(3), 1e-9);
  for (const v of R.octaves({ third: new Array(29).fill(-400) })) near(v, -120, 1e-9);
  assert.equal(CENTERS[4 + 3 * 7], 8000);
});

test('release level and target fit', () => {
  const level = [[null, 1], [-16, 1], [-8, 1], [-12, 1], [-21, 0.7], [-22.5, 0.61], [-26, 0.4], [-40, 0.4], [-6, 0.75], [-4, 0.5], [0, 0.5]];
  for (const [lufs, expected] of level) near(R.releaseLevel(makeReport({ lufs })), expected, 1e-9, `releaseLevel(${lufs})`);
  assert.equal(R.releaseLevel(null), 1);
  const fit = [[null, -14, 1], [-14, -14, 1], [-15.5, -14, 1], [-12.5, -14, 1], [-9, -14, 0.588235], [-24, -14, 0], [-4, -14, 0], [-23, -23, 1]];
  for (const [lufs, target, expected] of fit) near(R.targetFit(makeReport({ lufs }), target), expected, 1e-6, `targetFit(${lufs}, ${target})`);
});

test('playback gain of the Checked mode never boosts past -1 dBTP and stays in -30..+12 dB', () => {
  const cases = [
    [{ lufs: -20, truePeakDb: -3 }, -14, 2],
    [{ lufs: -40, truePeakDb: -30 }, -14, 12],
    [{ lufs: -5, truePeakDb: -0.1 }, -14, -9],
    [{ lufs: -20, truePeakDb: null }, -14, 6],
    [{ lufs: -20, truePeakDb: -0.5 }, -14, 0],
    [{ lufs: 30, truePeakDb: 3 }, -14, -30],
    [{ lufs: null, truePeakDb: -3 }, -14, 0],
    [{ lufs: -20, truePeakDb: -3 }, -23, -3]
  ];
  for (const [fig, target, expected] of cases) near(R.playbackGainDb(makeReport(fig), target), expected, 1e-9, JSON.stringify(fig));
  assert.equal(R.playbackGainDb(null, -14), 0);
});

test('score labels', () => {
  const cases = [[100, 'Ready to release'], [90, 'Ready to release'], [89, 'Almost ready to release'], [78, 'Almost ready to release'],
    [77, 'A few things to look at'], [60, 'A few things to look at'], [59, 'Worth another pass'], [0, 'Worth another pass']];
  for (const [score, label] of cases) assert.equal(R.scoreLabel(score), label);
});

test('a silent report has no score, no gain and no stereo verdict', () => {
  const it = R.interpret(silentReport(), { targetLufs: -14 });
  assert.equal(it.score, null);
  assert.equal(it.label, 'No audio signal in this file');
  assert.equal(it.gainDb, 0);
  assert.equal(it.silent, true);
  assert.equal(it.parts, null);
  for (const key of ['loudness', 'truePeak', 'dynamics', 'lowEnd', 'stereo', 'spectral']) {
    assert.equal(it.cards.find((c) => c.key === key).status, 'na', key);
  }
  assert.equal(R.interpret(null), null);
  assert.equal(R.interpret(undefined, { targetLufs: -14 }), null);
});

test('the weakest aspect caps the score, and the target moves it by at most 6 points', () => {
  const phase = makeReport({ correlation: -0.3 });
  const it = R.interpret(phase, { targetLufs: -9 });
  near(it.parts.cap, 0.6 + 0.4 * 0.35);
  assert.ok(it.parts.quality <= it.parts.cap);
  assert.equal(it.score, Math.floor(100 * (it.parts.quality * 0.94 + 0.06 * 1) + 0.5));

  const rnd = seeded(42);
  for (let i = 0; i < 300; i++) {
    const report = makeReport({
      lufs: -40 + 40 * rnd(), truePeakDb: -10 + 12 * rnd(), plr: 2 + 20 * rnd(), lowShareDb: -14 + 14 * rnd(),
      correlation: -0.5 + 1.5 * rnd(), width: 100 * rnd(), monoLossDb: -8 * rnd(), tilt: -6 + 7 * rnd(),
      maxBumpDb: 14 * rnd(), clipEvents: rnd() < 0.2 ? Math.floor(100 * rnd()) : 0
    });
    const scores = R.TARGETS.map((t) => R.interpret(report, { targetLufs: t.lufs }));
    for (const s of scores) {
      assert.ok(Number.isInteger(s.score) && s.score >= 0 && s.score <= 100, `score ${s.score}`);
      for (const c of s.cards) assert.ok(c.score >= 0 && c.score <= 1, `${c.key} ${c.score}`);
    }
    const values = scores.map((s) => s.score);
    assert.ok(Math.max(...values) - Math.min(...values) <= 6, `scores ${values}`);
  }
});

test('targets and weights', () => {
  assert.deepEqual(R.TARGETS.map((t) => [t.id, t.lufs, t.label, t.hint]), [
    ['streaming', -14, 'Streaming', 'Spotify, YouTube, Tidal, Amazon'],
    ['apple', -16, 'Apple Music', 'Sound Check'],
    ['broadcast', -23, 'Broadcast', 'EBU R128']
  ]);
  const w = R.TUNING.weights;
  near(w.releaseLevel + w.truePeak + w.dynamics + w.lowEnd + w.stereo + w.spectral, 0.94, 1e-12);
  assert.ok(Object.isFrozen(R.TARGETS) && Object.isFrozen(R.TUNING));
});

test('numbers use the typographic minus sign', () => {
  const cases = [[[-14.23], M + '14.2'], [[3], '3.0'], [[-12, 0], M + '12'], [[-0.04], M + '0.0'], [[0], '0.0'],
    [[12.345, 2], '12.35'], [[-0.5, 2], M + '0.50'], [[7.96, 0], '8']];
  for (const [args, expected] of cases) assert.equal(R.fmt(...args), expected, JSON.stringify(args));
});
