'use strict';
// The Tandrel page in Debian's Chromium, served exactly as the plug-in's resource provider serves
// it, against a fake plug-in: the served form, the controller (library, level match, compare,
// keys, knobs, notices, hostile names), the layout and the drawing. Saves screenshots for a person.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { browserSession } = require('../support/browser-session.js');
const { fakeTandrelScript } = require('./support/fake-tandrel.js');
const { canvasRecorderScript, takeCanvas, strokesOf } = require('../support/canvas-recorder.js');
const { decorationMovesScript } = require('../support/decoration-moves.js');
const { textWithoutStandIn } = require('../support/platform-fonts.js');
const { SHADOW_FILLS, assertDrawnOnce, assertLooksAsDrawn } = require('../support/baked-shadows.js');
const { assertGroundAsDesigned } = require('../support/surface-ground.js');

const SHOTS = process.env.BREVANT_SCREENSHOT_DIR || path.resolve(__dirname, '../../../build/default/screenshots');
const DOT = '\u00b7';
const DASH = '\u2014';
const REF_NAME = 'Velmoran - Lanterns.wav';
const REF = { path: '/home/user/Music/' + REF_NAME, lufs: -14, truePeak: -1.2, duration: 214, bands: { low: -4, mid: -6, high: -11 }, width: 62 };

const session = browserSession('tandrel');

// Most tests run small with motion reduced (software compositing of the whole surface is what makes
// a headless page slow); screenshots and layout use the editor's sizes.
const SMALL = { width: 760, height: 520 };
const EDITOR = { width: 1448, height: 968 };
// The page clock's animation frames come this often.
const ANIMATION_FRAME_MS = 16;

/**
 * Opens the page against the fake plug-in on a clock that stands still once the page has started:
 * nothing moves (editor ticks, animation frames, notices) until a test runs the clock.
 */
async function openPage({ native = {}, viewport = SMALL, record = null, motion = 'reduce', init = null } = {}) {
  const { page, logs } = await session.newPage({ viewport, reducedMotion: motion });
  await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
  await page.addInitScript({ content: fakeTandrelScript(native) });
  if (record) await page.addInitScript({ content: canvasRecorderScript({ canvases: record }) });
  if (init) await page.addInitScript({ content: init });
  await page.goto(session.url);
  await page.waitForFunction(() => window.__brevantEngine && window.__fakeTandrel.calls.some((c) => c.name === 'bt_getState'));
  await settle(page);
  await page.clock.pauseAt(new Date('2026-01-01T01:00:00Z'));
  await settle(page);
  return helpers(page, logs);
}

/** Lets queued bridge messages arrive (a message-channel turn; timers stand still). */
async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  }));
}

/**
 * Clicks the compare button in its upper part. The settings slide in over its lower half, on the real
 * clock: at its centre, a click soon after opening them lands on them on a slow machine.
 */
async function clickCompare(page) {
  const box = await page.locator('#compareBtn').boundingBox();
  await page.click('#compareBtn', { position: { x: box.width / 2, y: box.height * 0.2 } });
}

function helpers(page, logs) {
  const h = {
    page,
    logs,
    text: (sel) => page.locator(sel).textContent(),
    attr: (sel, name) => page.locator(sel).getAttribute(name),
    style: (sel, prop) => page.evaluate(([s, p]) => document.querySelector(s).style[p], [sel, prop]),
    has: (sel, cls) => page.evaluate(([s, c]) => document.querySelector(s).classList.contains(c), [sel, cls]),
    calls: (name) => page.evaluate((n) => window.__fakeTandrel.callsOf(n), name),
    fake: (fn, arg) => page.evaluate(fn, arg),
    /** Runs the page clock: editor ticks every 33 ms, animation frames every 16 ms. */
    run: async (ms) => {
      await page.clock.runFor(ms);
      await settle(page);
    },
    /** One editor tick (frames, then state), delivered. */
    tick: async () => {
      await page.evaluate(() => window.__fakeTandrel.tick());
      await settle(page);
    },
    frames: () => page.evaluate(() => window.__brevantPerf.frames),
    /**
     * Runs the page clock until the page has advanced n display frames of its own: its motion,
     * meters and showings go by those, and a stretch of page time holds one fewer now and then (the
     * clock's animation frames come every 16 ms, a 60 Hz display's every 16.7), at places set by
     * when the page started, which is real time.
     */
    runFrames: async (n) => {
      const goal = (await h.frames()) + n;
      // At most one display frame per animation frame: running as many as are missing never overshoots.
      let budget = 2 * n + 30;
      for (let left = n; left > 0; left = goal - (await h.frames())) {
        assert.ok(left <= budget, `the page advanced ${n - left} of ${n} display frames`);
        budget -= left;
        await h.run(left * ANIMATION_FRAME_MS);
      }
    },
    /** Picks what the next file dialog returns: a file description, {fail}, or {cancel: true}. */
    pick: (outcome) => page.evaluate((o) => window.__fakeTandrel.picks.push(o), outcome),
    shot: async (name) => {
      await page.evaluate(() => document.fonts.ready);
      fs.mkdirSync(SHOTS, { recursive: true });
      await page.screenshot({ path: path.join(SHOTS, name) });
    }
  };
  return h;
}

/** Loads a reference through the list's load row with the dialog answering outcome. */
async function loadThroughList(h, outcome) {
  await h.pick(outcome);
  await h.page.click('#refMid');
  await h.page.click('#loadRow');
  await settle(h.page);
  await settle(h.page);
}

const REQUIRED_IDS = ['stage', 'plugin', 'head', 'ref', 'refPicker', 'prevRef', 'refMid', 'refThumb', 'refLbl', 'refTitle',
  'refProg', 'nextRef', 'refMenu', 'refCount', 'refList', 'fileInput', 'mixInput', 'compareBtn', 'gearBtn', 'settings',
  'settingsVersion', 'setSmooth', 'setSmoothVal', 'setResetRow', 'setResetLoudness', 'setRefCount', 'setClearRefs', 'srcA',
  'titleA', 'metaA', 'durA', 'srcB', 'titleB', 'metaB', 'durB', 'lm', 'lmSwitch', 'lmRef', 'lmMix', 'lmMatched', 'lmDelta',
  'transport', 'playBtn', 'timeNow', 'timeDur', 'seek', 'seekFill', 'seekHead', 'sideA', 'sideB', 'waveL', 'waveR', 'globe',
  'swap', 'compare', 'peakL', 'peakR', 'ghostL', 'ghostR', 'barL', 'barR', 'holdL', 'holdR', 'legendTxt', 'arcGain', 'knobGain',
  'valGain', 'gainNote', 'segView', 'segMode', 'arcSmooth', 'knobSmooth', 'valSmooth', 'toast'];

