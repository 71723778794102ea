'use strict';
// The Calden page's engine bridge in node:vm against a fake JUCE backend: settings kept here first
// and sent without waiting, state answers applied only when they change something, frames
// normalised and dropped before the page listens, and no engine without a backend.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadCaldenBridge, fixtureFrame, fixtureState } = require('./support/calden-fake.js');

function started() {
  const s = loadCaldenBridge();
  const engine = new s.window.BrevantCaldenEngine();
  const log = [];
  engine.onState = (st) => log.push(['state', st]);
  engine.onFrame = (f) => log.push(['frame', f]);
  return { ...s, engine, log };
}

test('set stores at once, tells the page before any answer and sends the value as it is', () => {
  const t = started();
  assert.deepEqual(t.invocations.map((c) => c.name), ['bc_getState']);
  t.engine.set('slope', 4.5);
  assert.equal(t.log.length, 1);
  assert.equal(t.log[0][1].slope, 4.5);
  assert.equal(t.engine.state().slope, 4.5);
  const sent = t.invocations[1];
  assert.equal(sent.name, 'bc_set');
  assert.deepEqual(sent.params, ['slope', 4.5]);
  assert.equal(typeof sent.params[1], 'number');
  // The same value again still tells the page.
  t.engine.set('slope', 4.5);
  assert.equal(t.log.length, 2);
  // The answer (true) carries nothing and changes nothing.
  t.answer('bc_set', true);
  assert.equal(t.log.length, 2);
});

test('a state answer replaces the settings and version; an identical one calls no onState', async () => {
  const t = started();
  t.answer('bc_getState', fixtureState({ target: 'broadcast', slope: 3 }, false));
  await t.settle();
  assert.equal(t.log.length, 1);
  const st = t.log[0][1];
  assert.equal(st.target, 'broadcast');
  assert.equal(st.slope, 3);
  assert.equal(st.version, '1.0.0');
  assert.equal(st.playing, false);

  t.fire('bc_state', fixtureState({ target: 'broadcast', slope: 3 }, false));
  assert.equal(t.log.length, 1, 'identical state: no onState');
  for (const missing of [undefined, null, 0, '', 5, 'text', true]) t.fire('bc_state', missing);
  assert.equal(t.log.length, 1, 'missing, empty or non-object state: ignored');
  assert.equal(t.engine.state().version, '1.0.0');

  t.fire('bc_state', fixtureState({ target: 'broadcast', slope: 3 }, true));
  assert.equal(t.log.length, 2);
  assert.equal(t.log[1][1].playing, true);
  // Unknown keys travel with the record; a state without ui keeps the settings.
  t.fire('bc_state', { ui: { extra: 'kept' }, playing: true, version: '1.0.0' });
  assert.equal(t.engine.state().extra, 'kept');
  assert.equal(t.engine.state().target, 'broadcast');
});

// The plug-in answers bc_set as it stores the value, and its answers and events keep their order:
// a state that arrives while the page's own change of a key is unanswered was built before it.
test('a state built before the page\'s own change leaves that key as the page set it', async () => {
  const t = started();
  t.answer('bc_getState', fixtureState({}, false));
  await t.settle();

  // The host restores a project (target broadcast, reset on replay on) while the user turns reset on
  // replay off: the restore's state crosses the click.
  t.engine.set('autoReset', false);
  t.fire('bc_state', fixtureState({ target: 'broadcast', autoReset: true }, false));
  assert.equal(t.engine.state().autoReset, false, 'the click stays');
  assert.equal(t.engine.state().target, 'broadcast', 'the rest of the restore shows');

  // Two changes of one key: the first answer alone does not settle it.
  t.engine.set('slope', 3);
  t.engine.set('slope', 4.5);
  t.answer('bc_set', true);
  t.answer('bc_set', true);
  t.fire('bc_state', fixtureState({ target: 'broadcast', autoReset: false, slope: 0 }, false));
  assert.equal(t.engine.state().slope, 4.5);
  t.answer('bc_set', true);

  // Once answered, a later state is the plug-in's word again (another restore, say).
  t.fire('bc_state', fixtureState({ target: 'apple', autoReset: true, slope: 0 }, false));
  assert.deepEqual([t.engine.state().target, t.engine.state().autoReset, t.engine.state().slope], ['apple', true, 0]);

  // The first state answer crossing a click works the same way.
  const u = started();
  u.engine.set('view', 'eq');
  u.answer('bc_getState', fixtureState({ view: 'rms', range: 'mix' }, false));
  await u.settle();
  assert.equal(u.engine.state().view, 'eq');
  assert.equal(u.engine.state().range, 'mix');
});

