'use strict';
// The Tandrel bridge script against a fake JUCE backend: the promise bridge, the mirror of the
// plug-in's state, frames, reference loading and what each setter sends.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadBridge } = require('./support/bridge-sandbox.js');

/** A plug-in state as the editor sends it (18 keys without a reference, 23 with one). */
function pluginState(fields = {}, reference = null) {
  const s = {
    playing: false, position: 0, duration: 0, active: 'A', levelMatch: false, trimDb: 0, mode: 'stereo', smoothing: 0.5,
    canControlTransport: false, trackName: 'Your Mix', lufsA: null, peakA: null, hasB: false, refName: '', refPath: ''
  };
  if (reference) {
    Object.assign(s, { hasB: true, refName: 'Ref.wav', refPath: '/music/Ref.wav', duration: 120 });
    Object.assign(s, { lufsB: -14, truePeakB: -1, bandsB: { low: -4, mid: -6, high: -10 }, widthB: 60, waveformB: [-0.5, 0.5, -0.25, 0.25] });
  }
  s.gains = { A: 0, B: 0, matchA: 0, matchB: 0, target: null };
  s.ui = { view: 'spectrum', compare: false };
  s.ended = false;
  return Object.assign(s, fields);
}

function started() {
  const b = loadBridge();
  const engine = new b.window.BTAudioEngine.ReferenceEngine();
  const seen = [];
  engine.onState = (st) => seen.push(['state', st]);
  engine.onEnded = () => seen.push(['ended']);
  return { ...b, engine, seen };
}

test('without the JUCE backend the script says so and defines no engine', () => {
  const b = loadBridge({ withBackend: false });
  assert.equal(b.window.BrevantNative, true);
  assert.equal(b.window.BTAudioEngine, undefined);
  assert.deepEqual(b.errors, ['[BrevantNative] JUCE backend missing']);
});

test('calls resolve from __juce__complete by id; stray and repeated answers are ignored', async () => {
  const b = started();
  assert.equal(b.window.BTAudioEngine.FFT_SIZE, 4096);
  assert.deepEqual(b.invocations.map((c) => [c.name, c.params]), [['bt_getState', []]]);
  const first = b.engine.openUrl('https://brevant.example/');
  const second = b.engine.resetLoudness();
  const [u, r] = b.invocations.slice(1);
  assert.deepEqual([u.name, u.params, r.name, r.params], ['bt_openUrl', ['https://brevant.example/'], 'bt_resetLoudness', []]);
  assert.notEqual(u.resultId, r.resultId);
  b.fire('__juce__complete', { promiseId: 999, result: 'stray' });
  b.fire('__juce__complete', null);
  b.fire('__juce__complete', { promiseId: r.resultId, result: true });
  b.fire('__juce__complete', { promiseId: u.resultId, result: false });
  b.fire('__juce__complete', { promiseId: u.resultId, result: true });
  assert.equal(await first, false);
  assert.equal(await second, true);
});

test('before any state the engine holds its defaults', () => {
  const { engine } = started();
  assert.deepEqual(JSON.parse(JSON.stringify(engine.state())), {
    playing: false, position: 0, duration: 0, active: 'A', hasA: true, hasB: false,
    gains: { A: 0, B: 0, matchA: 0, matchB: 0, target: null }, ui: null
  });
  assert.equal(engine.smoothing, 0.5);
  assert.equal(engine.hasAudio, true);
  assert.equal(engine.has('A'), true);
  assert.equal(engine.frame('A'), null);
  assert.ok(Number.isNaN(engine.hostMix.analysis.lufs));
  assert.equal(engine.sources.A.analysis, engine.hostMix.analysis, 'A shares the host entry\'s analysis');
  assert.deepEqual(JSON.parse(JSON.stringify(engine.diagnostics())), { active: 'A', A: { name: 'host input' }, B: { name: '' }, distinctBuffers: true });
});

test('the mirror reads each state key with its fallback', async () => {
  const b = started();
  b.answer('bt_getState', pluginState({ smoothing: 0, trimDb: null, active: 'b', mode: null, lufsA: -11.5, trackName: '' }));
  await b.settle();
  const { engine } = b;
  assert.equal(engine.smoothing, 0, 'smoothing 0 is kept');
  assert.equal(engine.trimDb, 0, 'null trim reads 0');
  assert.equal(engine.active, 'A', 'anything but "B" is A');
  assert.equal(engine.mode, 'stereo');
  assert.equal(engine.hostMix.analysis.lufs, -11.5);
  assert.ok(Number.isNaN(engine.hostMix.analysis.truePeakDb), 'peakA null reads NaN');
  assert.equal(engine.hostMix.title, 'Your Mix');
  assert.equal(engine.has('B'), false);
  assert.equal(engine.sources.B.analysis, null);

  b.fire('bt_state', pluginState({ smoothing: null, trimDb: -3.5, active: 'B', mode: 'dim', levelMatch: 1, canControlTransport: true,
    playing: true, position: 12.5, trackName: 'Lead Vox', gains: undefined }, true));
  assert.equal(engine.smoothing, 0.5, 'null smoothing reads 0.5');
  assert.equal(engine.active, 'B');
  assert.equal(engine.mode, 'dim');
  assert.equal(engine.levelMatch, true);
  assert.equal(engine.canControlTransport, true);
  assert.equal(engine.hostMix.title, 'Lead Vox');
  assert.equal(engine.position, 12.5);
  assert.equal(engine.duration, 120);
  assert.equal(engine.has('B'), true);
  assert.equal(engine.sources.B.name, 'Ref.wav');
  const a = engine.sources.B.analysis;
  assert.equal(a.lufs, -14);
  assert.equal(a.duration, 120);
  assert.equal(a.waveform.constructor.name, 'Float32Array');
  assert.deepEqual([...a.waveform], [-0.5, 0.5, -0.25, 0.25]);
  assert.deepEqual(JSON.parse(JSON.stringify(engine.gains())), { A: 0, B: -3.5, matchA: 0, matchB: 0, target: null }, 'gains fall back with the trim');
  assert.deepEqual(JSON.parse(JSON.stringify(engine.state().ui)), { view: 'spectrum', compare: false });

  b.fire('bt_state', null);
  assert.equal(engine.active, 'B', 'a missing state is ignored');
});