test('served form: the bridge, the globe, the shadows, the decorations and the page script in order, raw UTF-8 text, every id once', async () => {
  const h = await openPage();
  const scripts = await h.page.evaluate(() => [...document.scripts].map((s) => s.getAttribute('src')));
  assert.deepEqual(scripts, ['ui/native-engine.js', 'ui/globe-reactive.js', 'ui/shadow-shades.js', 'ui/decorations.js', 'ui/app.js']);
  const ids = await h.page.evaluate(() => [...document.querySelectorAll('[id]')].map((e) => e.id));
  assert.deepEqual(ids.filter((id, i) => ids.indexOf(id) !== i), [], 'no id twice');
  for (const id of REQUIRED_IDS) assert.ok(ids.includes(id), 'has #' + id);
  assert.equal(await h.page.title(), 'Brevant Tandrel');
  assert.equal(await h.page.evaluate(() => document.characterSet), 'UTF-8');
  // Non-ASCII characters of the markup, read from raw UTF-8 bytes.
  assert.equal((await h.text('#loadRow small')), `WAV ${DOT} AIFF ${DOT} MP3 ${DOT} FLAC`);
  assert.equal(await h.text('#swap .hint'), `SPACE ${DOT} A/B`);
  assert.ok((await h.text('#settings .keys')).includes('\u2190 \u2192'));
  assert.equal(await h.text('#compare .crow[data-k="low"] .cv'), DASH);
  assert.equal(await h.text('#settingsVersion'), `v0.1.0 ${DOT} plugin`);
  const layout = await h.page.evaluate(() => {
    const L = window.BrevantTandrelLayout;
    return { frozen: Object.isFrozen(L), w: L.DESIGN_WIDTH, h: L.DESIGN_HEIGHT, minW: L.MIN_WIDTH, minH: L.MIN_HEIGHT, scale: L.ABS_MIN_SCALE };
  });
  assert.deepEqual(layout, { frozen: true, w: 1440, h: 960, minW: 1152, minH: 768, scale: 0.5 });
});

test('every text names the Linux stand-in of its system font, which both engines draw', async () => {
  const h = await openPage({ native: { state: { reference: REF, levelMatch: true } } });
  await h.page.click('#gearBtn');
  assert.deepEqual(await textWithoutStandIn(h.page), []);
});

test('no reference: B disabled, level match off, dashes in the compare strip, "B GHOST"', async () => {
  const h = await openPage();
  await h.run(200);
  assert.equal(await h.page.locator('#srcB').isDisabled(), true);
  assert.equal(await h.attr('#lmSwitch', 'aria-checked'), 'false');
  assert.equal(await h.text('#lmDelta'), 'OFF');
  assert.equal(await h.text('#refTitle'), 'Load a reference');
  assert.equal(await h.text('#refLbl'), 'No reference loaded');
  assert.equal(await h.text('#refCount'), '');
  assert.equal(await h.text('#legendTxt'), 'B GHOST');
  assert.equal(await h.text('#metaB'), '--');
  assert.equal(await h.page.locator('#prevRef').isDisabled(), true);
  const rows = await h.page.evaluate(() => [...document.querySelectorAll('#compare .crow .cv')].map((e) => e.textContent));
  assert.deepEqual(rows, [DASH, DASH, DASH, DASH]);

  await h.page.click('#srcB', { force: true });
  await h.page.keyboard.press('b');
  await h.page.click('#lmSwitch');
  await settle(h.page);
  assert.equal(await h.text('#toast'), 'Load a reference first');
  assert.equal(await h.attr('#lmSwitch', 'aria-checked'), 'false');
  assert.deepEqual(await h.calls('bt_setParam'), [], 'nothing is sent without a reference');
});

test('opening on a restored project shows its reference and values and sends nothing back', async () => {
  const h = await openPage({ native: { state: { trimDb: 3, smoothing: 0.2, levelMatch: true, lufsA: -10, reference: REF } } });
  await h.run(1000);
  assert.equal(await h.page.locator('#refList li').count(), 1);
  assert.equal(await h.has('#refList li', 'current'), true);
  assert.equal(await h.text('#refTitle'), 'Velmoran - Lanterns');
  assert.equal(await h.text('#refLbl'), 'Reference Track 3:34');
  assert.equal(await h.text('#valGain'), '3.0 dB');
  assert.equal(await h.attr('#knobGain', 'aria-valuenow'), '3.0');
  assert.equal(await h.text('#valSmooth'), '20%');
  assert.equal(await h.attr('#lmSwitch', 'aria-checked'), 'true');
  assert.equal(await h.text('#gainNote'), 'TRIM');
  assert.equal(await h.page.locator('#srcB').isDisabled(), false);
  assert.deepEqual(await h.calls('bt_setParam'), [], 'the restored parameters are not overwritten');
  assert.deepEqual(await h.calls('bt_assignReference'), []);
  assert.deepEqual(await h.calls('bt_setUi'), []);
  const plugin = await h.fake(() => ({ trim: window.__fakeTandrel.trimDb, smoothing: window.__fakeTandrel.smoothing, match: window.__fakeTandrel.levelMatch }));
  assert.deepEqual(plugin, { trim: 3, smoothing: 0.2, match: true });
});

test('idle without a reference, or with one still loading, the page sends nothing', async () => {
  // A project whose reference is still decoding: level match stays on in the plug-in.
  const h = await openPage({ native: { state: { levelMatch: true, active: 'B', mode: 'dim', ui: { view: 'both', compare: true } } } });
  await h.run(5000);
  assert.deepEqual(await h.calls('bt_setParam'), []);
  assert.deepEqual(await h.calls('bt_setUi'), []);
  assert.equal(await h.attr('#lmSwitch', 'aria-checked'), 'false', 'without a current entry the switch shows off');
  assert.equal(await h.fake(() => window.__fakeTandrel.levelMatch), true);
  assert.equal(await h.attr('#plugin', 'data-source'), 'B', 'the heard source is taken over');
  assert.equal(await h.has('#segMode [data-v="dim"]', 'active'), true);
  assert.equal(await h.has('#segView [data-v="both"]', 'active'), true);
  assert.equal(await h.has('#plugin', 'compare-on'), true);

  // When the reference arrives it becomes the entry, and the switch shows what the plug-in has.
  await h.fake((r) => window.__fakeTandrel.makeCurrent(window.__fakeTandrel.addFile(r).path), REF);
  await h.run(100);
  assert.equal(await h.text('#refTitle'), 'Velmoran - Lanterns');
  assert.equal(await h.attr('#lmSwitch', 'aria-checked'), 'true');
  assert.deepEqual(await h.calls('bt_setParam'), []);
});