test('a playing change in a frame calls onState before onFrame', () => {
  const t = started();
  t.fire('bc_frame', fixtureFrame({ playing: true }));
  assert.deepEqual(t.log.map((e) => e[0]), ['state', 'frame']);
  assert.equal(t.log[0][1].playing, true);
  t.fire('bc_frame', fixtureFrame({ playing: true }));
  assert.deepEqual(t.log.map((e) => e[0]), ['state', 'frame', 'frame']);
  t.fire('bc_frame', fixtureFrame({ playing: undefined }));
  assert.equal(t.log.length, 4, 'a frame without playing leaves the record');
  assert.equal(t.engine.state().playing, true);
});

test('frames are normalised: missing stereo is stereo, null lra is 0, absent keys stay absent', () => {
  const t = started();
  t.fire('bc_frame', fixtureFrame({ stereo: undefined, lra: null, M: null, S: undefined, width: null, gonio: undefined, silent: 1 }));
  const f = t.log.find((e) => e[0] === 'frame')[1];
  assert.equal(f.stereo, true);
  assert.equal(f.lra, 0);
  assert.equal(f.M, null);
  assert.equal(f.S, null);
  assert.equal(f.width, 0);
  assert.ok(Array.isArray(f.gonio) && f.gonio.length === 0);
  assert.equal(f.silent, true);
  assert.equal(f.I, -14.31);
  assert.ok(!('hist' in f) && !('histSpan' in f));
  assert.equal(f.spec.length, 320);

  t.fire('bc_frame', fixtureFrame({ stereo: false, hist: [], histSpan: 0 }));
  const g = t.log.filter((e) => e[0] === 'frame')[1][1];
  assert.equal(g.stereo, false);
  assert.deepEqual(g.hist, []);
  assert.equal(g.histSpan, 0);
});

test('frames before the page listens are dropped with their playing state', () => {
  const s = loadCaldenBridge();
  const engine = new s.window.BrevantCaldenEngine();
  const log = [];
  engine.onState = (st) => log.push(st);
  s.fire('bc_frame', fixtureFrame({ playing: true }));
  assert.equal(log.length, 0);
  assert.equal(engine.state().playing, false);
});

test('reset and link-out go to the plug-in and resolve with its answers', async () => {
  const t = started();
  const reset = t.engine.reset();
  const open = t.engine.openUrl('https://brevant.example/master');
  assert.deepEqual(t.invocations.slice(1).map((c) => [c.name, c.params]), [['bc_reset', []], ['bc_openUrl', ['https://brevant.example/master']]]);
  t.answer('bc_openUrl', false);
  t.answer('bc_reset', true);
  assert.equal(await open, false);
  assert.equal(await reset, true);
  // An answer to an unknown promise is ignored.
  t.fire('__juce__complete', { promiseId: 99, result: true });
});

test('without a JUCE backend: one console error and no engine', () => {
  const s = loadCaldenBridge({ withBackend: false });
  assert.deepEqual(s.errors, ['[BrevantCalden] JUCE backend missing']);
  assert.equal(s.window.BrevantCaldenEngine, undefined);
  assert.equal(s.window.BrevantNative, true);
});