test('a state with ended calls onEnded before onState', async () => {
  const b = started();
  b.fire('bt_state', pluginState({ ended: true }));
  b.fire('bt_state', pluginState());
  assert.deepEqual(b.seen.map((e) => e[0]), ['ended', 'state', 'state']);
});

test('frames become typed spectra; a null B stays null until a message carries B', () => {
  const b = started();
  const side = (fields) => Object.assign({ fft: [-20, -30, -40], binHz: 46.875, peakL: 0.5, peakR: 0.25, width: 40, bands: null, silent: 0 }, fields);
  b.fire('bt_frames', { A: side({ silent: 1 }), B: side({ bands: { low: 1, mid: 2, high: 3 } }) });
  const a = b.engine.frame('A');
  assert.equal(a.fft.constructor.name, 'Float32Array');
  assert.deepEqual([...a.fft], [-20, -30, -40]);
  assert.equal(a.silent, true);
  assert.equal(b.engine.frame('B').silent, false);
  assert.deepEqual({ ...b.engine.frame('B').bands }, { low: 1, mid: 2, high: 3 });
  b.fire('bt_frames', { A: side(), B: null });
  assert.equal(b.engine.frame('B'), null);
  b.fire('bt_frames', { A: side(), B: side({ peakL: 0.9 }) });
  assert.equal(b.engine.frame('B').peakL, 0.9);
});

test('setters send what changed; the record changes first', () => {
  const b = started();
  const { engine } = b;
  engine.setSource('A');
  assert.deepEqual(b.calls('bt_setParam'), [], 'the source already heard sends nothing');
  engine.setSource('B');
  engine.setSource('B');
  engine.setMode('stereo');
  engine.setMode('mono');
  engine.setMode('dim');
  engine.setLevelMatch('yes');
  engine.setLevelMatch(0);
  engine.setTrimDb(-2.5);
  engine.setSmoothing(0.25);
  assert.equal(engine.active, 'B');
  assert.equal(engine.trimDb, -2.5);
  assert.equal(engine.smoothing, 0.25);
  assert.deepEqual(b.calls('bt_setParam'), [['source', 1], ['mode', 0], ['mode', 1], ['mode', 2], ['levelMatch', 1], ['levelMatch', 0],
    ['trim', -2.5], ['smoothing', 0.25]]);
  engine.setUiState('view', 'both');
  engine.seek(-3);
  engine.seek(7.5);
  engine.toggle();
  b.fire('bt_state', pluginState({ playing: true }));
  engine.toggle();
  engine.assign('B', { path: '/music/Ref.wav' });
  engine.assign('A', { path: '/music/Other.wav' });
  engine.clear('B');
  assert.deepEqual(b.calls('bt_setUi'), [['view', 'both']]);
  assert.deepEqual(b.calls('bt_seek'), [[0], [7.5]]);
  assert.deepEqual(b.calls('bt_transport'), [[true], [false]]);
  assert.deepEqual(b.calls('bt_assignReference'), [['/music/Ref.wav'], ['']]);
});

test('load asks the plug-in for a file and returns a library entry', async () => {
  const b = started();
  const progress = [];
  const loading = b.engine.load(null, (p, stage) => progress.push([p, stage]), 'B');
  assert.deepEqual(b.calls('bt_loadReference'), [['']]);
  b.answer('bt_loadReference', { ok: true, cancelled: false, error: '', id: 999494, path: '/music/abc.wav', name: 'abc.wav',
    duration: 61.5, lufs: null, truePeakDb: -0.3, bands: null, width: 12, waveform: [-1, 1] });
  const entry = await loading;
  assert.deepEqual(progress, [[0.05, 'Choose a file'], [1, 'Done']]);
  assert.equal(entry.id, 999494);
  assert.equal(entry.path, '/music/abc.wav');
  assert.equal(entry.buffer, true);
  assert.equal(entry.analysis.lufs, null);
  assert.equal(entry.analysis.duration, 61.5);
  assert.deepEqual([...entry.analysis.waveform], [-1, 1]);

  b.engine.load({ path: '/music/known.wav' });
  assert.deepEqual(b.calls('bt_loadReference')[1], ['/music/known.wav']);
});

test('a cancelled, failed or unanswered load rejects with what the plug-in said', async () => {
  const cases = [
    [{ ok: false, cancelled: true, error: '' }, 'cancelled', true],
    [{ ok: false, cancelled: false, error: 'Unsupported or unreadable file' }, 'Unsupported or unreadable file', false],
    [{ ok: false, cancelled: false, error: '' }, 'cancelled', false],
    [null, 'cancelled', true]
  ];
  for (const [answer, message, cancelled] of cases) {
    const b = started();
    const loading = b.engine.load(null);
    b.answer('bt_loadReference', answer);
    await assert.rejects(loading, (e) => e.message === message && e.cancelled === cancelled, JSON.stringify(answer));
  }
  const b = started();
  await assert.rejects(b.engine.load(null, null, 'A'), { message: 'Your Mix is the host input in the plugin' });
  assert.deepEqual(b.calls('bt_loadReference'), []);
});