test('loading a reference: success, a file that fails, a cancelled dialog', async () => {
  const h = await openPage({ native: { state: { lufsA: -11 } } });
  await loadThroughList(h, { path: '/music/New Ref.flac', lufs: -9.34, truePeak: -0.44, duration: 95 });
  assert.deepEqual(await h.calls('bt_loadReference'), [['']]);
  assert.equal(await h.text('#toast'), `Reference loaded: New Ref ${DOT} -9.3 LUFS`);
  assert.equal(await h.text('#refTitle'), 'New Ref');
  assert.equal(await h.text('#metaB'), '-9.3');
  assert.deepEqual(await h.calls('bt_assignReference'), [['/music/New Ref.flac']]);
  assert.equal(await h.page.locator('#refList li').count(), 1);
  assert.equal(await h.text('#refList li .lt span'), `1:35 ${DOT} FLAC ${DOT} TP -0.4`);
  assert.equal(await h.text('#refCount'), '1 loaded');
  assert.equal(await h.has('#refPicker', 'loading'), false);

  await loadThroughList(h, { fail: 'Unsupported or unreadable file' });
  assert.equal(await h.text('#toast'), 'Could not decode that file');
  assert.ok(h.logs.some((l) => l.includes('Unsupported or unreadable file')), 'the loader\'s text goes to the console log');
  assert.equal(await h.page.locator('#refList li').count(), 1);
  assert.equal(await h.text('#refTitle'), 'New Ref');

  await h.run(2500);
  assert.equal(await h.has('#toast', 'show'), false, 'a notice stays 2400 ms');
  await loadThroughList(h, { cancel: true });
  assert.equal(await h.has('#toast', 'show'), false, 'a cancelled dialog says nothing');
  assert.equal(await h.page.locator('#refList li').count(), 1);
  assert.equal(await h.text('#refLbl'), 'Reference Track 1:35');
});

test('a project whose reference is missing or decoding: its entry unavailable, B and level match off, nothing sent', async () => {
  const h = await openPage({ native: { state: { levelMatch: true, lufsA: -12, asked: { path: '/music/Gone Mix.wav', status: 'missing' } } } });
  await h.run(500);
  assert.equal(await h.page.locator('#refList li').count(), 1);
  assert.equal(await h.text('#refTitle'), 'Gone Mix');
  assert.equal(await h.text('#refLbl'), 'File not found');
  assert.equal(await h.page.locator('#srcB').isDisabled(), true);
  assert.equal(await h.attr('#lmSwitch', 'aria-checked'), 'false', 'level match shows off');
  assert.equal(await h.text('#lmDelta'), 'OFF');
  await h.page.keyboard.press('b');
  assert.equal(await h.text('#toast'), 'That reference is not available');
  await h.page.keyboard.press('l');
  assert.deepEqual(await h.calls('bt_setParam'), [], 'the plug-in\'s level match is left alone');
  assert.deepEqual(await h.calls('bt_assignReference'), []);
  assert.equal(await h.fake(() => window.__fakeTandrel.levelMatch), true);

  // Another project state: the same kind of entry while it decodes, playable once it is decoded.
  await h.fake((r) => { window.__fakeTandrel.addFile(r); window.__fakeTandrel.ask(r.path, 'loading'); }, REF);
  await h.run(100);
  assert.equal(await h.text('#refTitle'), 'Velmoran - Lanterns');
  assert.equal(await h.text('#refLbl'), 'Decoding reference\u2026');
  assert.equal(await h.page.locator('#srcB').isDisabled(), true);
  await h.fake((p) => window.__fakeTandrel.makeCurrent(p), REF.path);
  await h.run(100);
  assert.equal(await h.text('#refLbl'), 'Reference Track 3:34');
  assert.equal(await h.text('#metaB'), '-14.0');
  assert.equal(await h.page.locator('#srcB').isDisabled(), false);
  assert.equal(await h.attr('#lmSwitch', 'aria-checked'), 'true');

  // The plug-in drops it (the host changed its rate and the file is gone): B follows.
  await h.fake((p) => window.__fakeTandrel.ask(p, 'missing'), REF.path);
  await h.run(100);
  assert.equal(await h.text('#refLbl'), 'File not found');
  assert.equal(await h.page.locator('#srcB').isDisabled(), true);
  assert.deepEqual(await h.calls('bt_setParam'), []);
});

test('the knobs follow the plug-in\'s values from every state, except while the user turns them', async () => {
  const h = await openPage({ native: { state: { trimDb: 3, smoothing: 0.2 } } });
  await h.run(200);
  assert.equal(await h.text('#valGain'), '3.0 dB');

  // Host automation moves both parameters: the knobs show it, and send nothing back.
  await h.fake(() => { window.__fakeTandrel.trimDb = -6; window.__fakeTandrel.smoothing = 0.75; });
  await h.run(100);
  assert.equal(await h.text('#valGain'), '-6.0 dB');
  assert.equal(await h.text('#valSmooth'), '75%');
  assert.deepEqual(await h.calls('bt_setParam'), []);

  // One wheel notch turns from there (0.4 dB), not from the first state's value.
  await h.page.locator('#knobGain').dispatchEvent('wheel', { deltaY: -100 });
  assert.deepEqual(await h.calls('bt_setParam'), [['trim', -5.6]]);

  // While the user turns it, a state with another value does not move it; a moment after, it follows.
  await h.page.locator('#knobGain').dispatchEvent('wheel', { deltaY: -100 });
  await h.fake(() => { window.__fakeTandrel.trimDb = 1; });
  await h.run(300);
  assert.equal(await h.text('#valGain'), '-5.2 dB');
  await h.run(1000);
  assert.equal(await h.text('#valGain'), '1.0 dB');
  assert.equal((await h.calls('bt_setParam')).length, 2);
});

test('a load says it decodes once the dialog has answered; refusals for memory and length are shown as they stand', async () => {
  const h = await openPage();
  await loadThroughList(h, { path: '/music/Long Master.wav', hold: true, duration: 600 });
  await h.run(100);
  assert.equal(await h.text('#refLbl'), 'Decoding Long Master.wav\u2026');
  assert.equal(await h.has('#refPicker', 'loading'), true);
  await h.fake(() => window.__fakeTandrel.finishLoad());
  await h.run(100);
  assert.equal(await h.text('#refLbl'), 'Reference Track 10:00');

  for (const refusal of ['Not enough memory for this reference: it needs 1.4 GB', 'Too long: 13 h 0 min, at most 12 h 25 min at 48 kHz']) {
    await loadThroughList(h, { fail: refusal });
    assert.equal(await h.text('#toast'), refusal);
  }
});

test('a project\'s reference refused for its length says so under its name, inside the picker at every size', async () => {
  const problem = 'Too long: 13 h 32 min, at most 12 h 25 min at 176.4 kHz';
  for (const viewport of [EDITOR, SMALL]) {
    const h = await openPage({ viewport, native: { state: { asked: { path: '/music/Long Mix.wav', status: 'failed', problem } } } });
    await h.run(100);
    assert.equal(await h.text('#refLbl'), problem);
    const inside = await h.page.evaluate(() => {
      const label = document.getElementById('refLbl').getBoundingClientRect();
      const title = document.getElementById('refTitle').getBoundingClientRect();
      const picker = document.getElementById('refMid').getBoundingClientRect();
      return label.top >= picker.top && label.bottom <= title.top && title.bottom <= picker.bottom;
    });
    assert.ok(inside, `${viewport.width} x ${viewport.height}: the sentence and the name within the picker`);
  }
});

test('removing an entry before the current one makes the next one current', async () => {
  const h = await openPage();
  for (const name of ['One', 'Two', 'Three']) await loadThroughList(h, { path: `/music/${name}.wav` });
  await h.page.click('#refMid');
  await h.page.locator('#refList li').nth(1).click();
  assert.equal(await h.text('#refTitle'), 'Two');
  assert.equal(await h.has('#refMenu', 'open'), false, 'choosing closes the list');
  await h.page.click('#refMid');
  await h.page.locator('#refList li').nth(0).locator('.rm').click();
  await settle(h.page);
  assert.equal(await h.text('#refTitle'), 'Three');
  assert.equal(await h.text('#toast'), 'Removed One');
  assert.deepEqual((await h.calls('bt_assignReference')).at(-1), ['/music/Three.wav']);
  assert.equal(await h.page.locator('#refList li').count(), 2);
  assert.equal(await h.has('#refList li:nth-child(2)', 'current'), true);

  // Taking the last entries away clears B; level match goes off only now, by the user's hand.
  await h.page.keyboard.press('l');
  await settle(h.page);
  assert.deepEqual((await h.calls('bt_setParam')).at(-1), ['levelMatch', 1]);
  await h.page.click('#gearBtn');
  assert.equal(await h.text('#setRefCount'), '2 references loaded');
  await h.page.click('#setClearRefs');
  await settle(h.page);
  assert.equal(await h.text('#toast'), 'Reference library cleared');
  assert.deepEqual((await h.calls('bt_assignReference')).at(-1), ['']);
  assert.deepEqual((await h.calls('bt_setParam')).at(-1), ['levelMatch', 0]);
  assert.equal(await h.text('#setRefCount'), 'No references loaded');
  assert.equal(await h.page.locator('#setClearRefs').isDisabled(), true);
});

test('a reference without a loudness shows "--", never NaN', async () => {
  const h = await openPage({ native: { state: { reference: Object.assign({}, REF, { lufs: null, truePeak: null }) } } });
  await h.run(100);
  assert.equal(await h.text('#metaB'), '--');
  assert.equal(await h.text('#lmRef'), '--');
  assert.equal(await h.text('#lmMix'), '--');
  assert.equal(await h.text('#lmMatched'), '--');
  assert.equal(await h.text('#refList li .lufs'), '-- LUFS');
  await loadThroughList(h, { path: '/music/Quiet.wav', lufs: null });
  assert.equal(await h.text('#toast'), `Reference loaded: Quiet ${DOT} -- LUFS`);
  assert.ok(!(await h.page.locator('body').innerText()).includes('NaN'));
});

test('the level-match line follows the plug-in\'s gains', async () => {
  const cases = [
    [-10, -14, `ON ${DOT} YOUR MIX -4.0 dB`, '-14.0'],
    [-14.02, -14, `ON ${DOT} ALREADY MATCHED`, '-14.0'],
    [-16, -12, `ON ${DOT} REFERENCE -4.0 dB`, '-16.0']
  ];
  for (const [a, b, line, matched] of cases) {
    const h = await openPage({ native: { state: { lufsA: a, levelMatch: true, reference: Object.assign({}, REF, { lufs: b }) } } });
    await h.run(200);
    assert.equal(await h.text('#lmDelta'), line, `A ${a} / B ${b}`);
    assert.equal(await h.text('#lmMatched'), matched);
    assert.equal(await h.has('#lm', 'on'), true);
    await h.page.click('#lmSwitch');
    await h.run(100);
    assert.equal(await h.text('#lmDelta'), 'OFF');
    assert.deepEqual(await h.calls('bt_setParam'), [['levelMatch', 0]]);
  }
});

test('the compare strip: band differences clamped at 12 dB, dots at the scale\'s ends, Escape closes it for good', async () => {
  const h = await openPage({
    native: {
      state: { reference: Object.assign({}, REF, { bands: { low: -8, mid: -6, high: 2 }, width: 20 }) },
      frameA: { bands: { low: 8, mid: -5, high: -1 }, width: 80 },
      frameB: { bands: null }
    }
  });
  await h.run(100);
  await h.page.click('#compareBtn');
  await h.run(100);
  assert.equal(await h.has('#plugin', 'compare-on'), true);
  assert.deepEqual(await h.calls('bt_setUi'), [['compare', true]]);
  const row = (k) => h.page.evaluate((key) => {
    const r = document.querySelector(`#compare .crow[data-k="${key}"]`);
    return [r.querySelector('.cv').textContent, parseFloat(r.querySelector('.dot.a').style.left), parseFloat(r.querySelector('.dot.b').style.left)];
  }, k);
  assert.deepEqual(await row('low'), ['>+12.0 dB', 96, 4]);
  assert.deepEqual(await row('mid'), ['+1.0 dB', 18.8, 12.5]);
  assert.deepEqual(await row('high'), ['-3.0 dB', 43.8, 62.5]);
  assert.deepEqual(await row('stereo'), ['+60 %', 87.5, 12.5]);

  await h.page.keyboard.press('Escape');
  await h.run(200);
  assert.equal(await h.has('#plugin', 'compare-on'), false);
  assert.equal(await h.attr('#compare', 'aria-hidden'), 'true');
  assert.deepEqual((await h.calls('bt_setUi')).at(-1), ['compare', false]);
});

test('keys: source, play, seeking by 5 s, knob arrows, and Escape closing the settings first', async () => {
  const h = await openPage({ native: { state: { position: 3, reference: REF } } });
  await h.run(100);
  const body = h.page.locator('body');
  await body.press('ArrowLeft');
  await body.press('ArrowRight');
  await settle(h.page);
  assert.deepEqual(await h.calls('bt_seek'), [[0], [8]], 'from 3 s: back to 0 (clamped), forward to 8');

  await body.press(' ');
  await settle(h.page);
  assert.equal(await h.attr('#plugin', 'data-source'), 'B');
  assert.equal(await h.has('#plugin', 'flash'), true);
  await h.run(430);
  assert.equal(await h.has('#plugin', 'flash'), false, 'the flash lasts 420 ms');
  await body.press('a');
  await body.press('p');
  await body.press('Enter');
  await settle(h.page);
  assert.deepEqual(await h.calls('bt_setParam'), [['source', 1], ['source', 0]]);
  assert.deepEqual(await h.calls('bt_transport'), [[true], [true]], 'the host refuses, so playing stays false');

  await h.page.focus('#knobGain');
  await h.page.keyboard.press('ArrowUp');
  await h.page.keyboard.press('ArrowRight');
  await h.page.keyboard.press('ArrowLeft');
  await h.page.focus('#knobSmooth');
  await h.page.keyboard.press('ArrowDown');
  await settle(h.page);
  assert.deepEqual(await h.calls('bt_setParam').then((c) => c.slice(2)), [['trim', 0.5], ['trim', 1], ['trim', 0.5], ['smoothing', 0.47916666666666663]]);
  assert.equal((await h.calls('bt_seek')).length, 2, 'arrows on a knob turn it and do not seek');
  assert.equal(await h.text('#valGain'), '0.5 dB');

  // On the focused picker, Enter and Space open or close the list and still reach the window's keys.
  await h.page.focus('#refMid');
  await h.page.keyboard.press('Enter');
  await settle(h.page);
  assert.equal(await h.has('#refMenu', 'open'), true);
  assert.equal((await h.calls('bt_transport')).length, 3, 'Enter also toggles play');
  await h.page.keyboard.press(' ');
  await settle(h.page);
  assert.equal(await h.has('#refMenu', 'open'), false);
  assert.equal(await h.attr('#plugin', 'data-source'), 'B', 'Space also switches the source');

  await h.page.click('#gearBtn');
  await clickCompare(h.page);
  await h.page.click('#gearBtn');
  await body.press('Escape');
  assert.equal(await h.has('#settings', 'open'), false);
  assert.equal(await h.has('#plugin', 'compare-on'), true, 'the first Escape only closes the settings');
  await body.press('Escape');
  assert.equal(await h.has('#plugin', 'compare-on'), false);
});

test('settings still fading out let a click through to the gear under them', async () => {
  const h = await openPage();
  // A long fade, so that the settings are still on screen when the gear is clicked again.
  await h.page.addStyleTag({ content: '.pop, .pop.open { transition-duration: 60s !important; transition-delay: 0s !important; }' });
  await h.page.click('#gearBtn');
  await clickCompare(h.page);
  assert.equal(await h.has('#settings', 'open'), false, 'a press outside closes the settings');
  const gear = await h.page.locator('#gearBtn').boundingBox();
  await h.page.mouse.click(gear.x + gear.width / 2, gear.y + gear.height * 0.75);
  assert.equal(await h.has('#settings', 'open'), true, 'the gear took the click, not the fading settings');
});

test('play without transport control says so; with it, play asks the host', async () => {
  const h = await openPage();
  await h.page.click('#playBtn');
  await settle(h.page);
  assert.equal(await h.text('#toast'), 'Use the DAW transport to play');
  assert.deepEqual(await h.calls('bt_transport'), []);

  const c = await openPage({ native: { state: { canControlTransport: true } } });
  await c.page.click('#playBtn');
  await c.run(100);
  assert.deepEqual(await c.calls('bt_transport'), [[true]]);
  assert.equal(await c.has('#playBtn', 'playing'), true);
  assert.equal(await c.attr('#playBtn', 'aria-label'), 'Pause');
});

test('hostile names stay text', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const h = await openPage({ native: { state: { trackName: evil + 'Track', reference: Object.assign({}, REF, { path: '/music/' + evil + '.wav' }) } } });
  await h.run(100);
  await loadThroughList(h, { path: '/music/<b>bold<i>.wav', lufs: -9 });
  await h.page.click('#refMid');
  await h.run(100);
  assert.equal(await h.text('#titleA'), evil + 'Track');
  assert.equal(await h.attr('#srcB', 'title'), '<b>bold<i>.wav');
  assert.equal(await h.text('#toast'), `Reference loaded: <b>bold<i> ${DOT} -9.0 LUFS`);
  const titles = await h.page.evaluate(() => [...document.querySelectorAll('#refList li .lt b')].map((e) => e.textContent));
  assert.deepEqual(titles, [evil, '<b>bold<i>']);
  await h.page.locator('#refList li').nth(0).click();
  assert.equal(await h.text('#refTitle'), evil);
  const leaked = await h.page.evaluate(() => ({
    pwned: window.__pwned,
    injected: document.querySelectorAll('img[src="x"], #refList b *, #titleA *, #refTitle *, #toast *, #srcB .tt *').length
  }));
  assert.deepEqual(leaked, { pwned: undefined, injected: 0 });
});

test('layout: density k and the uniform scale follow the viewport', async () => {
  const cases = [
    [1448, 968, '0.9667', '1.000', false],
    [1160, 776, '0.8000', '0.958', false],
    [1000, 700, '0.8000', '0.833', false],
    [1920, 1080, '1.0000', '1.083', false],
    [2896, 1936, '1.0000', '1.250', false],
    [500, 400, '0.8000', '0.625', true]
  ];
  const h = await openPage({ viewport: EDITOR });
  for (const [width, height, k, scale, scrolls] of cases) {
    await h.page.setViewportSize({ width, height });
    await h.page.waitForFunction((s) => document.getElementById('stage').dataset.scale === s, scale, { timeout: 120000 });
    const got = await h.page.evaluate(() => ({
      k: document.getElementById('stage').dataset.k,
      cssK: document.documentElement.style.getPropertyValue('--k'),
      box: document.getElementById('stage').getBoundingClientRect().width,
      overflow: document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight
    }));
    const label = `${width} x ${height}`;
    assert.equal(got.cssK, k, label);
    assert.equal(got.k, Number(k).toFixed(3), label);
    assert.ok(Math.abs(got.box - 1440 * Number(k) * Number(scale)) < 1.5, `${label}: surface ${got.box}`);
    assert.equal(got.overflow, scrolls, `${label} scrolls`);
    // The swap button's hint stays clear of the control bar once the layout has settled.
    const hint = await h.page.evaluate(() => {
      for (const a of document.getAnimations()) if (a instanceof CSSTransition) a.finish();
      const box = document.querySelector('#swap .hint').getBoundingClientRect();
      const bar = document.querySelector('.controls').getBoundingClientRect();
      const seen = document.elementFromPoint(box.left + box.width / 2, box.bottom - 1);
      return { clear: box.bottom <= bar.top, seen: seen && seen.closest('#swap') ? 'swap' : String(seen && seen.className) };
    });
    assert.deepEqual(hint, { clear: true, seen: 'swap' }, `${label}: the hint above the control bar`);
  }
});

/** The meters after a few frames of one steady frame of A, in a given mode. */
async function metersWith(mode, peakL, peakR) {
  const h = await openPage({ native: { state: { mode }, frameA: { peakL, peakR } } });
  await h.run(300);
  return h.page.evaluate(() => ['L', 'R'].map((c) => [
    document.getElementById('bar' + c).style.height,
    document.getElementById('ghost' + c).style.height,
    document.getElementById('peak' + c).textContent
  ]));
}

test('meters: dim lowers them by 12 dB, mono shows the mean of the peaks, full scale reads 0.0', async () => {
  // The small viewport lays out at k = 0.8: bars of 288 px, 272 px usable for 36 dB.
  assert.deepEqual(await metersWith('stereo', 1, 0.5), [['272px', '0px', '0.0'], ['226.5px', '0px', '-6.0']]);
  assert.deepEqual(await metersWith('dim', 1, 0.5), [['181.3px', '0px', '-12.0'], ['135.8px', '0px', '-18.0']]);
  assert.deepEqual(await metersWith('mono', 1, 0.25), [['241.2px', '0px', '-4.1'], ['241.2px', '0px', '-4.1']]);
});

test('meters: the hold stays 90 frames after a peak, then falls; B is the ghost', async () => {
  const h = await openPage({ native: { ticking: false, state: { reference: REF }, frameA: { peakL: 0.01, peakR: 0.01 }, frameB: { peakL: 0.5, peakR: 0.5 } } });
  await h.tick();
  await h.run(1000);
  assert.equal(await h.text('#peakL'), '-40.0');
  assert.equal(await h.style('#ghostL', 'height'), '226.5px', 'B at -6 dB as the ghost');
  await h.page.evaluate(() => {
    window.__holdLog = [];
    new MutationObserver(() => window.__holdLog.push([window.__brevantPerf.frames, document.getElementById('peakL').textContent]))
      .observe(document.getElementById('peakL'), { childList: true, characterData: true, subtree: true });
    window.__fakeTandrel.frameSpecs.A = { peakL: 1, peakR: 1 };
    window.__fakeTandrel.tick();
  });
  // The peak's frame is the page's for one display frame, then the next tick replaces it.
  await h.runFrames(1);
  await h.fake(() => { window.__fakeTandrel.frameSpecs.A = { peakL: 0.01, peakR: 0.01 }; window.__fakeTandrel.tick(); });
  // The hold's 90 display frames, the first fall and the showing after it.
  await h.runFrames(95);
  const log = await h.page.evaluate(() => window.__holdLog);
  assert.ok(log.length >= 2, `the peak and then a fall shown: ${JSON.stringify(log)}`);
  assert.equal(log[0][1], '0.0');
  // The ballistics step every display frame and the meters are shown every second one, so the first
  // fall shows one or two steps of 0.25 dB.
  const held = log[1][0] - log[0][0];
  assert.ok(held >= 90 && held <= 92, `held through the 90 frames after the peak (${held})`);
  assert.equal(log[1][1], held > 91 ? '-0.5' : '-0.3', 'then it falls 0.25 dB a frame');
});

test('a hidden page draws nothing but still refreshes the level card every 15th turn', async () => {
  const h = await openPage({ native: { state: { lufsA: -12 } }, record: ['globe'] });
  await h.run(500);
  assert.equal(await h.text('#metaA'), '-12.0');
  await h.page.evaluate(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => true }));
  const frames = await h.frames();
  const bar = await h.style('#barL', 'height');
  await h.fake(() => { window.__fakeTandrel.lufsA = -8.5; window.__fakeTandrel.frameSpecs.A = { peakL: 0.05, peakR: 0.05 }; });
  await h.page.evaluate(() => window.__canvasRecorder.clear());
  await h.run(1000);
  assert.equal(await h.frames(), frames, 'no frame drawn while hidden');
  assert.deepEqual(await takeCanvas(h.page, 'globe'), []);
  assert.equal(await h.style('#barL', 'height'), bar);
  assert.equal(await h.text('#metaA'), '-8.5', 'the A button\'s loudness is refreshed');
  assert.equal(await h.text('#lmMix'), '-8.5');
});

test('the canvases are drawn when what they show changed, and for their motion only about once a screen pixel', async () => {
  const flat = { db: -40, tilt: 0 };
  const h = await openPage({ native: { frameA: flat, frameB: flat }, record: ['globe', 'waveL'] });
  // Each globe drawing copies the disc and the vignette; each ribbon drawing clears its canvas.
  const draws = async () => {
    const globe = (await takeCanvas(h.page, 'globe')).filter((c) => c.op === 'drawImage').length / 2;
    const ribbon = (await takeCanvas(h.page, 'waveL')).filter((c) => c.op === 'clearRect').length;
    return { globe, ribbon };
  };
  const strokeYs = async () => strokesOf(await takeCanvas(h.page, 'globe')).map((s) => Math.round(s.points[0][1] * 100) / 100);
  await h.run(500);

  // A new spectrum is drawn at the next showing (every second display frame, or the one after when
  // the decorations took their turn first); -20 dB maps to y = 846.4 - 75 / 85 x 625.6 = 294.4.
  await h.fake(() => { window.__fakeTandrel.frameSpecs.A = { db: -20, tilt: 0 }; window.__fakeTandrel.tick(); });
  await h.page.evaluate(() => window.__canvasRecorder.clear());
  await h.runFrames(3);
  assert.ok((await strokeYs()).includes(294.4), 'the new spectrum was drawn');

  // Nothing changed and the sphere has not turned by a pixel: the globe is not drawn.
  await h.runFrames(2);
  assert.equal((await draws()).globe, 0);

  // Over a second with nothing new, the sphere (1 px every 4.3 display frames at this size) and the
  // ribbons at this level (1 px every 7.7) are drawn for their motion alone, not at each of the 30 showings.
  await h.runFrames(60);
  const second = await draws();
  assert.ok(second.globe >= 5 && second.globe <= 15, `globe drawn ${second.globe} times`);
  assert.ok(second.ribbon >= 4 && second.ribbon <= 10, `ribbons drawn ${second.ribbon} times`);
});

// The rim's inset shadows are baked into a canvas of their own: once for each size the disc is shown
// at (the compare view shrinks it), never again while the size stays; the box shadow is then off.
test('the rim\'s shadows are drawn once for each size the disc is shown at, and the globe has its pixels', async () => {
  const h = await openPage({ record: [''] });
  const rim = () => h.page.evaluate(() => {
    const box = document.querySelector('.rim');
    const shade = box.querySelector('canvas.rim-shade');
    const scale = Number(document.getElementById('stage').dataset.scale);
    const globe = document.getElementById('globe');
    const ribbon = document.getElementById('waveL');
    return {
      shadow: getComputedStyle(box).boxShadow,
      width: shade && shade.width,
      wanted: Math.round(box.offsetWidth * scale),
      size: box.offsetWidth,
      globe: [globe.width, globe.height, Math.round(globe.clientWidth * scale)],
      ribbon: [ribbon.width, ribbon.height, Math.round(ribbon.clientWidth * scale)]
    };
  });
  // Each baking fills the shape casting each of the two shadows.
  const bakes = async () => (await takeCanvas(h.page, '')).filter((c) => c.op === 'fill').length / 2;
  await h.run(300);
  const first = await rim();
  assert.equal(first.shadow, 'none');
  assert.equal(first.width, first.wanted, 'drawn at the disc\'s device pixels');
  // The globe and the ribbons likewise hold the device pixels they are shown at, no more.
  assert.deepEqual(first.globe, [first.globe[2], first.globe[2], first.globe[2]], 'the globe at its device pixels');
  assert.deepEqual(first.ribbon, [first.ribbon[2], first.ribbon[2], first.ribbon[2]], 'the ribbons at their device pixels');
  await h.page.evaluate(() => window.__canvasRecorder.clear());
  await h.run(1000);
  assert.equal(await bakes(), 0, 'not drawn again while the size stays');

  await h.page.click('#compareBtn');
  // The disc's CSS transition runs on the real clock: wait for its end.
  await h.page.waitForFunction(() => document.querySelector('.globe-wrap').getAnimations().length === 0);
  await h.run(100);
  const shrunk = await rim();
  assert.ok(shrunk.size < first.size, `the disc shrank (${first.size} -> ${shrunk.size})`);
  assert.equal(shrunk.width, shrunk.wanted, 'drawn again for the smaller disc');
  assert.deepEqual(shrunk.globe, [shrunk.globe[2], shrunk.globe[2], shrunk.globe[2]], 'the globe follows the smaller disc');
  assert.ok((await bakes()) >= 1);
});

test('the surface\'s glows, painted as tiles, look as the plain gradients', async () => {
  const design = 'radial-gradient(620px 440px at 50% 46%, rgba(255,255,255,.55), rgba(255,255,255,0) 70%), '
    + 'radial-gradient(520px 380px at 6% 92%, rgba(47,74,62,.07), rgba(47,74,62,0) 70%), '
    + 'radial-gradient(520px 380px at 94% 92%, rgba(157,94,255,.08), rgba(157,94,255,0) 70%), '
    + 'linear-gradient(180deg, #f1eee8, #ece8e1 55%, #e6e1d9)';
  await assertGroundAsDesigned((viewport) => openPage({ viewport }), [EDITOR, SMALL], '#plugin', design);
});

// The blurred outer shadows of the controls card and the meters below and beside the globe, and of
// the footer, are drawn once, into canvases of their own, and must look as the browser draws the
// stylesheet's shadows.
test('the disc\'s, the controls\', the meters\' and the footer\'s blurred shadows are drawn once, into canvases that look as the browser draws them', async () => {
  const boxes = '.disc, .controls, .bar, .foot, .cta';
  const level = { db: -20, tilt: 0 };
  const h = await openPage({ native: { frameA: level, frameB: level }, viewport: EDITOR, init: SHADOW_FILLS });
  await h.run(300);
  await assertDrawnOnce(h.page, boxes, 6, () => h.run(2000));
  await assertLooksAsDrawn(h.page, '.disc', 0, 120, 'the disc, A heard');

  // As the browser draws them, at full size and at a smaller scale.
  await assertLooksAsDrawn(h.page, '.controls', 0, 80, 'the controls card');
  await assertLooksAsDrawn(h.page, '.bar', 1, 40, 'the right meter');
  const h2 = await openPage({ native: { frameA: level, frameB: level } });
  await h2.run(300);
  await assertLooksAsDrawn(h2.page, '.foot', 0, 40, 'the footer, smaller');

  // The disc's shadow follows the source heard: a canvas for each, the other one faded out.
  const h3 = await openPage({ native: { state: { reference: REF }, frameA: level, frameB: level }, viewport: EDITOR });
  await h3.run(300);
  await h3.page.locator('body').press(' ');
  await settle(h3.page);
  assert.equal(await h3.attr('#plugin', 'data-source'), 'B');
  // The fade runs on the real clock: wait for its end.
  await h3.page.waitForFunction(() => Array.from(document.querySelectorAll('.globe-wrap .shadow-shade')).every((c) => c.getAnimations().length === 0));
  assert.deepEqual(await h3.page.evaluate(() => Array.from(document.querySelectorAll('.globe-wrap .shadow-shade'), (c) => [c.className, getComputedStyle(c).opacity, getComputedStyle(c).visibility])),
    [['shadow-shade source-a', '0', 'hidden'], ['shadow-shade source-b', '1', 'visible']], 'the one heard shown, the other not painted');
  await assertLooksAsDrawn(h3.page, '.disc', 0, 120, 'the disc, B heard');
});

// The footer's and the sides' endless CSS animations are held and moved by the drawing loop. Each
// move is counted with the display frame it happened in, and whether a canvas was drawn in that
// frame: a page host without compositing would paint both changes as one box around them.
test('the decorations move 30 times a second, between the canvases\' showings, never in a frame that draws one', async () => {
  const level = { db: -20, tilt: 0 };
  const h = await openPage({ native: { frameA: level, frameB: level }, motion: 'no-preference', init: decorationMovesScript });
  await h.run(300);
  await h.page.evaluate(() => { window.__decorationMoves.length = 0; });
  const drawnBefore = await h.frames();
  await h.run(1000);
  const moves = await h.page.evaluate(() => window.__decorationMoves);
  assert.ok((await h.frames()) - drawnBefore >= 55, 'the loop ran at the display rate');
  const frames = new Set(moves.map((m) => m.frame));
  assert.ok(frames.size >= 25 && frames.size <= 32, `moved in ${frames.size} display frames of a second`);
  for (const name of ['drift', 'orbit', 'sweep']) assert.ok(moves.some((m) => m.name === name), `${name} moved`);
  assert.deepEqual(moves.filter((m) => m.drew).map((m) => `${m.name} at ${m.frame} ms`), [], 'moves in a frame that drew');
});

/** The spectrum strokes of one drawn frame of the globe: {A, B} -> the y of each point, or null. */
async function spectrumStrokes(native) {
  const h = await openPage({ native, record: ['globe', 'waveR'] });
  await h.run(300);
  await h.page.evaluate(() => window.__canvasRecorder.clear());
  // Enough display frames for the sphere's and the ribbons' motion (a pixel in 7.7 frames at the
  // most) to have them drawn again.
  await h.runFrames(10);
  const strokes = strokesOf(await takeCanvas(h.page, 'globe'));
  // The canvas reads a colour back as "#rrggbb" when opaque, else as "rgba(r, g, b, a)".
  const rgbOf = (style) => {
    const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(style);
    if (hex) return hex.slice(1).map((h) => parseInt(h, 16)).join(',');
    const m = /^rgba?\(([^)]*)\)$/.exec(style.replace(/\s/g, ''));
    return m ? m[1].split(',').slice(0, 3).join(',') : style;
  };
  const side = (rgb) => {
    const s = strokes.find((x) => rgbOf(x.style.strokeStyle) === rgb);
    return s ? s.points.map((p) => Math.round(p[1] * 100) / 100) : null;
  };
  const ribbonB = strokesOf(await takeCanvas(h.page, 'waveR')).length;
  return { A: side('196,176,255'), B: side('255,190,150'), ribbonB };
}

test('spectra sit at the level heard: each side\'s gain, 12 dB lower in dim; B only with a reference', async () => {
  const flat = { db: -40, tilt: 0 };
  const at = (ys) => (ys ? [...new Set(ys)] : ys);
  // -40 dB maps to y = 920 x 0.92 - (55 / 85) x 920 x 0.68 = 441.6; 12 dB lower is 88.32 further down.
  let s = await spectrumStrokes({ state: { reference: REF, trimDb: -6 }, frameA: flat, frameB: flat });
  assert.deepEqual(at(s.A), [441.6]);
  assert.deepEqual(at(s.B), [485.76], 'B carries its -6 dB trim');
  assert.ok(s.ribbonB > 0);
  s = await spectrumStrokes({ state: { reference: REF, trimDb: -6, mode: 'dim' }, frameA: flat, frameB: flat });
  assert.deepEqual(at(s.A), [529.92]);
  assert.deepEqual(at(s.B), [574.08]);
  s = await spectrumStrokes({ frameA: flat, frameB: flat });
  assert.deepEqual(at(s.A), [441.6]);
  assert.equal(s.B, null, 'no reference, no B spectrum');
  assert.equal(s.ribbonB, 0, 'no reference, no B ribbon');
});

test('screenshots for a person', async () => {
  const mix = { db: -28, tilt: -3.5, bumps: [[60, 7, 1], [250, 2, 1], [3000, -3, 1], [10000, -4, 1]], peakL: 0.7, peakR: 0.62, width: 58,
    bands: { low: -3.2, mid: -5.9, high: -12.4 } };
  const ref = { db: -31, tilt: -2.5, bumps: [[50, 5, 1.2], [5000, 3, 1.5]], peakL: 0.55, peakR: 0.6, width: 72, bands: { low: -4.5, mid: -6.1, high: -9.8 } };
  const playing = { playing: true, lufsA: -10.4, trackName: 'Mix Bus', position: 80 };
  const shots = [
    ['tandrel-no-reference.png', EDITOR, { state: { lufsA: -10.4 }, frameA: mix }],
    ['tandrel-a-spectrum.png', EDITOR, { state: Object.assign({ reference: REF }, playing), frameA: mix, frameB: ref }],
    ['tandrel-b-waveform.png', EDITOR, { state: Object.assign({ reference: REF, active: 'B', ui: { view: 'waveform' } }, playing), frameA: mix, frameB: ref }],
    ['tandrel-compare.png', EDITOR, { state: Object.assign({ reference: REF, ui: { compare: true } }, playing), frameA: mix, frameB: ref }],
    ['tandrel-level-match.png', EDITOR, { state: Object.assign({ reference: REF, levelMatch: true, trimDb: -1.5, ui: { view: 'both' } }, playing), frameA: mix, frameB: ref }],
    ['tandrel-1160x776.png', { width: 1160, height: 776 }, { state: Object.assign({ reference: REF }, playing), frameA: mix, frameB: ref }]
  ];
  for (const [name, viewport, native] of shots) {
    const h = await openPage({ native, viewport });
    await h.run(800);
    await h.shot(name);
  }
});
